#pragma once
// Operations on a Git working copy shared by publish, update and pull.

#include <optional>
#include <string>

#include "base/error.h"

namespace quorvel {

struct currentUser;

inline constexpr const char* kDefaultRemoteName = "quorvel";
inline constexpr const char* kDefaultCommitMessage = "Update experience documents";
inline constexpr const char* kDefaultAuthorName = "Quorvel Agent";
inline constexpr const char* kDefaultAuthorEmail = QUORVEL_DEFAULT_AUTHOR_EMAIL;

Status ensureGitRepository(const std::string& dir);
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
bool remoteExists(const std::string& dir, const std::string& remoteName);

}  // namespace quorvel
