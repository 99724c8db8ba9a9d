#pragma once
// Loading a shared library at run time, so a library that only some runs
// need costs nothing in the runs that do not use it.
#include <string>
#include <vector>

#include "base/error.h"

namespace quorvel::platform {

// The first of `names` that loads; the handle stays open for the process.
// A name starting with "$ORIGIN/" is a path relative to the folder of the
// program's own file (links resolved), which the environment cannot move,
// whoever called the loader; Linux only, passed over elsewhere.
Result<void*> openLibrary(const std::vector<std::string>& names);
void* librarySymbol(void* handle, const char* name);

}  // namespace quorvel::platform
