/*
 * Decodes, measures, checks, trims, folds and splits UTF-8 text, mostly on top of one decoder.
 * decodeRune consumes at least one byte even on bad input, which is what lets the loops that step
 * by its length end. It only reports an invalid byte; the caller decides whether to count it, copy
 * it, replace it or compare it raw. No state is kept between calls.
 */
#include "base/text.h"

#include <utf8proc.h>

#include <bit>
#include <cstdint>
#include <cstring>

namespace quorvel {

// `pos` must be below s.size(), since the lead byte is read unchecked. The outputs are set to the
// failure result first, so each early return is already complete. For E2 82 AC the lead gives 2,
// the next byte makes 0x82 and the last 0x20AC.
char32_t decodeRune(std::string_view s, std::size_t pos, std::size_t& len, bool& valid) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  valid = false;
  len = 1;
  if (b0 < 0x80) {
    valid = true;
    return b0;
  }
  std::size_t need = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // C0 and C1 could only start overlong forms, F5 and up would pass U+10FFFF, and 80 to BF are
  // continuation bytes; none may lead, so they fall to the last branch.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return kReplacementChar;
  }
  // pos + need is the index of the last byte required, hence >= and not >.
  if (pos + need >= s.size()) return kReplacementChar;
  for (std::size_t i = 1; i <= need; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return kReplacementChar;
    cp = (cp << 6) | (b & 0x3F);
  }
  // `min` rejects overlong forms: E0 80 AF has the right shape but decodes to 0x2F, below 0x800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacementChar;
  valid = true;
  len = need + 1;
  return cp;
}

// Does no range check, so the caller must pass a valid code point; a surrogate would be written as
// bytes that decodeRune rejects. U+00E9 splits into 3 and 0x29, giving C3 A9.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::size_t codePointCount(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // A shortcut only: decodeRune would also step one byte here.
    if (b < 0x80) {
      ++i;
    } else {
      std::size_t len;
      bool valid;
      decodeRune(s, i, len, valid);
      i += len;
    }
    ++n;
  }
  return n;
}

std::size_t displayWidth(std::string_view s) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len;
    bool valid;
    const char32_t cp = decodeRune(s, i, len, valid);
    i += len;
    if (!valid) {
      ++width;
      continue;
    }
    const int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
    // Guards the unsigned sum against a negative width. Control characters such as a tab measure
    // 0.
    width += w > 0 ? static_cast<std::size_t>(w) : 0;
  }
  return width;
}

std::size_t cellWidth(std::string_view s, CellWidth rule) {
  return rule == CellWidth::displayColumns ? displayWidth(s) : codePointCount(s);
}

// Must accept exactly what decodeRune accepts, because sanitizeUtf8 returns its input unchanged
// when this says true.
bool isValidUtf8(std::string_view s) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  for (std::size_t i = 0; i < s.size();) {
    // Runs of ASCII, which most prompts and replies are, eight bytes at a
    // time, stopping at the first byte that is not ASCII.
    while (s.size() - i >= 8) {
      std::uint64_t word;
      // memcpy because the position may not be aligned for a 64-bit read.
      std::memcpy(&word, s.data() + i, 8);
      if (const std::uint64_t high = word & kHighBits; high != 0) {
        // Bits divided by 8 give the byte's offset in memory order. If the third byte is the first
        // non-ASCII one, little-endian counts 23 trailing zeros and big-endian 16 leading ones;
        // both give 2.
        i += static_cast<std::size_t>(std::endian::native == std::endian::little ? std::countr_zero(high)
                                                                                 : std::countl_zero(high)) /
             8;
        break;
      }
      i += 8;
    }
    // The block loop can end exactly at the end of the text, where at(i) would read past it.
    if (i >= s.size()) break;
    // What decodeRune accepts, without building the code point: no overlong
    // forms, no surrogates, nothing above U+10FFFF.
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const auto continuation = [&](std::size_t k) { return (at(k) & 0xC0) == 0x80; };
    const unsigned char b0 = at(i);
    if (b0 < 0x80) {
      ++i;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      if (i + 1 >= s.size() || !continuation(i + 1)) return false;
      i += 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      if (i + 2 >= s.size() || !continuation(i + 1) || !continuation(i + 2)) return false;
      // The second byte alone settles it: after E0, below A0 is overlong; after ED, A0 and up is a
      // surrogate.
      if ((b0 == 0xE0 && at(i + 1) < 0xA0) || (b0 == 0xED && at(i + 1) >= 0xA0)) return false;
      i += 3;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      if (i + 3 >= s.size() || !continuation(i + 1) || !continuation(i + 2) || !continuation(i + 3)) return false;
      // Likewise, F0 with a second byte below 90 is overlong, and F4 with 90 or more lies above
      // U+10FFFF.
      if ((b0 == 0xF0 && at(i + 1) < 0x90) || (b0 == 0xF4 && at(i + 1) >= 0x90)) return false;
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

std::string sanitizeUtf8(std::string_view s) {
  if (isValidUtf8(s)) return std::string(s);
  std::string out;
  // Just a starting size: each replaced byte grows to three.
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len;
    bool valid;
    const char32_t cp = decodeRune(s, i, len, valid);
    if (valid) {
      out.append(s.substr(i, len));
    } else {
      // On failure cp is kReplacementChar, so this writes U+FFFD.
      appendUtf8(out, cp);
    }
    i += len;
  }
  return out;
}

bool isControlOrFormat(char32_t cp) {
  const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  return category == UTF8PROC_CATEGORY_CC || category == UTF8PROC_CATEGORY_CF;
}

bool isUnicodeSpace(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return cp >= 0x2000 && cp <= 0x200A;
  }
}

