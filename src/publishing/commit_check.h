#pragma once
// What publish and update look at before they commit: the files `git add -A`
// would take, read once (plain and UTF-16 text, gzip files, the text of
// Office documents and other zips; see file_text.h), for unresolved
// conflicts and for secrets (the masking table the capture hook uses, less
// the placeholders documentation writes), the commit message, and the
// program's own configuration folder kept out of the commit.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quorvel {

struct CommitCheckOptions {
  // A reviewed false positive: secrets found are listed and committed anyway.
  bool allowSecrets = false;
  // The commit's message, looked at as the files are.
  std::string message;
  // Files whose review the user has already been shown (sorted): not read,
  // nor reported, again.
  std::vector<std::string> reviewed;
};

struct FileFinding {
  std::string path;  // relative to the working copy, '/'-separated
  std::string part;  // the member of an archive (word/document.xml), else empty
  std::size_t line = 0;
  std::string kind;  // a masking kind, or "conflict-marker"
};

struct UncheckedFile {
  std::string path;
  std::string part;    // empty: the whole file
  std::string reason;  // for people, in Chinese
};

// Every finding in the files about to be committed, in path order.
struct CommitReview {
  std::vector<std::string> unmerged;
  std::vector<FileFinding> conflicts;
  std::vector<FileFinding> secrets;
  std::vector<UncheckedFile> unchecked;
};

// Reads what would be committed in `root` (conflicts first, then secrets).
Result<CommitReview> reviewPendingCommit(const std::string& root);
// Reads the given files of `root` (paths relative to it, '/'-separated).
CommitReview reviewFiles(const std::string& root, const std::vector<std::string>& files);

// What a commit message holds that looks like a secret; its `path` is
// "commit message".
std::vector<FileFinding> messageSecrets(std::string_view message);

// Whether the text a masking rule found (`value`, as masking would replace
// it, with the rest of its line `before` and `after` it) is a stand-in that
// documentation writes rather than a secret: `<token>`, `${API_KEY}`,
// `{{ secret }}`, `******`, `your-api-key-here`, a type name (`token:
// string`), a vendor's documented example key, code (`os.environ[...]`), a
// word of prose (`pwd: Jim Meyering`), a test's verdict (`PASS: name`).
bool isPlaceholderSecret(std::string_view kind, std::string_view value, std::string_view before = {},
                         std::string_view after = {});

// The review (with the message's), turned into the command's answer: an
// error naming every file and line (and a listing of the secrets on
// standard error) when the commit must not happen; a warning per secret when
// `allowSecrets` lets it go on. Files that could not be read are named in
// one line on standard error either way.
Status checkBeforeCommit(const std::string& root, const CommitCheckOptions& options);
// The same answer for a review made already.
Status judgeReview(const CommitReview& review, const CommitCheckOptions& options);

// Whether `root` holds the program's configuration folder, and where.
// An empty answer: it does not (or the folder cannot be told).
std::string configFolderInside(const std::string& root);

}  // namespace quorvel
