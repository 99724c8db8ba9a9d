#include <windows.h>

#include "base/text.h"
#include "platform/dynlib.h"
#include "platform/win32_util.h"

namespace quorvel::platform {

Result<void*> openLibrary(const std::vector<std::string>& names) {
  for (const auto& name : names) {
    // The program's own folder is searched below anyway.
    if (name.starts_with("$ORIGIN/")) continue;
    // Only the program's own folder and the system folders: never the
    // current folder, which may be a working copy from elsewhere.
    if (HMODULE h = LoadLibraryExW(win32::widen(name).c_str(), nullptr,
                                   LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32)) {
      return reinterpret_cast<void*>(h);
    }
  }
  return fail("cannot load " + join(names, " or ") + ": " + win32::errorText(GetLastError()));
}

void* librarySymbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle), name));
}

}  // namespace quorvel::platform
