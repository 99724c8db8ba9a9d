#include "base/text.h"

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
