#pragma once
// The process environment and the user's home directory.
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace quorvel::platform {

std::optional<std::string> getEnv(const std::string& name);
// The variable's value, or "" when unset.
std::string env(const std::string& name);
// The whole environment as NAME=value entries, in the order the process has them.
std::vector<std::string> environment();
// USERPROFILE on Windows, HOME elsewhere; an error when unset or empty.
Result<std::string> homeDir();
long processId();

}  // namespace quorvel::platform
