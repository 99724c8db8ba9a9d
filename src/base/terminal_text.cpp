/*
 * Copies text while swapping the controls a terminal would obey for visible escapes, judging ASCII
 * by its byte and everything else by its decoded code point.
 */
#include "base/terminal_text.h"

#include <fmt/format.h>

#include <cstdint>

#include "base/text.h"

namespace quorvel {

namespace {

// The single values are the Arabic letter mark and the left-to-right and right-to-left marks; the
// ranges are embeddings with overrides, then isolates.
bool isBidiControl(char32_t cp) {
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string inertForTerminal(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    const auto byte = static_cast<unsigned char>(s[pos]);
    if (byte < 0x80) {
      if ((byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7F) {
        out += fmt::format("\\x{:02x}", byte);
      } else {
        out += static_cast<char>(byte);
      }
      ++pos;
      continue;
    }
    std::size_t len = 1;
    bool valid = false;
    const char32_t cp = decodeRune(s, pos, len, valid);
    if (valid && ((cp >= 0x80 && cp <= 0x9F) || isBidiControl(cp))) {
      // Four digits suffice, as the highest code point escaped here is U+2069.
      out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(cp));
    } else {
      out.append(s.substr(pos, len));
    }
    pos += len;
  }
  return out;
}

}  // namespace quorvel
