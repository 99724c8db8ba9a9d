#include "base/json.h"

#include <gtest/gtest.h>

using namespace quorvel;

TEST(Json, NumbersInShortestForm) {
  const std::vector<std::pair<double, std::string>> cases = {
      {0.0, "0"},
      {1.0, "1"},
      {30.0, "30"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-10, "1.5e-10"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {123456789.125, "123456789.125"},
      {12345678901234567890.0, "12345678901234567000"},
      {9007199254740993.0, "9007199254740992"},
      {-0.0, "-0"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(writeJson(Json(value)), text) << text;
}

TEST(Json, StringsAndLayout) {
  Json doc = Json::object();
  doc["s"] = "<a&b>\u2028\u2029\t\"\\\x01\x7f";
  doc["bad"] = std::string("x\xffy");
  doc["list"] = Json::array({1, Json::object(), Json::array()});
  EXPECT_EQ(writeJson(doc), R"({"s":"\u003ca\u0026b\u003e\u2028\u2029\t\"\\\u0001)"
                            "\x7f"
                            R"(","bad":"x\ufffdy","list":[1,{},[]]})");
  EXPECT_EQ(writeJson(doc["list"], JsonStyle::Indent2), "[\n  1,\n  {},\n  []\n]");
}

TEST(Json, ReadingRules) {
  // Invalid bytes read as U+FFFD; trailing text is an error.
  auto v = parseJson("\"a\xff\"");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->get<std::string>(), "a\xEF\xBF\xBD");
  EXPECT_FALSE(parseJson("{} x"));
  EXPECT_FALSE(parseJson(""));

  std::string name = "keep", other;
  auto s = decodeMembers(
      *parseJson(R"({"NAME":null,"Other":"o","skip":1})"), "rec", {"name", "other"},
      [&](int i, const Json& m) { return i == 0 ? decodeString(m, name, "name") : decodeString(m, other, "other"); });
  EXPECT_TRUE(s);
  EXPECT_EQ(name, "keep");
  EXPECT_EQ(other, "o");
  // A wrong type is reported, and the other members are still read.
  s = decodeMembers(*parseJson(R"({"name":5,"other":"later"})"), "rec", {"name", "other"}, [&](int i, const Json& m) {
    return i == 0 ? decodeString(m, name, "name") : decodeString(m, other, "other");
  });
  EXPECT_FALSE(s);
  EXPECT_EQ(other, "later");
  EXPECT_FALSE(decodeMembers(Json::array(), "rec", {"name"}, [](int, const Json&) -> Status { return {}; }));
}

TEST(Json, LoneSurrogatesReadAsReplacement) {
  struct Case {
    std::string text, want;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {R"("\ud800")", fffd},
      {R"("a\uDC00b")", "a" + fffd + "b"},
      {R"("\ud800\ud800\udc00")", fffd + "\xF0\x90\x80\x80"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\\ud800")", R"(\ud800)"},
      {R"("\ud800x" )", fffd + "x"},
  };
  for (const auto& c : cases) {
    auto v = parseJson(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().message();
    EXPECT_EQ(v->get<std::string>(), c.want) << c.text;
  }
  auto v = parseJson(R"({"k":["\udfff"]})");
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["k"][0].get<std::string>(), fffd);
}

TEST(Json, NestingIsBounded) {
  const auto nested = [](int depth, char open, char close) {
    return std::string(static_cast<std::size_t>(depth), open) + std::string(static_cast<std::size_t>(depth), close);
  };
  EXPECT_TRUE(parseJson(nested(512, '[', ']')));
  // Brackets inside strings do not count.
  EXPECT_TRUE(parseJson("[\"" + std::string(100000, '[') + "\"]"));
  auto deep = parseJson(nested(513, '[', ']'));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message(), "parse error at line 1, column 513: nested deeper than 512 levels");
  std::string objects = "{\n";
  for (int i = 0; i < 50000; ++i) objects += R"({"a":)";
  deep = parseJson(objects);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message(), "parse error at line 2, column 2556: nested deeper than 512 levels");
}

// A key pasted into a configuration file with a line break in it, or a
// prompt the hook cannot read: the error says where, never what.
TEST(Json, ParseErrorsNameThePlaceNotTheText) {
  const struct {
    const char* text;
    const char* place;
  } cases[] = {
      {"{\n  \"api_key\": \"qvk_4fK9s2\nqvk_tail8Lm3\"\n}", "line 2, column"},
      {"{\"api_key\": qvk_4fK9s2qvk_tail8Lm3}", "line 1, column"},
      {"{\"api_key\": \"qvk_4fK9s2\\uZZqvk_tail8Lm3\"}", "line 1, column"},
      {"{\"api_key\": \"qvk_4fK9s2qvk_tail8Lm3\" qvk_4fK9s2}", "line 1, column"},
      {"{\"api_key\": \"qvk_4fK9s2qvk_tail8Lm3", "line 1, column"},
      {"{\"n\": 4fK9s2e99999}", "line 1, column"},
  };
  for (const auto& c : cases) {
    const auto parsed = parseJson(c.text);
    ASSERT_FALSE(parsed) << c.text;
    const std::string& message = parsed.error().message();
    EXPECT_NE(message.find(c.place), std::string::npos) << message;
    EXPECT_EQ(message.find("4fK9s2"), std::string::npos) << message;
    EXPECT_EQ(message.find("tail8Lm3"), std::string::npos) << message;
  }
  const auto overflow = parseJson("{\"n\": 19999999e999999}");
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().message().find("19999999"), std::string::npos) << overflow.error().message();
}
