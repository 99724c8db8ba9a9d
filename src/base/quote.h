#pragma once
#include <string>
#include <string_view>

namespace quorvel {

// Double-quoted form for messages: backslash escapes for the quote, the
// backslash and non-printable characters; printable non-ASCII kept as is.
std::string quote(std::string_view s);

// One word of a POSIX shell's command line, as a next-step line shows it: as
// it is when every byte is plain (ASCII letters, digits, -_./:@%+=, and
// non-ASCII text), else in single quotes (a quote inside as '\'').
std::string shellWord(std::string_view s);

}  // namespace quorvel
