#pragma once
// How the service judges a reported document update: one fragment per changed
// Markdown document, kept when its part of the patch adds or removes text.

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::sandbox {

// Added and removed lines that hold more than white space.
struct LineCounts {
  int added = 0;
  int removed = 0;
  bool any() const { return added + removed > 0; }
};

struct FileLines {
  std::string path;  // as the patch names it: "b/docs/a.md", unquoted
  LineCounts lines;
};

// Reads a unified patch as `git show` prints it (possibly cut short). Hunks
// are read by their line counts, so a content line that looks like a file
// header ("--- x") is still content.
std::vector<FileLines> contentLinesByFile(std::string_view patch);

// A patch path names a file when it is the file's path, alone or behind a
// one-letter prefix ("a/", "b/", or another that the user's git configured).
bool patchPathNames(std::string_view patchPath, std::string_view file);

struct FragmentOutcome {
  std::string file;
  std::string status;  // "saved", "dry_run" or "skipped"
  LineCounts lines;
};

// One outcome per changed Markdown file other than the update-rule document.
std::vector<FragmentOutcome> assessDocumentUpdate(const std::vector<std::string>& changedFiles, std::string_view patch,
                                                  bool dryRun);

// "2 documents changed, 1 fragment saved, 1 skipped".
std::string verdictReason(const std::vector<FragmentOutcome>& outcomes);

// "docs/a.md: 3 lines added, 1 removed".
std::string fragmentSummary(const FragmentOutcome& outcome);

}  // namespace quorvel::sandbox
