// The keyword pre-filter decides which rows run at all; it must never decide
// what comes out. Masking with it and without it (every row run on every
// prompt) must agree on prompts made of what the rows look for: every
// keyword with and without a value, names aligned far from their separator,
// values far longer than any real one.
#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "capture/redact.h"
#include "capture/secret_detectors.h"

using namespace quorvel;

namespace {

std::vector<std::string> allKeywords() {
  std::vector<std::string> out = {"private key-----",
                                  "authorization",
                                  "apikey",
                                  "api_key",
                                  "api-key",
                                  "token",
                                  "secret",
                                  "password",
                                  "passwd",
                                  "pwd",
                                  QUORVEL_VENDOR_KEY_PREFIX,
                                  QUORVEL_SERVICE_KEY_PREFIX};
  for (const SecretDetector& d : secretDetectors()) {
    for (std::size_t at = 0; at < d.keywords.size();) {
      std::size_t end = d.keywords.find(' ', at);
      if (end == std::string_view::npos) end = d.keywords.size();
      out.emplace_back(d.keywords.substr(at, end - at));
      at = end + 1;
    }
  }
  return out;
}

void expectSame(const std::string& prompt) {
  const RedactedPrompt filtered = redactPromptSecrets(prompt);
  const RedactedPrompt unfiltered = redactWithoutPrefilter(prompt);
  EXPECT_EQ(filtered.text, unfiltered.text) << "prompt: " << prompt;
  EXPECT_EQ(filtered.redacted, unfiltered.redacted) << "prompt: " << prompt;
}

TEST(RedactPrefilter, EveryKeywordWithAndWithoutAValue) {
  const std::string longValue = [] {
    std::string v;
    while (v.size() < 3000) v += "x66OCL0kboP37W1t";
    return v;
  }();
  const std::vector<std::string> separators = {"",
                                               "=",
                                               ": ",
                                               " = ",
                                               std::string(40, ' ') + "= ",
                                               std::string(30, '\t') + ": ",
                                               "\"" + std::string(35, ' ') + ": \"",
                                               "：",
                                               "＝ ",
                                               " ",
                                               "\n",
                                               " =\n  ",
                                               ":\n\n\t"};
  const std::vector<std::string> values = {"",        "5cKDCojDdnh90b",  "$VAR",   "x66OCL0kboP37W1tbAFBLUOc",
                                           longValue, "Sp4ceP4ss，帮我", "\"a b\""};
  for (const std::string& keyword : allKeywords()) {
    std::string upper = keyword;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A keyword at the start of a line, and a flag's: where a match may
    // begin with the line feed before it.
    for (const std::string& spelled :
         {keyword, upper, "DB_" + upper, std::string("x") + keyword, "a\n" + keyword, "a\n-" + keyword}) {
      for (const std::string& separator : separators) {
        for (const std::string& value : values) expectSame("export " + spelled + separator + value + "\nnext");
      }
    }
  }
}

TEST(RedactPrefilter, EachRowsExampleAlignedStretchedAndCut) {
  for (const SecretDetector& d : secretDetectors()) {
    const std::string example(d.example);
    expectSame(example);
    // Spaces and tabs after the first separator, and the secret run on.
    for (const std::string& pad : {std::string(40, ' '), std::string(32, '\t')}) {
      std::string aligned = example;
      const std::size_t sep = aligned.find_first_of(":=");
      if (sep != std::string::npos) aligned.insert(sep, pad);
      expectSame(aligned);
    }
    std::string longer = example;
    const std::size_t at = longer.size() / 2;
    longer.insert(at, std::string(2000, longer[at]));
    expectSame(longer);
    expectSame(example.substr(0, example.size() / 2));
  }
}

// Several rows' secrets in one prompt: each row that masks moves the text
// the later rows look at, on the same line, on the next, and after blank
// lines.
TEST(RedactPrefilter, ExamplesOfTwoRowsTogether) {
  const auto detectors = secretDetectors();
  for (std::size_t i = 0; i < detectors.size(); ++i) {
    for (std::size_t j = 0; j < detectors.size(); ++j) {
      for (const char* between : {" ", "\n", "\n\n", "=\n"}) {
        const std::string a(detectors[i].example), b(detectors[j].example);
        expectSame(a + between + b + between + a);
      }
    }
  }
}

TEST(RedactPrefilter, RandomMixturesOfKeywordsAndValues) {
  const std::vector<std::string> keywords = allKeywords();
  const std::vector<std::string> pieces = {" ",
                                           "\n",
                                           "\t",
                                           "=",
                                           ":",
                                           "：",
                                           "＝",
                                           "\"",
                                           "'",
                                           "://",
                                           "@",
                                           "/",
                                           "?",
                                           "&",
                                           "-",
                                           "_",
                                           "AA",
                                           "eyJ",
                                           ".",
                                           "user:",
                                           "密码",
                                           "，",
                                           "“",
                                           "”",
                                           "5cKDCojDdnh90b",
                                           "x66OCL0kboP37W1tbAFBLUOc",
                                           "AKIA2TXSLRHBPY2QUZID",
                                           "[REDACTED]",
                                           std::string(600, 'k')};
  std::mt19937 random(20261216);
  auto pick = [&](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
  };
  for (int round = 0; round < 3000; ++round) {
    std::string prompt;
    for (int n = std::uniform_int_distribution<int>(1, 12)(random); n > 0; --n) {
      prompt += random() % 3 == 0 ? pick(keywords) : pick(pieces);
    }
    expectSame(prompt);
  }
}

}  // namespace
