#include <dlfcn.h>

#include "base/text.h"
#include "platform/dynlib.h"

namespace quorvel::platform {

Result<void*> openLibrary(const std::vector<std::string>& names) {
  std::string reasons;
  for (const auto& name : names) {
    if (void* h = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
    if (const char* e = ::dlerror()) reasons += std::string(reasons.empty() ? "" : "; ") + e;
  }
  return fail("cannot load " + join(names, " or ") + ": " + reasons);
}

void* librarySymbol(void* handle, const char* name) { return ::dlsym(handle, name); }

}  // namespace quorvel::platform
