#include "base/encoding.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace quorvel;

TEST(Encoding, PathSegmentEscapesAllButTheSafeSet) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"team docs", "team%20docs"},
      {"a/b", "a%2Fb"},
      {"100%", "100%25"},
      {"q?x#y", "q%3Fx%23y"},
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"$&+:=@", "$&+:=@"},
      {"中", "%E4%B8%AD"},
      {"\x01\x7f\xff", "%01%7F%FF"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escapePathSegment(c.in), c.out) << c.in;
}

TEST(Encoding, Base64WithPadding) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe", "//4="},
  };
  for (const auto& c : cases) EXPECT_EQ(base64Encode(c.in), c.out) << c.in;
}

TEST(Encoding, Fnv1aAndBase36) {
  EXPECT_EQ(fnv1a32(""), 0x811c9dc5u);
  EXPECT_EQ(fnv1a32("a"), 0xe40c292cu);
  EXPECT_EQ(fnv1a32("foobar"), 0xbf9cf968u);
  EXPECT_EQ(fnv1a32("\xff"), 0x7a0b824eu);  // a byte, not a sign-extended char
  EXPECT_EQ(base36(0), "0");
  EXPECT_EQ(base36(35), "Z");
  EXPECT_EQ(base36(36), "10");
  EXPECT_EQ(base36(UINT64_MAX), "3W5E11264SGSF");
}
