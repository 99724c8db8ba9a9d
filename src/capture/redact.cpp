#include "capture/redact.h"

#include <array>
#include <memory>

#include <re2/re2.h>

#include "base/text.h"

namespace quorvel {

namespace {

struct Rule {
  std::unique_ptr<RE2> pattern;
  std::string rewrite;  // RE2 rewrite syntax: \1, \2, and \\ for a backslash
};

std::string literalRewrite(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::unique_ptr<RE2> compile(const std::string& pattern) {
  RE2::Options options;
  options.set_log_errors(false);
  return std::make_unique<RE2>(pattern, options);
}

// The order matters: a bearer credential or a key that stands as the value of
// an assignment is masked whole by the earlier rule, before the prefix rules
// could keep the prefix visible.
//
// RE2 already has the conventions these rules are written for: leftmost-first
// alternation, \s as exactly tab, LF, FF, CR and space (no vertical tab), an
// ASCII \b, and negated classes that match a line feed.
const std::array<Rule, 5>& rules() {
  static const std::array<Rule, 5> compiled = [] {
    const std::string vendor = RE2::QuoteMeta(QUORVEL_VENDOR_KEY_PREFIX);
    const std::string service = RE2::QuoteMeta(QUORVEL_SERVICE_KEY_PREFIX);
    return std::array<Rule, 5>{
        Rule{compile(R"((?is)-----BEGIN [a-z0-9 ]*PRIVATE KEY-----.*?-----END [a-z0-9 ]*PRIVATE KEY-----)"),
             "[REDACTED_PRIVATE_KEY]"},
        Rule{compile(R"((?i)(authorization\s*:\s*bearer\s+)[^\s"'`]+)"), R"(\1[REDACTED])"},
        Rule{compile(R"((?i)\b(api[_-]?key|token|secret|password|passwd|pwd)\b(\s*[:=]\s*)("[^"]*"|'[^']*'|[^\s,;]+))"),
             R"(\1\2[REDACTED])"},
        Rule{compile(R"(\b)" + vendor + R"([A-Za-z0-9_-]{16,}\b)"),
             literalRewrite(QUORVEL_VENDOR_KEY_PREFIX) + "[REDACTED]"},
        Rule{compile(R"(\b)" + service + R"([A-Za-z0-9_-]{8,}\b)"),
             literalRewrite(QUORVEL_SERVICE_KEY_PREFIX) + "[REDACTED]"},
    };
  }();
  return compiled;
}

}  // namespace

RedactedPrompt redactPromptSecrets(std::string_view prompt) {
  RedactedPrompt result;
  // RE2 matches no character class against an invalid UTF-8 byte, so a stray
  // byte inside a secret would end the match there and leave the rest of the
  // secret readable. Every such byte is written out as U+FFFD anyway.
  result.text = isValidUtf8(prompt) ? std::string(prompt) : sanitizeUtf8(prompt);
  if (result.text.empty()) return result;
  for (const Rule& rule : rules()) {
    std::string next = result.text;
    RE2::GlobalReplace(&next, *rule.pattern, rule.rewrite);
    if (next != result.text) {
      result.redacted = true;
      result.text = std::move(next);
    }
  }
  return result;
}

}  // namespace quorvel
