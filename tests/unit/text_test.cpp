#include <gtest/gtest.h>

#include "base/text.h"

using namespace quorvel;

TEST(Text, TrimUsesUnicodeWhiteSpace) {
  EXPECT_EQ(trim("\t\u3000 a b\u00a0\n"), "a b");
  EXPECT_EQ(trim("\u200b x"), "\u200b x");  // zero-width space is not white space
  EXPECT_TRUE(isBlank(" \u3000\u2028"));
  EXPECT_FALSE(isBlank(" x "));
  EXPECT_EQ(trim(""), "");
  EXPECT_EQ(trim("\xff "), "\xff");
}
