#pragma once
#include <string>
#include <string_view>

namespace quorvel {

// Double-quoted form for messages: backslash escapes for the quote, the
// backslash and non-printable characters; printable non-ASCII kept as is.
std::string quote(std::string_view s);

}  // namespace quorvel
