#pragma once
// Runs a program to completion with piped standard streams. Used for `git init`
// and for git http-backend, whose request bodies (pushes) can be larger than a
// pipe holds, so input is written while output is read.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::sandbox {

struct ChildResult {
  bool started = false;
  std::string startError;
  int exitCode = -1;  // 128+N when killed by signal N
  std::string out;
  std::string err;
};

// argv[0] is looked up on PATH. `environment`: entries NAME=VALUE; nullopt
// inherits this process's environment.
ChildResult runChild(const std::vector<std::string>& argv, const std::optional<std::vector<std::string>>& environment,
                     std::string_view input);

// This process's environment without GIT_* variables, which would otherwise
// redirect a child git to another repository or configuration.
std::vector<std::string> gitFreeEnvironment();

}  // namespace quorvel::sandbox
