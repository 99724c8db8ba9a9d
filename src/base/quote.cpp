/*
 * Turns arbitrary bytes into text for a message or for a shell command line. quote walks its input
 * one code point at a time through decodeRune and uses the first form that fits: raw byte escape,
 * backslashed delimiter, the character itself, short escape, numeric escape. shellWord looks at
 * bytes alone and adds quotes just when some byte needs them. The two results are not
 * interchangeable: quote leaves '$' bare, which a shell expands inside double quotes.
 */
#include "base/quote.h"

#include <utf8proc.h>

#include "base/text.h"

namespace quorvel {

namespace {

// The plain space is let in by hand because its category falls to the default; other spaces, such
// as U+00A0, are therefore escaped by quote.
bool isPrintable(char32_t cp) {
  if (cp == ' ') return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO: return true;
    default: return false;
  }
}

// Writes exactly `digits` digits, highest first, padding with zeros and dropping higher bits: 0x1b
// with 2 digits uses shifts 4 and 0 and gives "1b".
void appendHex(std::string& out, unsigned long value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(value >> shift) & 0xF]);
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len;
    bool valid;
    const char32_t cp = decodeRune(s, i, len, valid);
    if (!valid) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
      i += len;
      continue;
    }
    i += len;
    // Must precede the isPrintable test: both characters count as printable punctuation and would
    // go out bare, ending or garbling the quoted form.
    if (cp == '"' || cp == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(cp));
      continue;
    }
    if (isPrintable(cp)) {
      appendUtf8(out, cp);
      continue;
    }
    switch (cp) {
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (cp < ' ' || cp == 0x7F) {
      out += "\\x";
      appendHex(out, cp, 2);
    } else if (cp < 0x10000) {
      out += "\\u";
      appendHex(out, cp, 4);
    } else {
      out += "\\U";
      appendHex(out, cp, 8);
    }
  }
  out.push_back('"');
  return out;
}

std::string shellWord(std::string_view s) {
  const auto plain = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80 ||
           std::string_view("-_./:@%+=").find(static_cast<char>(c)) != std::string_view::npos;
  };
  // An empty word needs its quotes, or it would vanish from the command line.
  bool quoted = s.empty();
  for (const char c : s) quoted = quoted || !plain(static_cast<unsigned char>(c));
  if (!quoted) return std::string(s);
  std::string out = "'";
  for (const char c : s) {
    if (c == '\'') {
      // Closes the quoted run, adds an escaped quote and reopens: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

}  // namespace quorvel
