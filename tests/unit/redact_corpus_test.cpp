// Ordinary text that nobody here wrote: source code, documentation, shell
// completions and translations that Debian installs with this project's own
// build and test dependencies (the compiler, git and its Perl, zsh, fish,
// the libraries' headers), and Chinese: the message catalogues of those
// packages and the manual pages that manpages-zh translates. None of it holds a secret, so the detectors must
// leave it exactly as the five keyword rules alone leave it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "capture/redact.h"

using namespace quorvel;
namespace fs = std::filesystem;

namespace {

struct Root {
  const char* path;
  std::size_t maxBytes;  // the first files in path order, up to this much
};

// Read where they are, not copied here: their licences differ, and the
// packages are installed wherever this project builds.
constexpr Root kRoots[] = {
    {"/usr/include/c++", 4u << 20},
    {"/usr/include/nlohmann", 2u << 20},
    {"/usr/include/gtest", 1u << 20},
    {"/usr/include/fmt", 1u << 20},
    {"/usr/include/x86_64-linux-gnu/curl", 1u << 20},
    {"/usr/share/perl", 5u << 20},
    {"/usr/share/doc/git", 3u << 20},
    {"/usr/share/zsh", 4u << 20},
    {"/usr/share/fish", 3u << 20},
    {"/usr/share/locale/zh_CN/LC_MESSAGES", 2u << 20},
    {"/usr/share/common-licenses", 1u << 20},
    {"/usr/share/man/zh_CN", 8u << 20},
    {"/usr/share/man/zh_TW", 2u << 20},
    {"/usr/share/doc/manpages-zh", 1u << 20},
};

bool isText(const std::string& bytes, const fs::path& path) {
  // Message catalogues separate their strings with NUL bytes; anything else
  // holding one is not text.
  return path.extension() == ".mo" || bytes.find('\0') == std::string::npos;
}

// Manual pages and some documentation are installed gzip-compressed.
std::string readAll(const fs::path& path) {
  if (path.extension() == ".gz") {
    std::string out;
    gzFile in = gzopen(path.c_str(), "rb");
    if (in == nullptr) return out;
    char buffer[1 << 16];
    for (int n; (n = gzread(in, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    gzclose(in);
    return out;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string oneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

// Where the two texts first differ, with some context.
std::string firstDifference(const std::string& want, const std::string& got) {
  const auto [a, b] = std::mismatch(want.begin(), want.end(), got.begin(), got.end());
  const std::size_t at = static_cast<std::size_t>(a - want.begin());
  const std::size_t from = at < 60 ? 0 : at - 60;
  return "\n  rules only: ..." + oneLine(want.substr(from, 140)) + "\n  detectors:  ..." +
         oneLine(got.substr(from, 140));
}

// The files of the corpus, read one at a time.
template <class Visit>
std::size_t forEachCorpusFile(Visit&& visit) {
  std::size_t total = 0;
  for (const Root& root : kRoots) {
    std::error_code error;
    if (!fs::is_directory(root.path, error)) continue;
    std::vector<fs::path> paths;
    for (auto it = fs::recursive_directory_iterator(root.path, fs::directory_options::skip_permission_denied, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (error) break;
      if (it->is_regular_file(error) && !it->is_symlink(error)) paths.push_back(it->path());
    }
    std::sort(paths.begin(), paths.end());
    std::size_t taken = 0;
    for (const fs::path& path : paths) {
      if (taken >= root.maxBytes) break;
      const std::string text = readAll(path);
      if (text.empty() || !isText(text, path)) continue;
      taken += text.size();
      visit(path, text);
    }
    total += taken;
  }
  return total;
}

// The packages these come from are installed with the build and test
// dependencies (scripts/install-deps.sh); with less than this, a comparison
// over the corpus proves nothing.
constexpr std::size_t kLeastCorpus = 16u << 20;

TEST(RedactCorpus, DetectorsChangeNothingInOrdinaryText) {
  std::size_t files = 0, chinese = 0;
  const std::size_t total = forEachCorpusFile([&](const fs::path& path, const std::string& text) {
    ++files;
    if (path.string().find("zh_") != std::string::npos) chinese += text.size();
    const RedactedPrompt rules = redactByRulesOnly(text);
    const RedactedPrompt all = redactPromptSecrets(text);
    EXPECT_EQ(all.redacted, rules.redacted) << path;
    if (all.text != rules.text) ADD_FAILURE() << path << firstDifference(rules.text, all.text);
  });
  EXPECT_GE(total, kLeastCorpus) << "only " << total << " bytes of corpus in " << files << " files";
  EXPECT_GE(chinese, 6u << 20) << "only " << chinese << " bytes of Chinese text";
  RecordProperty("corpus_bytes", static_cast<int>(total));
}

// The keyword pre-filter only spares work: with every row run on every
// file, the result is the same.
TEST(RedactCorpus, PrefilterChangesNoResult) {
  std::size_t compared = 0;
  forEachCorpusFile([&](const fs::path& path, const std::string& text) {
    compared += text.size();
    const RedactedPrompt filtered = redactPromptSecrets(text);
    const RedactedPrompt unfiltered = redactWithoutPrefilter(text);
    EXPECT_EQ(filtered.redacted, unfiltered.redacted) << path;
    if (filtered.text != unfiltered.text) ADD_FAILURE() << path << firstDifference(unfiltered.text, filtered.text);
  });
  EXPECT_GE(compared, kLeastCorpus) << "only " << compared << " bytes compared";
}

}  // namespace
