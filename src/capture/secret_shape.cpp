#include "capture/secret_shape.h"

namespace quorvel {

namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr std::string_view kQuotedStrings = R"("[^"\n]*"|'[^'\n]*')";

bool isPunctuation(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

// One member of a class at `at`: a byte, or an escape that stands for one
// byte; false for anything else (\s is handled by the caller).
bool classByte(std::string_view body, std::size_t& at, unsigned char& byte) {
  if (at >= body.size()) return false;
  if (body[at] != '\\') {
    byte = static_cast<unsigned char>(body[at++]);
    return byte != '[';  // [:alpha:] and the like are not read here
  }
  if (at + 1 >= body.size()) return false;
  const char e = body[at + 1];
  at += 2;
  switch (e) {
    case 'n': byte = '\n'; return true;
    case 't': byte = '\t'; return true;
    case 'r': byte = '\r'; return true;
    case 'f': byte = '\f'; return true;
    default: byte = static_cast<unsigned char>(e); return isPunctuation(e);
  }
}

// The bytes of the class `[body]`; false if it holds what is not read here.
bool readClass(std::string_view body, std::array<bool, 256>& in) {
  in = {};
  const bool negated = !body.empty() && body.front() == '^';
  if (negated) body.remove_prefix(1);
  if (body.empty()) return false;
  for (std::size_t at = 0; at < body.size();) {
    if (body.substr(at, 2) == "\\s") {
      for (const char c : {' ', '\t', '\n', '\f', '\r'}) in[static_cast<unsigned char>(c)] = true;
      at += 2;
      continue;
    }
    unsigned char low = 0;
    if (!classByte(body, at, low)) return false;
    if (at + 1 < body.size() && body[at] == '-') {  // a range; a '-' at the end is itself
      ++at;
      unsigned char high = 0;
      if (!classByte(body, at, high) || high < low) return false;
      for (unsigned c = low; c <= high; ++c) in[c] = true;
    } else {
      in[low] = true;
    }
  }
  if (negated) {
    for (bool& b : in) b = !b;
  }
  return true;
}

// The class of `[body]+` at the start of `pattern`, and what follows it.
bool readRun(std::string_view pattern, std::array<bool, 256>& in, std::string_view& rest) {
  if (!pattern.starts_with('[')) return false;
  // The class ends at the first ']' that is not escaped and not its first member.
  std::size_t at = 1;
  if (at < pattern.size() && pattern[at] == '^') ++at;
  if (at < pattern.size() && pattern[at] == ']') return false;
  for (; at < pattern.size() && pattern[at] != ']'; ++at) {
    if (pattern[at] == '\\') ++at;
  }
  if (at + 1 >= pattern.size() || pattern[at + 1] != '+') return false;
  if (!readClass(pattern.substr(1, at - 1), in)) return false;
  rest = pattern.substr(at + 2);
  return true;
}

// The end of a string in `quote`s at `from`, not across a line; npos if none.
std::size_t quotedEnd(std::string_view text, std::size_t from, char quote) {
  if (from >= text.size() || text[from] != quote) return npos;
  for (std::size_t i = from + 1; i < text.size(); ++i) {
    if (text[i] == quote) return i + 1;
    if (text[i] == '\n') return npos;
  }
  return npos;
}

}  // namespace

std::optional<SecretShape> SecretShape::of(std::string_view pattern) {
  SecretShape shape;
  if (pattern.starts_with("(?:[") && pattern.ends_with("]|$)")) {
    const std::string_view body = pattern.substr(4, pattern.size() - 8);
    // The last ']' must be the one that ends the class: none inside it.
    for (std::size_t at = 0; at < body.size(); ++at) {
      if (body[at] == ']') return std::nullopt;
      if (body[at] == '\\') ++at;
    }
    if (body.ends_with('\\') || !readClass(body, shape.inClass_)) return std::nullopt;
    shape.oneByte_ = true;
    return shape;
  }
  if (pattern.starts_with(kQuotedStrings)) {
    shape.quoted_ = true;
    pattern.remove_prefix(kQuotedStrings.size());
    if (pattern.empty()) return shape;
    if (!pattern.starts_with('|')) return std::nullopt;
    pattern.remove_prefix(1);
  }
  std::string_view rest;
  if (!readRun(pattern, shape.inClass_, rest)) return std::nullopt;
  shape.run_ = true;
  if (rest == "\\b" && !shape.quoted_) {
    // Only a run of word characters: then the one place a \b can hold is
    // where the run ends, and RE2 has nothing shorter to fall back to.
    for (unsigned c = 0; c < 256; ++c) {
      if (shape.inClass_[c] && !isRe2WordByte(static_cast<char>(c))) return std::nullopt;
    }
    shape.endsWord_ = true;
  } else if (!rest.empty()) {
    return std::nullopt;
  }
  return shape;
}

std::size_t SecretShape::matchEnd(std::string_view text, std::size_t from) const {
  if (oneByte_) {
    if (from == text.size()) return from;
    return inClass_[static_cast<unsigned char>(text[from])] ? from + 1 : npos;
  }
  if (quoted_) {
    for (const char quote : {'"', '\''}) {
      if (const std::size_t end = quotedEnd(text, from, quote); end != npos) return end;
    }
  }
  if (!run_) return npos;
  std::size_t i = from;
  while (i < text.size() && inClass_[static_cast<unsigned char>(text[i])]) ++i;
  if (i == from) return npos;
  if (endsWord_ && i < text.size() && isRe2WordByte(text[i])) return npos;
  return i;
}

}  // namespace quorvel
