#include <dlfcn.h>

#include "base/text.h"
#include "platform/dynlib.h"

namespace quorvel::platform {

Result<void*> openLibrary(const std::vector<std::string>& names) {
  std::string reasons;
  for (const std::string& name : names) {
    // Lazy binding, as for the libraries a program is linked with: libcurl
    // and most of what it needs are built to bind at load anyway; the rest
    // would otherwise bind every symbol they import before the first call
    // (about 0.3 ms of every run that makes a request, here).
    if (void* h = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL)) return h;
    if (const char* e = ::dlerror()) reasons += std::string(reasons.empty() ? "" : "; ") + e;
  }
  return fail("cannot load " + join(names, " or ") + ": " + reasons);
}

void* librarySymbol(void* handle, const char* name) { return ::dlsym(handle, name); }

}  // namespace quorvel::platform
