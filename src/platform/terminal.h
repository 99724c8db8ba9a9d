#pragma once
// Standard streams and the terminal.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quorvel::platform {

// Makes the console speak UTF-8 where that is not the default.
void initConsole();
bool stdinIsTerminal();
bool stdoutIsTerminal();
bool stderrIsTerminal();
// The width of the terminal standard output shows, in columns; 0 when it is
// not a terminal or will not say.
int stdoutColumns();
// The same for standard error.
int stderrColumns();

void writeStdout(std::string_view text);
void writeStderr(std::string_view text);
// Bytes to standard error exactly as given, terminal or not: for text the
// caller has already made inert (git's progress keeps its carriage returns).
void writeStderrRaw(std::string_view text);

// Reads one line from standard input: the bytes up to and including the next
// line feed, or up to the end of input. Exactly one line is consumed, so later
// reads see the lines after it. With `hideEcho` and a terminal on standard
// input, typed characters are not echoed; echo comes back on every exit path,
// an interrupt included.
struct LineRead {
  std::string text;
  bool eof = false;
};
Result<LineRead> readStdinLine(bool hideEcho);

// Reads standard input to its end; more than `limit` bytes is an error.
Result<std::string> readStdinAll(std::size_t limit = SIZE_MAX);
// Reads what standard input has at hand, at most `size` bytes, waiting only
// until there is some; 0 at the end of input.
Result<std::size_t> readStdinSome(char* into, std::size_t size);

}  // namespace quorvel::platform
