#pragma once
#include <string>
#include <vector>

#include "base/error.h"

namespace quorvel {

Status loginCmd(const std::vector<std::string>& args);
Status keyCmd(const std::vector<std::string>& args);
Status keyCreateCmd(const std::vector<std::string>& args);
Status keySetCmd(const std::vector<std::string>& args);
Status keyShowCmd(const std::vector<std::string>& args);
Status keyClearCmd(const std::vector<std::string>& args);
// keyClearCmd under its own name (and its own help).
Status logoutCmd(const std::vector<std::string>& args);
Status whoamiCmd(const std::vector<std::string>& args);

}  // namespace quorvel
