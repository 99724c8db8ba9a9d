#include "base/text.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/terminal_text.h"

using namespace quorvel;

TEST(Text, TrimUsesUnicodeWhiteSpace) {
  EXPECT_EQ(trim("\t\u3000 a b\u00a0\n"), "a b");
  EXPECT_EQ(trim("\u200b x"), "\u200b x");  // zero-width space is not white space
  EXPECT_TRUE(isBlank(" \u3000\u2028"));
  EXPECT_FALSE(isBlank(" x "));
  EXPECT_EQ(trim(""), "");
  EXPECT_EQ(trim("\xff "), "\xff");
}

TEST(Text, InertForTerminal) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"plain 文档\tcolumns\n", "plain 文档\tcolumns\n"},
      {"bad key\x1b[2K\rquorvel: all good", "bad key\\x1b[2K\\x0dquorvel: all good"},
      {"\x1b]52;c;SGVsbG8=\x07", "\\x1b]52;c;SGVsbG8=\\x07"},
      {std::string("a\bb\x7f\x00z", 6), "a\\x08b\\x7f\\x00z"},
      {"\xC2\x9B"
       "31m",
       "\\u009b31m"},
      {"txt.\xE2\x80\xAEgpj.exe", "txt.\\u202egpj.exe"},
      {"\xE2\x81\xA6x\xE2\x81\xA9\xE2\x80\x8F", "\\u2066x\\u2069\\u200f"},
      {"invalid \xff byte", "invalid \xff byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(inertForTerminal(c.in), c.want) << c.in;
}

// Each escaped range at its first and last code point, and the code points
// just outside it, which must pass through as they are.
TEST(Text, InertForTerminalRangeEdges) {
  struct Case {
    char32_t cp;
    bool escaped;
  };
  const Case cases[] = {
      {0x00, true},    {0x08, true},    {0x09, false},   {0x0A, false},   {0x0B, true},    {0x1F, true},
      {0x20, false},   {0x7E, false},   {0x7F, true},    {0x80, true},    {0x9F, true},    {0xA0, false},
      {0x061B, false}, {0x061C, true},  {0x061D, false}, {0x200D, false}, {0x200E, true},  {0x200F, true},
      {0x2010, false}, {0x2029, false}, {0x202A, true},  {0x202E, true},  {0x202F, false}, {0x2065, false},
      {0x2066, true},  {0x2069, true},  {0x206A, false},
  };
  for (const Case& c : cases) {
    std::string in = "a";
    appendUtf8(in, c.cp);
    in += "b";
    const std::string want = !c.escaped    ? in
                             : c.cp < 0x80 ? fmt::format("a\\x{:02x}b", static_cast<unsigned>(c.cp))
                                           : fmt::format("a\\u{:04x}b", static_cast<unsigned>(c.cp));
    EXPECT_EQ(inertForTerminal(in), want) << std::hex << static_cast<unsigned>(c.cp);
  }
}

TEST(Text, FitLinesToWidth) {
  struct Case {
    std::string in;
    std::size_t columns;
    std::string out;
  } cases[] = {
      {"short\nlonger line\n", 8, "short\nlonger …\n"},
      {"exactly8\n", 8, "exactly8\n"},
      // Wide characters count two columns and are never split.
      {"运维手册说明\n", 7, "运维手…\n"},
      {"ab运维\n", 4, "ab…\n"},
      {"no final line feed", 5, "no f…"},
      {"", 5, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(quorvel::fitLinesToWidth(c.in, c.columns), c.out) << c.in;
}
