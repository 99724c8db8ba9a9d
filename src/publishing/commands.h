#pragma once
#include <string>
#include <vector>

#include "base/error.h"

namespace quorvel {

Status publishCmd(const std::vector<std::string>& args);
Status updateCmd(const std::vector<std::string>& args);

}  // namespace quorvel
