// Child for the process tests. By default it prints each argument the C
// runtime handed to it as the hex of its UTF-8 bytes, one per line, so quotes,
// spaces, line breaks and empty arguments all come back unambiguously.
//   echo_args --env NAME...  each variable's value the same way, "-" if unset
//   echo_args --cwd          the current folder
//   echo_args --exit N       writes "out" and "err" to the two streams, exits N
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void printHex(const wchar_t* text) {
  const int wlen = static_cast<int>(wcslen(text));
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, wlen, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, wlen, bytes.data(), n, nullptr, nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string line;
  for (const unsigned char c : bytes) {
    line.push_back(kHex[c >> 4]);
    line.push_back(kHex[c & 0xF]);
  }
  std::printf("%s\n", line.c_str());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"--env") {
    for (int i = 2; i < argc; ++i) {
      wchar_t value[32768] = L"";
      SetLastError(ERROR_SUCCESS);
      if (GetEnvironmentVariableW(argv[i], value, 32768) == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
        std::printf("-\n");
      } else {
        printHex(value);
      }
    }
    return 0;
  }
  if (mode == L"--cwd") {
    wchar_t dir[MAX_PATH + 1];
    GetCurrentDirectoryW(MAX_PATH + 1, dir);
    printHex(dir);
    return 0;
  }
  if (mode == L"--exit" && argc == 3) {
    std::fputs("out\n", stdout);
    std::fflush(stdout);
    std::fputs("err\n", stderr);
    return _wtoi(argv[2]);
  }
  for (int i = 1; i < argc; ++i) printHex(argv[i]);
  return 0;
}
