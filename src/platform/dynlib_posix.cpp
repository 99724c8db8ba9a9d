#include <dlfcn.h>
#include <unistd.h>

#include <string_view>

#include "base/text.h"
#include "platform/dynlib.h"

namespace quorvel::platform {

namespace {

constexpr std::string_view kOrigin = "$ORIGIN/";

// The folder of the running program's file, or "" where it cannot be told.
// Not the loader's own $ORIGIN in a RUNPATH: that applies only to the
// object calling dlopen, which a sanitizer's or a preloaded library's
// interceptor replaces.
std::string programFolder() {
#ifdef __linux__
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return "";
  const std::string path(buf, static_cast<size_t>(n));
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
#else
  return "";
#endif
}

}  // namespace

Result<void*> openLibrary(const std::vector<std::string>& names) {
  std::string reasons;
  for (std::string name : names) {
    if (name.starts_with(kOrigin)) {
      const std::string folder = programFolder();
      if (folder.empty()) continue;
      name = folder + "/" + name.substr(kOrigin.size());
    }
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
