#pragma once
// `quorvel capture -- codex [args...]`: installs the prompt-capture hook and
// runs Codex with the variables that switch the hook on. `quorvel capture
// sync` sends what earlier captures could not.

#include <map>
#include <string>
#include <vector>

#include "base/error.h"

namespace quorvel {

Status captureCmd(const std::vector<std::string>& args);
// `quorvel capture sync`: sends the pending events no process holds and the
// kept events not sent yet; an error when any are left.
Status captureSyncCmd(const std::vector<std::string>& args);

// The child's environment: `base` (NAME=value entries) in its order without
// the names in `values` (compared exactly), then one entry per value.
std::vector<std::string> appendCaptureEnv(const std::vector<std::string>& base,
                                          const std::map<std::string, std::string>& values);

}  // namespace quorvel