namespace {

// Length of the white-space character starting at i, or 0.
std::size_t spaceAt(std::string_view s, std::size_t i) {
  std::size_t len;
  bool valid;
  const char32_t cp = decodeRune(s, i, len, valid);
  return valid && isUnicodeSpace(cp) ? len : 0;
}

// Start of the white-space character that ends at `end`, or `end` itself.
std::size_t spaceBefore(std::string_view s, std::size_t end) {
  // Three bytes back are enough, as no white-space character is longer in UTF-8 (U+3000 takes
  // three). Continuation bytes are passed over to reach the lead.
  for (std::size_t back = 1; back <= 3 && back <= end; ++back) {
    const std::size_t start = end - back;
    const auto b = static_cast<unsigned char>(s[start]);
    if ((b & 0xC0) == 0x80) continue;
    const std::size_t len = spaceAt(s, start);
    // The character must end exactly at `end`. For a space followed by a stray 0x80, the space is
    // found two bytes back but is one long, so nothing is trimmed.
    return len == back ? start : end;
  }
  return end;
}

}  // namespace

std::string trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const std::size_t len = spaceAt(s, begin);
    if (len == 0) break;
    begin += len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    const std::size_t start = spaceBefore(s, end);
    if (start == end) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

// Empty text counts as blank.
bool isBlank(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t len = spaceAt(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string trimAscii(std::string_view s) {
  // Testing single bytes cannot cut a character, since bytes of multi-byte UTF-8 are 0x80 or
  // above. Unlike trim, this leaves U+00A0 in place.
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  std::size_t b = 0, e = s.size();
  while (b < e && isSpace(s[b])) ++b;
  while (e > b && isSpace(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

namespace {

// `map` must keep ASCII within ASCII, because its result is cast to one char on that path. Other
// characters are re-encoded and may change length: the Kelvin sign, three bytes, lowers to a
// one-byte k. Invalid bytes are copied raw, not replaced.
template <typename Map>
std::string mapRunes(std::string_view s, Map map) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(map(b)));
      ++i;
      continue;
    }
    std::size_t len;
    bool valid;
    const char32_t cp = decodeRune(s, i, len, valid);
    if (valid) {
      appendUtf8(out, map(cp));
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  return out;
}

}  // namespace

std::string toLower(std::string_view s) {
  return mapRunes(s,
                  [](char32_t c) { return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))); });
}

std::string toUpper(std::string_view s) {
  return mapRunes(s,
                  [](char32_t c) { return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c))); });
}

char32_t simpleFold(char32_t cp) {
  // Two code points fold together when they share a simple case mapping; the
  // lower-case form of the upper-case form is a canonical representative that
  // also joins triples such as k, K and the Kelvin sign.
  const auto up = utf8proc_toupper(static_cast<utf8proc_int32_t>(cp));
  return static_cast<char32_t>(utf8proc_tolower(up));
}

bool equalFold(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    std::size_t la, lb;
    bool va, vb;
    const char32_t ca = decodeRune(a, i, la, va);
    const char32_t cb = decodeRune(b, j, lb, vb);
    // An invalid byte and a genuine U+FFFD decode to the same value; only the flag tells them
    // apart.
    if (va != vb) return false;
    if (!va) {
      // Invalid bytes have no case, so they match only when identical.
      if (a[i] != b[j]) return false;
    } else if (ca != cb && simpleFold(ca) != simpleFold(cb)) {
      return false;
    }
    // The two sides advance separately, since equal characters may differ in length: k is one
    // byte, the Kelvin sign three.
    i += la;
    j += lb;
  }
  // Both must be used up, or a mere prefix would count as equal.
  return i == a.size() && j == b.size();
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool endsWith(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

// Yields one more piece than there are separators, empty ones included: "a,,b" gives "a", "", "b",
// and empty text gives one empty string. join with the same separator restores the input.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

std::vector<std::string> fields(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len = spaceAt(s, i);
    if (len) {
      i += len;
      continue;
    }
    const std::size_t start = i;
    // The character at `start` is known not to be white space, so the field has at least one
    // character. Stepping by decodeRune keeps multi-byte characters whole.
    while (i < s.size() && spaceAt(s, i) == 0) {
      std::size_t l;
      bool v;
      decodeRune(s, i, l, v);
      i += l;
    }
    out.emplace_back(s.substr(start, i - start));
  }
  return out;
}

// Text ending in a separator gives an empty string; text without one comes back whole.
std::string lastPathElement(std::string_view s) {
  const std::size_t pos = s.find_last_of("/\\");
  return std::string(pos == std::string_view::npos ? s : s.substr(pos + 1));
}

std::string fitLinesToWidth(std::string_view text, std::size_t columns) {
  // Below two columns there is no room for a character plus the ellipsis, so the text is returned
  // uncut.
  if (columns < 2) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t nl = text.find('\n', at);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    const std::string_view line = text.substr(at, end - at);
    if (displayWidth(line) <= columns) {
      out.append(line);
    } else {
      // Whole code points up to one column short, then the ellipsis.
      std::size_t keep = 0, width = 0;
      while (keep < line.size()) {
        std::size_t next = keep + 1;
        while (next < line.size() && (static_cast<unsigned char>(line[next]) & 0xC0) == 0x80) ++next;
        const std::size_t w = displayWidth(line.substr(keep, next - keep));
        // One column is held back for the ellipsis: with 5 columns "abcdef" keeps "abcd", as e
        // would make 5 > 4. Zero-width marks add nothing and so stay with the character before
        // them.
        if (width + w > columns - 1) break;
        width += w;
        keep = next;
      }
      out.append(line.substr(0, keep));
      out.append("…");
    }
    // The last line gets no line end that the input did not have.
    if (nl == std::string_view::npos) break;
    out.push_back('\n');
    at = nl + 1;
  }
  return out;
}

}  // namespace quorvel
