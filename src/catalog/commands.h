#pragma once
#include <string>
#include <vector>

#include "base/error.h"
#include "records/repository.h"

namespace quorvel {

Status listCmd(const std::vector<std::string>& args);
Status cloneCmd(const std::vector<std::string>& args);
Status pullCmd(const std::vector<std::string>& args);
Status renameCmd(const std::vector<std::string>& args);
// Prints the list, asks for a number on standard input and returns that entry.
Result<repository> selectRepository(const std::vector<repository>& repos, const std::string& kind);

}  // namespace quorvel
