#pragma once
// Most detectors' secrets are a run of bytes from one class, or a quoted
// string, or either. Where a prompt holds thousands of matches of one row,
// finding where each secret ends with RE2 costs a whole search per match,
// most of it the search's fixed cost; a table lookup per byte costs a
// fraction of that. The shape is read from the row's own expression, so the
// row stays the one description of what it matches; an expression of any
// other form is left to RE2.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace quorvel {

// A byte RE2's \b takes for part of a word: ASCII letters, digits and '_'.
inline bool isRe2WordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

class SecretShape {
 public:
  // The shape of `pattern`, an expression matched on bytes (Latin-1), when
  // it is one of:
  //   [class]+           a run
  //   [class]+\b         a run of word characters that ends a word
  //   "[^"\n]*"|'[^'\n]*'            a string in double or single quotes
  //   "[^"\n]*"|'[^'\n]*'|[class]+   either, tried in that order
  //   (?:[class]|$)      one byte, or the end of the text
  // A class holds bytes, ranges, \s, \t, \n, \r, \f and escaped punctuation,
  // and may be negated.
  static std::optional<SecretShape> of(std::string_view pattern);

  // Where the pattern's leftmost-first match anchored at `from` ends, as
  // RE2 finds it; npos when there is none. Bytes after the match count for
  // \b, as they do for RE2.
  std::size_t matchEnd(std::string_view text, std::size_t from) const;

 private:
  bool quoted_ = false;    // the two quoted alternatives come first
  bool run_ = false;       // a run of `inClass_`
  bool endsWord_ = false;  // \b after the run
  bool oneByte_ = false;   // one byte of `inClass_` rather than a run, or the end of the text
  std::array<bool, 256> inClass_{};
};

}  // namespace quorvel
