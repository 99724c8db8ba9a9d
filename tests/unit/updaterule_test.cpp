#include <gtest/gtest.h>

#include "updaterule/template.h"

using quorvel::updaterule::NormalizeContent;

TEST(UpdateRule, NormalizeContentLineEndsAndMark) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"a\r\nb", "a\nb\n"},
      {"a\rb", "a\nb\n"},
      {"a\r\r\nb\r", "a\n\nb\n"},
      {"a\n\rb", "a\n\nb\n"},
      {"\xEF\xBB\xBFrule\n", "rule\n"},
      {"\xEF\xBB\xBF\xEF\xBB\xBFx", "\xEF\xBB\xBFx\n"},
      {"x\n", "x\n"},
      {"x\n\n", "x\n\n"},
      {"", "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeContent(c.in), c.out) << c.in;
}
