#pragma once
// Operations on a Git working copy shared by publish, update and pull.

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace quorvel {

struct currentUser;

inline constexpr const char* kDefaultRemoteName = "quorvel";
inline constexpr const char* kDefaultCommitMessage = "Update experience documents";
inline constexpr const char* kDefaultAuthorName = "Quorvel Agent";
inline constexpr const char* kDefaultAuthorEmail = QUORVEL_DEFAULT_AUTHOR_EMAIL;

Status ensureGitRepository(const std::string& dir);
// Writes the author unless the working copy has its own: settings that
// quorvel did not write there are kept (QUORVEL_GIT_AUTHOR_* still win).
Status configureGitAuthor(const std::string& dir, const currentUser& user);
// True when a commit was made; nothing to commit is not an error.
Result<bool> commitAll(const std::string& dir, const std::string& message);
Status upsertRemote(const std::string& dir, const std::string& remoteName, const std::string& remoteURL);
Result<std::string> gitRoot(const std::string& dir);
Result<std::string> currentBranch(const std::string& dir);
// When the remote was found by asking git for its URL, that answer (as git
// printed it) is left in `url`, so that no one needs to ask again.
Result<std::string> detectRemote(const std::string& dir, const std::string& preferred,
                                 std::optional<std::string>* url = nullptr);
struct ChosenRemote {
  std::string name;
  bool underServiceRoot = false;
  // As detectRemote leaves it: the remote's URL when git was asked for it.
  std::optional<std::string> url;
};
// detectRemote, then judged by the URLs git will talk to (for a push, the push
// URLs). A remote found by default that lies outside the service root gives
// way to the "quorvel" remote when that one lies under it; a remote the user
// named is kept, whatever it points at.
Result<ChosenRemote> chooseRemote(const std::string& dir, const std::string& preferred, const std::string& serviceRoot,
                                  bool forPush);
bool remoteExists(const std::string& dir, const std::string& remoteName);

// The checked-out branch and the branch it tracks, as the working copy's
// configuration says (what `publish -u` and `clone` set up).
struct BranchTracking {
  std::string branch;        // empty when HEAD is detached
  std::string remote;        // empty when the branch tracks nothing
  std::string remoteBranch;  // the tracked branch's name on `remote`
};
Result<BranchTracking> branchTracking(const std::string& dir);
// Whether the last fetch left a branch of that name from the remote here.
bool knowsRemoteBranch(const std::string& dir, const std::string& remote, const std::string& branch);
// The branch a remote's readers follow: its HEAD when a clone recorded it,
// else the branch publish creates.
std::string followedRemoteBranch(const std::string& dir, const std::string& remote);

// What `git add -A` would take, read before anything is staged: the paths
// whose working file would be committed (new or changed, not deleted), and
// the paths still unmerged after a conflict.
struct PendingChanges {
  std::vector<std::string> files;
  std::vector<std::string> unmerged;
};
Result<PendingChanges> pendingChanges(const std::string& dir);
// The files of pendingChanges, asked without changing a folder that is not
// a repository of its own yet; `keptOut`, a folder relative to `dir` (or
// empty), kept out as excludeFromCommits keeps it.
Result<std::vector<std::string>> filesToCommit(const std::string& dir, const std::string& keptOut);
// Keeps an untracked folder inside the working copy out of every commit, in
// the working copy's own exclude file (never committed itself).
Status excludeFromCommits(const std::string& dir, const std::string& relativeFolder);

}  // namespace quorvel
