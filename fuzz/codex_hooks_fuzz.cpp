// Installing the capture hook into an arbitrary hooks.json: on success the
// new document keeps every original member and holds the hook; on any other
// outcome the file is untouched.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/json.h"
#include "capture/codex_hooks.h"
#include "fuzz_support.h"

using namespace quorvel;

namespace {

std::string home() {
  static const std::string dir = [] {
    std::string templ = (std::filesystem::temp_directory_path() / "quorvel-fuzz-XXXXXX").string();
    const char* made = ::mkdtemp(templ.data());
    ::setenv("CODEX_HOME", made, 1);
    return std::string(made);
  }();
  return dir;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string path = home() + "/hooks.json";
  const std::string before(asText(data, size));
  std::ofstream(path, std::ios::binary | std::ios::trunc) << before;
  auto installed = ensureCodexPromptCaptureHook();
  const std::string after = slurp(path);
  if (!installed || !*installed) {
    FUZZ_ASSERT(after == before);
    return 0;
  }
  auto doc = parseJson(after);
  FUZZ_ASSERT(doc && doc->is_object());
  FUZZ_ASSERT(hasQuorvelPromptCaptureHook((*doc)["hooks"]["UserPromptSubmit"]));
  auto original = parseJson(before);
  if (original && original->is_object()) {
    for (auto it = original->begin(); it != original->end(); ++it) FUZZ_ASSERT(doc->contains(it.key()));
  }
  return 0;
}
