#pragma once
// Loading a shared library at run time, so a library that only some runs
// need costs nothing in the runs that do not use it.
#include <string>
#include <vector>

#include "base/error.h"

namespace quorvel::platform {

// The first of `names` that loads, found the system loader's way; the
// handle stays open for the process.
Result<void*> openLibrary(const std::vector<std::string>& names);
void* librarySymbol(void* handle, const char* name);

}  // namespace quorvel::platform
