#include "capture/secret_shape.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>
#include <string>
#include <vector>

#include "capture/secret_detectors.h"

using namespace quorvel;

namespace {

// Forms near the ones read, each of which RE2 must be left to.
const std::vector<std::string_view> kOtherForms = {
    R"([a-z]+x)",    R"(\d+)",         R"([[:alpha:]]+)", R"([a-z]*)",       R"([a-z_.]+\b)",
    R"((?i)[a-z]+)", R"([]a]+)",       R"([z-a]+)",       R"([a-z]+|x)",     R"("[^"\n]*"|'[^'\n]*'|[a-z]+\b)",
    R"([a-z]+\b\b)", R"([\w]+)",       R"([a-\s]+)",      R"([^]+)",         R"("[^"\n]*"|)",
    R"([\x]+)",      R"((?:[a]b]|$))", R"((?:[a-z]|^))",  R"((?:[a-z]|$)x)", R"((?:[a\]|$))",
};

// Forms read besides the rows' own: each edge of the class syntax.
const std::vector<std::string_view> kMoreForms = {
    R"([a-]+)", R"([\-a]+)", R"([^\n\t\r\f]+)", R"([\]\\]+)", R"(["'`]+)", R"((?:[^a\]]|$))", R"((?:[a-c\s]|$))",
};

// Where RE2 ends the match anchored at `from`, matching bytes as the
// detectors do.
std::size_t re2End(const RE2& re, std::string_view text, std::size_t from) {
  re2::StringPiece m;
  if (!re.Match(text, from, text.size(), RE2::ANCHOR_START, &m, 1)) return std::string_view::npos;
  return from + m.size();
}

TEST(SecretShape, EndsEveryMatchWhereRe2Does) {
  std::vector<std::string_view> patterns(kMoreForms);
  for (const SecretDetector& d : secretDetectors()) {
    patterns.push_back(d.secret);
    patterns.push_back(d.after);
  }
  // Bytes on both sides of every class edge, quotes, line ends, bytes
  // outside ASCII.
  const std::string alphabet = "aZz0975_-.\"'`\n \t\r\f,;=+/@:%&#<>?]\\x\x80\xff";
  std::mt19937 random(7);
  std::vector<std::string> texts;
  for (int i = 0; i < 3000; ++i) {
    std::string text(random() % 14, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    texts.push_back(std::move(text));
  }
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  for (const std::string_view pattern : patterns) {
    const auto shape = SecretShape::of(pattern);
    if (!shape) continue;
    const RE2 re(pattern, options);
    ASSERT_TRUE(re.ok()) << pattern;
    for (const std::string& text : texts) {
      for (std::size_t from = 0; from <= text.size(); ++from) {
        ASSERT_EQ(shape->matchEnd(text, from), re2End(re, text, from))
            << pattern << " on \"" << text << "\" at " << from;
      }
    }
  }
}

TEST(SecretShape, ReadsTheCommonFormsAndNoOther) {
  for (const std::string_view pattern :
       {R"([A-Za-z0-9_-]+)", R"([A-Za-z0-9]+\b)", R"([A-Z2-7]+\b)", R"([^-]+)", R"("[^"\n]*"|'[^'\n]*'|[^\s,;"'`]+)",
        R"("[^"\n]*"|'[^'\n]*')", R"([^\s:/?#@"'<>`]+)", R"((?:[^0-9A-Za-z-]|$))"}) {
    EXPECT_TRUE(SecretShape::of(pattern).has_value()) << pattern;
  }
  for (const std::string_view pattern : kMoreForms) EXPECT_TRUE(SecretShape::of(pattern).has_value()) << pattern;
  for (const std::string_view pattern : kOtherForms) EXPECT_FALSE(SecretShape::of(pattern).has_value()) << pattern;
}

}  // namespace
