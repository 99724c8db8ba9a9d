#include "publishing/commit_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "base/text.h"
#include "capture/redact.h"
#include "config/config.h"
#include "git/working_copy.h"
#include "platform/fs.h"
#include "platform/terminal.h"

namespace quorvel {

namespace {

// Past this a file is not read: documents are far smaller, and a secret
// pasted into a file this large is beyond what a review at commit time finds.
constexpr std::uint64_t kLargestFileRead = 16u << 20;

// git's own test for a binary file: a NUL byte near the start.
bool looksBinary(std::string_view content) { return content.substr(0, 8000).find('\0') != std::string_view::npos; }

// The first line that git's conflict markers begin ("<<<<<<< ours",
// "||||||| base", ">>>>>>> theirs"); 0 when there is none. A line of "="
// alone is a Markdown heading's underline as often as a marker, so it does
// not count by itself.
std::size_t firstConflictMarker(std::string_view content) {
  std::size_t line = 1;
  for (std::size_t at = 0; at < content.size(); ++line) {
    const std::size_t end = std::min(content.find('\n', at), content.size());
    const std::string_view text = content.substr(at, end - at);
    for (const std::string_view marker : {"<<<<<<<", "|||||||", ">>>>>>>"}) {
      if (text.starts_with(marker) &&
          (text.size() == marker.size() || text[marker.size()] == ' ' || text[marker.size()] == '\r')) {
        return line;
      }
    }
    at = end + 1;
  }
  return 0;
}

std::string listPaths(const std::vector<std::string>& paths) {
  constexpr std::size_t kShown = 10;
  std::vector<std::string> shown(paths.begin(),
                                 paths.begin() + static_cast<std::ptrdiff_t>(std::min(paths.size(), kShown)));
  std::string text = join(shown, ", ");
  if (paths.size() > kShown) text += fmt::format(" and {} more", paths.size() - kShown);
  return text;
}

std::vector<std::string> locations(const std::vector<FileFinding>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings) out.push_back(fmt::format("{}:{}", f.path, f.line));
  return out;
}

}  // namespace

std::string configFolderInside(const std::string& root) {
  auto file = configFilePath();
  if (!file) return {};
  auto folder = platform::absolutePath(platform::dirName(*file));
  if (!folder) return {};
  const std::string base = platform::cleanPath(root);
  std::string prefix = base;
  if (!prefix.ends_with(platform::pathSeparator())) prefix += platform::pathSeparator();
  if (!folder->starts_with(prefix)) return {};
  std::string relative = folder->substr(prefix.size());
  std::ranges::replace(relative, '\\', '/');
  return relative;
}

Result<CommitReview> reviewPendingCommit(const std::string& root) {
  // Kept out before git is asked what would be committed, so it is not even listed.
  if (const std::string own = configFolderInside(root); !own.empty()) {
    if (auto s = excludeFromCommits(root, own); !s) return fail(s.error());
  }
  auto pending = pendingChanges(root);
  if (!pending) return fail(pending.error());
  CommitReview review;
  review.unmerged = std::move(pending->unmerged);
  std::ranges::sort(pending->files);
  for (const std::string& path : pending->files) {
    const std::string full = platform::joinPath(root, path);
    const auto size = platform::regularFileSize(full);
    if (!size || *size == 0 || *size > kLargestFileRead) continue;
    auto content = platform::readFile(full);
    if (!content || looksBinary(*content)) continue;
    if (const std::size_t line = firstConflictMarker(*content); line != 0) {
      review.conflicts.push_back({path, line, "conflict-marker"});
    }
    for (const SecretFinding& found : findSecrets(*content)) {
      review.secrets.push_back({path, found.line, std::string(found.kind)});
    }
  }
  return review;
}

Status checkBeforeCommit(const std::string& root, const CommitCheckOptions& options) {
  auto review = reviewPendingCommit(root);
  if (!review) return fail(review.error());
  if (!review->unmerged.empty()) {
    return fail(fmt::format("unresolved conflicts in {}; resolve them, mark each with git add, then run this again",
                            listPaths(review->unmerged)));
  }
  if (!review->conflicts.empty()) {
    return fail(fmt::format("conflict markers in {}; resolve them, then run this again",
                            listPaths(locations(review->conflicts))));
  }
  if (review->secrets.empty()) return {};
  std::string listing;
  for (const auto& f : review->secrets) listing += fmt::format("  {}:{}: {}\n", f.path, f.line, f.kind);
  if (options.allowSecrets) {
    platform::writeStderr(
        fmt::format("quorvel: warning: committing what looks like secrets (--allow-secrets):\n{}", listing));
    return {};
  }
  platform::writeStderr(fmt::format("quorvel: the files to commit hold what looks like secrets:\n{}", listing));
  return fail(fmt::format(
      "{} possible secret(s) found; nothing was committed. Remove them (or list the files in .gitignore), or pass "
      "--allow-secrets once you have checked they are not secrets",
      review->secrets.size()));
}

}  // namespace quorvel
