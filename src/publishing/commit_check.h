#pragma once
// What publish and update look at before they commit: the files `git add -A`
// would take, read once, for unresolved conflicts and for secrets (the
// masking table the capture hook uses), and the program's own configuration
// folder kept out of the commit.

#include <string>
#include <vector>

#include "base/error.h"

namespace quorvel {

struct CommitCheckOptions {
  // A reviewed false positive: secrets found are listed and committed anyway.
  bool allowSecrets = false;
};

struct FileFinding {
  std::string path;  // relative to the working copy, '/'-separated
  std::size_t line = 0;
  std::string kind;  // a masking kind, or "conflict-marker"
};

// Every finding in the files about to be committed, in path order.
struct CommitReview {
  std::vector<std::string> unmerged;
  std::vector<FileFinding> conflicts;
  std::vector<FileFinding> secrets;
};

// Reads what would be committed in `root` (conflicts first, then secrets).
Result<CommitReview> reviewPendingCommit(const std::string& root);

// The review, turned into the command's answer: an error naming every file
// and line (and a listing of the secrets on standard error) when the commit
// must not happen; a warning per secret when `allowSecrets` lets it go on.
Status checkBeforeCommit(const std::string& root, const CommitCheckOptions& options);

// Whether `root` holds the program's configuration folder, and where.
// An empty answer: it does not (or the folder cannot be told).
std::string configFolderInside(const std::string& root);

}  // namespace quorvel
