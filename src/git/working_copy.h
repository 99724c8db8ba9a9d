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

}  // namespace quorvel
