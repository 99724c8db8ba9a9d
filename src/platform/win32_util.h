#pragma once
// Conversions shared by the Windows implementation files.
#ifdef _WIN32
#include <string>

namespace quorvel::platform::win32 {

std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& utf16);
// The system's message for an error code, without the trailing line break.
std::string errorText(unsigned long code);
// Appends `arg` to a command line so that the C runtime's parsing (or, with
// forCmd, cmd.exe's) gives it back unchanged.
void appendQuotedArg(std::wstring& line, const std::wstring& arg, bool forCmd = false);

}  // namespace quorvel::platform::win32
#endif
