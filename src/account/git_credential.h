#pragma once
// git's credential protocol, answered for the service's own Git server only,
// so that plain git in a cloned library needs no user name or password.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quorvel {

// The attributes of one request that decide whether it is ours.
struct gitCredentialRequest {
  std::string protocol;
  std::string host;  // with ":port" when the URL had one
  std::string path;  // without the leading slash; only when git sends it
  bool hasPath = false;
};

// `key=value` lines up to a blank line or the end; other attributes ignored.
gitCredentialRequest parseGitCredentialRequest(std::string_view text);
// True when the request's URL lies under the service root: same protocol,
// host and port, and, for a root with a path, a path at or below it.
bool gitCredentialRequestMatches(const gitCredentialRequest& request, const std::string& root);

// `quorvel git-credential get|store|erase`, run by git; `setup` makes it git's only helper for the service root.
Status gitCredentialCmd(const std::vector<std::string>& args);

}  // namespace quorvel
