#include <windows.h>

#include <csignal>

#include "base/terminal_text.h"
#include "platform/terminal.h"
#include "platform/win32_util.h"

namespace quorvel::platform {

namespace {

void writeAll(HANDLE h, std::string_view text) {
  // A console wants UTF-16 for anything beyond ASCII; a pipe or file gets the bytes.
  DWORD mode = 0;
  if (GetConsoleMode(h, &mode)) {
    const std::wstring w = win32::widen(std::string(text));
    DWORD written = 0;
    WriteConsoleW(h, w.data(), static_cast<DWORD>(w.size()), &written, nullptr);
    return;
  }
  while (!text.empty()) {
    DWORD written = 0;
    if (!WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

HANDLE gConsoleIn = INVALID_HANDLE_VALUE;
DWORD gSavedMode = 0;
volatile LONG gEchoHidden = 0;

BOOL WINAPI restoreOnInterrupt(DWORD) {
  if (InterlockedExchange(&gEchoHidden, 0)) SetConsoleMode(gConsoleIn, gSavedMode);
  return FALSE;  // let the default handler end the process
}

}  // namespace

void initConsole() {
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
}

bool stdinIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

bool stdoutIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

int stdoutColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

int stderrColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

bool stderrIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

namespace {

// To a terminal the text goes inert: service text and git's output, quoted
// in messages, must not act on the user's screen. To a pipe or a file the
// bytes go exactly as given.
void writeShown(DWORD which, std::string_view text) {
  HANDLE h = GetStdHandle(which);
  DWORD mode = 0;
  if (GetConsoleMode(h, &mode)) {
    writeAll(h, inertForTerminal(text));
  } else {
    writeAll(h, text);
  }
}

}  // namespace

void writeStdout(std::string_view text) { writeShown(STD_OUTPUT_HANDLE, text); }
void writeStderr(std::string_view text) { writeShown(STD_ERROR_HANDLE, text); }
void writeStderrRaw(std::string_view text) { writeAll(GetStdHandle(STD_ERROR_HANDLE), text); }

Result<LineRead> readStdinLine(bool hideEcho) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  LineRead line;
  DWORD mode = 0;
  if (GetConsoleMode(in, &mode)) {
    const bool hide = hideEcho;
    if (hide) {
      gConsoleIn = in;
      gSavedMode = mode;
      SetConsoleCtrlHandler(restoreOnInterrupt, TRUE);
      InterlockedExchange(&gEchoHidden, 1);
      SetConsoleMode(in, mode & ~ENABLE_ECHO_INPUT);
    }
    std::wstring text;
    for (;;) {
      wchar_t c;
      DWORD n = 0;
      if (!ReadConsoleW(in, &c, 1, &n, nullptr)) {
        if (hide && InterlockedExchange(&gEchoHidden, 0)) SetConsoleMode(in, mode);
        return fail("read console: " + win32::errorText(GetLastError()));
      }
      if (n == 0 || c == 0x1A) {  // Ctrl-Z ends console input
        line.eof = true;
        break;
      }
      text.push_back(c);
      if (c == L'\n') break;
    }
    if (hide) {
      if (InterlockedExchange(&gEchoHidden, 0)) SetConsoleMode(in, mode);
      SetConsoleCtrlHandler(restoreOnInterrupt, FALSE);
      writeStdout("\n");
    }
    line.text = win32::narrow(text);
    return line;
  }
  for (;;) {
    char c;
    DWORD n = 0;
    if (!ReadFile(in, &c, 1, &n, nullptr)) {
      const DWORD code = GetLastError();
      if (code == ERROR_BROKEN_PIPE) {
        line.eof = true;
        return line;
      }
      return fail("read stdin: " + win32::errorText(code));
    }
    if (n == 0) {
      line.eof = true;
      return line;
    }
    line.text.push_back(c);
    if (c == '\n') return line;
  }
}

Result<std::string> readStdinAll(std::size_t limit) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  std::string data;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(in, buf, sizeof buf, &n, nullptr)) {
      if (GetLastError() == ERROR_BROKEN_PIPE) return data;
      return fail("read stdin: " + win32::errorText(GetLastError()));
    }
    if (n == 0) return data;
    data.append(buf, n);
    if (data.size() > limit) return fail("read stdin: more than " + std::to_string(limit) + " bytes");
  }
}

Result<std::size_t> readStdinSome(char* into, std::size_t size) {
  DWORD n = 0;
  const DWORD want = size > 65536 ? 65536 : static_cast<DWORD>(size);
  if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), into, want, &n, nullptr)) {
    if (GetLastError() == ERROR_BROKEN_PIPE) return std::size_t{0};
    return fail("read stdin: " + win32::errorText(GetLastError()));
  }
  return static_cast<std::size_t>(n);
}

}  // namespace quorvel::platform
