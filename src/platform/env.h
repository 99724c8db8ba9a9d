#pragma once
// The process environment, its arguments and the user's home directory.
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
// The program's arguments, its own name first, as UTF-8. Windows hands main
// them in the ANSI code page, which cannot hold every character, so there they
// are read again from the UTF-16 command line.
std::vector<std::string> arguments(int argc, char** argv);
// The system and machine the program runs on, "linux-x86_64" or "windows-arm64".
std::string platformName();

}  // namespace quorvel::platform
