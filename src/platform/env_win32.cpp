/*
 * Answers the same questions from the wide Win32 calls, taking names from UTF-8 to UTF-16 and
 * bringing results back. The blocks that Windows allocates for the environment and the argument
 * list are copied out and then freed here.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "platform/env.h"
#include "platform/win32_util.h"

namespace quorvel::platform {

using win32::narrow;
using win32::widen;

std::optional<std::string> getEnv(const std::string& name) {
  const std::wstring wname = widen(name);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  // Zero means failure, as even an empty value needs room for its terminator. Failures other than
  // "not found" read as set but empty.
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  // The first call counts the terminator and the second does not: for "abc" they return 4 and 3,
  // so this drops the trailing null.
  value.resize(n);
  return narrow(value);
}

std::string env(const std::string& name) { return getEnv(name).value_or(""); }

std::vector<std::string> environment() {
  std::vector<std::string> out;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return out;
  // Entries are null-terminated back to back, and an empty one ends the block.
  for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) {
    // Entries such as "=C:=C:\dir" carry per-drive folders, not variables.
    if (*p != L'=') out.push_back(narrow(p));
  }
  FreeEnvironmentStringsW(block);
  return out;
}

std::vector<std::string> arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return {argv, argv + argc};
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) out.push_back(narrow(wide[i]));
  LocalFree(wide);
  return out;
}

Result<std::string> homeDir() {
  const std::string profile = env("USERPROFILE");
  if (profile.empty()) return fail("%userprofile% is not defined");
  return profile;
}

long processId() { return static_cast<long>(GetCurrentProcessId()); }

std::string platformName() {
  SYSTEM_INFO info{};
  GetNativeSystemInfo(&info);
  switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64: return "windows-x86_64";
    case PROCESSOR_ARCHITECTURE_ARM64: return "windows-arm64";
    case PROCESSOR_ARCHITECTURE_INTEL: return "windows-x86";
    default: return "windows";
  }
}

}  // namespace quorvel::platform
