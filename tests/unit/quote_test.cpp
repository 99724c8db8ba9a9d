#include "base/quote.h"

#include <gtest/gtest.h>

using namespace quorvel;

TEST(Quote, EscapesWhatIsNotPrintable) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\dir)", R"("C:\\dir")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"中文 ü", R"("中文 ü")"},
      {"a\xff"
       "b",
       R"("a\xffb")"},
      {"\xe4\xb8", R"("\xe4\xb8")"},
      {"\u00a0", R"("\u00a0")"},
      {"\u200b", R"("\u200b")"},
      {"\U000E0001", R"("\U000e0001")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.out) << c.out;
}

// Next-step lines are run as shown: a word with anything a shell reads
// specially is single-quoted.
TEST(Quote, ShellWord) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"/tmp/docs-2/a_b.md", "/tmp/docs-2/a_b.md"},
      {"运维手册", "运维手册"},
      {"--git-name=x", "--git-name=x"},
      {"", "''"},
      {"my docs", "'my docs'"},
      {"it's", R"('it'\''s')"},
      {"$HOME", "'$HOME'"},
      {"a;b", "'a;b'"},
      {"~/x", "'~/x'"},
      {"*.md", "'*.md'"},
  };
  for (const auto& c : cases) EXPECT_EQ(shellWord(c.in), c.out) << c.in;
}
