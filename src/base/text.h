#pragma once
// UTF-8 text rules shared by the whole program. Invalid bytes are never an
// error here: each one counts as a single character and, where text is
// rebuilt, becomes U+FFFD.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes one code point at s[pos]; `len` receives the bytes consumed (1 for
// an invalid byte, which yields kReplacementChar with `valid` false).
char32_t decodeRune(std::string_view s, std::size_t pos, std::size_t& len, bool& valid);
void appendUtf8(std::string& out, char32_t cp);

// Code points, counting every invalid byte as one.
std::size_t codePointCount(std::string_view s);
// Columns on a terminal: East Asian wide and fullwidth characters take two,
// combining marks and other zero-width characters none, an invalid byte one.
std::size_t displayWidth(std::string_view s);

// How a table measures its cells: by code points (the bytes written to pipes
// and files), or by terminal columns (what lines up on a screen).
enum class CellWidth { codePoints, displayColumns };
std::size_t cellWidth(std::string_view s, CellWidth rule);
// Every line cut to at most `columns` display columns, a cut line ending in
// "…"; lines that fit are left as they are.
std::string fitLinesToWidth(std::string_view text, std::size_t columns);
bool isValidUtf8(std::string_view s);
// Every invalid byte replaced by U+FFFD.
std::string sanitizeUtf8(std::string_view s);

// Unicode White_Space.
bool isUnicodeSpace(char32_t cp);
// Control characters (category Cc: C0, DEL, C1) and format characters
// (category Cf: the bidirectional controls U+061C, U+200E/F, U+202A-202E,
// U+2066-2069, zero-width characters, the soft hyphen, ...): what a terminal
// obeys or a reader cannot see in a name.
bool isControlOrFormat(char32_t cp);
std::string trim(std::string_view s);
bool isBlank(std::string_view s);
std::string trimAscii(std::string_view s);

// Simple (one-to-one) case mappings and folding.
std::string toLower(std::string_view s);
std::string toUpper(std::string_view s);
char32_t simpleFold(char32_t cp);
bool equalFold(std::string_view a, std::string_view b);

bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
std::vector<std::string> split(std::string_view s, char sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
// Splits at runs of Unicode white space, dropping empty fields.
std::vector<std::string> fields(std::string_view s);

// The element after the last slash or backslash.
std::string lastPathElement(std::string_view s);

}  // namespace quorvel
