// The five rules run only when the pre-filter finds their keywords, and mask
// the part of each match that their expressions' pieces mark; this checks
// that against running each rule with RE2::GlobalReplace over the whole text,
// on many prompts made of the pieces the rules look at.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <array>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/text.h"
#include "capture/redact.h"

using namespace quorvel;

namespace {

std::string quotedRewrite(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

RedactedPrompt wholeTextRedaction(std::string_view prompt) {
  static const auto rules = [] {
    const std::string vendor = RE2::QuoteMeta(QUORVEL_VENDOR_KEY_PREFIX);
    const std::string service = RE2::QuoteMeta(QUORVEL_SERVICE_KEY_PREFIX);
    const std::array<std::pair<std::string, std::string>, 5> text = {{
        {R"((?is)-----BEGIN [a-z0-9 ]*PRIVATE KEY-----.*?-----END [a-z0-9 ]*PRIVATE KEY-----)",
         "[REDACTED_PRIVATE_KEY]"},
        {R"((?i)(authorization\s*:\s*bearer\s+)[^\s"'`]+)", R"(\1[REDACTED])"},
        {R"((?i)\b(api[_-]?key|token|secret|password|passwd|pwd)\b(\s*[:=]\s*)("[^"]*"|'[^']*'|[^\s,;]+))",
         R"(\1\2[REDACTED])"},
        {R"(\b)" + vendor + R"([A-Za-z0-9_-]{16,}\b)", quotedRewrite(QUORVEL_VENDOR_KEY_PREFIX) + "[REDACTED]"},
        {R"(\b)" + service + R"([A-Za-z0-9_-]{8,}\b)", quotedRewrite(QUORVEL_SERVICE_KEY_PREFIX) + "[REDACTED]"},
    }};
    std::vector<std::pair<std::unique_ptr<RE2>, std::string>> compiled;
    for (const auto& [pattern, rewrite] : text) compiled.emplace_back(std::make_unique<RE2>(pattern), rewrite);
    return compiled;
  }();
  RedactedPrompt result;
  result.text = sanitizeUtf8(prompt);
  for (const auto& [pattern, rewrite] : rules) {
    std::string next = result.text;
    RE2::GlobalReplace(&next, *pattern, rewrite);
    if (next != result.text) {
      result.redacted = true;
      result.text = std::move(next);
    }
  }
  return result;
}

// Prompts are strings of segments, each shaped like what one rule looks for
// (or nearly: every part has variants that break the match) or a stray
// piece. The parts include the characters outside ASCII that RE2 folds to k
// and s, every kind of white space, already-masked text and an invalid byte.
class PromptMaker {
 public:
  std::string make(int fewest = 1, int most = 6) {
    std::string out;
    for (int n = between(fewest, most); n > 0; --n) {
      switch (between(0, 4)) {
        case 0:
          out += pick({"", "", "my", "access_", "x.", "密码", "\"", "9"}) +
                 pick({"password", "PassWord", "passwd", "PWD", "api_key", "API-KEY", "apikey", "Api_Key", "token",
                       "TOKEN", "secret", "pa\u017F\u017Fword", "to\u212Aen", "tokens"}) +
                 pick({"", "", "", "\"", "-x", "_"}) + space() + pick({":", "=", "==", ":=", "：", ""}) + space() +
                 value();
          break;
        case 1:
          out += pick({"", "Proxy-", "x"}) +
                 pick({"Authorization", "authorization", "AUTHORIZATION", "authorisation"}) + space() +
                 pick({":", ":", "="}) + space() + pick({"bearer", "Bearer", "BEARER", "beare"}) +
                 pick({" ", "\t", "  ", "\n", "", "\v"}) + value();
          break;
        case 2:
          out += pick({"", " ", "x", "-", "_", "中"}) + pick({QUORVEL_VENDOR_KEY_PREFIX, QUORVEL_SERVICE_KEY_PREFIX}) +
                 pick({"abcdefg", "abcdefgh", "abcdefghijklmno", "abcdefghijklmnop", "abcdefghijklmnopq-", "a_b-c"}) +
                 pick({"", " ", "-", "中", "x", "\xff"});
          break;
        case 3:
          out += pick({"-----BEGIN ", "-----begin ", "----BEGIN "}) + pick({"", "RSA ", "rsa ", "OPENSSH ", "RSA-2 "}) +
                 pick({"PRIVATE KEY-----", "private \u212Aey-----", "PUBLIC KEY-----"}) + pick({"", "\nMIIB\n", "x"}) +
                 pick({"", "-----END PRIVATE KEY-----", "-----end ec private key-----", "-----END PUBLIC KEY-----"});
          break;
        default:
          out += pick({" ", "\n", "\t", "\f", "\r", "\v", "\u00a0", ",", ";", "\"", "'", "`", "=", ":", "x", "中文",
                       "\xff", "[REDACTED]", "-----"});
      }
    }
    return out;
  }

 private:
  int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random_); }
  std::string pick(std::initializer_list<std::string> options) {
    return *(options.begin() + between(0, static_cast<int>(options.size()) - 1));
  }
  std::string space() { return pick({"", "", " ", "  ", "\t", "\n", "\f", "\r", "\v", " \u00a0"}); }
  std::string value() {
    return pick({"hunter2", "\"a b\"", "'x y'", "\"open", "'open", "\"\"", ",next", ";", "[REDACTED]", "sk-abc",
                 QUORVEL_VENDOR_KEY_PREFIX "abcdefghijklmnopq",
                 "a\xff"
                 "b",
                 "中文", "`tick`", ""});
  }
  std::mt19937 random_{20240611};
};

TEST(RedactEquivalence, SameAsGlobalReplaceOverTheWholeText) {
  PromptMaker maker;
  for (int round = 0; round < 30000; ++round) {
    const std::string prompt = maker.make();
    const RedactedPrompt want = wholeTextRedaction(prompt);
    const RedactedPrompt got = redactByRulesOnly(prompt);
    ASSERT_EQ(got.text, want.text) << "prompt: " << prompt;
    ASSERT_EQ(got.redacted, want.redacted) << "prompt: " << prompt;
  }
}

// Past a number of matches of a rule in one prompt, its matches are found
// part by part (and where the parts do not decide, by the whole expression
// again): long prompts, many matches of every rule.
TEST(RedactEquivalence, ManyMatchesInOnePromptSameAsGlobalReplace) {
  PromptMaker maker;
  for (int round = 0; round < 1000; ++round) {
    const std::string prompt = maker.make(200, 400);
    const RedactedPrompt want = wholeTextRedaction(prompt);
    const RedactedPrompt got = redactByRulesOnly(prompt);
    ASSERT_EQ(got.text, want.text) << "prompt: " << prompt;
    ASSERT_EQ(got.redacted, want.redacted) << "prompt: " << prompt;
  }
}

}  // namespace
