#pragma once
// quorvel doctor: what a user runs before asking for help, and what a
// support person asks for: one line per thing quorvel needs.

#include <string>
#include <vector>

#include "base/error.h"

namespace quorvel {

Status doctorCmd(const std::vector<std::string>& args);

}  // namespace quorvel
