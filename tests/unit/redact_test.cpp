#include "capture/redact.h"

#include <gtest/gtest.h>

#include <string>

using namespace quorvel;

namespace {

struct Case {
  const char* name;
  std::string in;
  std::string out;
  bool redacted;
};

const Case kCases[] = {
    {"empty", "", "", false},
    {"nothing to mask", "refactor the parser, keep the token list small",
     "refactor the parser, keep the token list small", false},
    {"the brief's example", "deploy with password=hunter2 and Authorization: Bearer abc.def",
     "deploy with password=[REDACTED] and Authorization: Bearer [REDACTED]", true},

    // Private-key blocks.
    {"key block between lines",
     "before\n-----BEGIN RSA PRIVATE KEY-----\nMIIBOgIBAAJBAK\nq1w==\n-----END RSA PRIVATE KEY-----\nafter",
     "before\n[REDACTED_PRIVATE_KEY]\nafter", true},
    {"two key blocks",
     "a -----BEGIN PRIVATE KEY-----x-----END PRIVATE KEY----- b -----BEGIN EC PRIVATE KEY-----\ny\n-----END EC PRIVATE "
     "KEY----- c",
     "a [REDACTED_PRIVATE_KEY] b [REDACTED_PRIVATE_KEY] c", true},
    {"labels in any case, need not agree", "-----begin openssh private key-----\nz\n-----END RSA PRIVATE KEY-----",
     "[REDACTED_PRIVATE_KEY]", true},
    {"unterminated block left alone", "-----BEGIN PRIVATE KEY-----\nMIIB\n", "-----BEGIN PRIVATE KEY-----\nMIIB\n",
     false},
    {"public key is not a secret", "-----BEGIN PUBLIC KEY-----x-----END PUBLIC KEY-----",
     "-----BEGIN PUBLIC KEY-----x-----END PUBLIC KEY-----", false},
    {"label of other characters", "-----BEGIN RSA-2 PRIVATE KEY-----x-----END PRIVATE KEY-----",
     "-----BEGIN RSA-2 PRIVATE KEY-----x-----END PRIVATE KEY-----", false},

    // Bearer headers.
    {"header case kept", "AUTHORIZATION:bearer\tabc.def-ghi", "AUTHORIZATION:bearer\t[REDACTED]", true},
    {"proxy header too", "Proxy-Authorization: Bearer xyz", "Proxy-Authorization: Bearer [REDACTED]", true},
    {"credential ends at a quote", "curl -H \"Authorization: Bearer abc123\" https://x",
     "curl -H \"Authorization: Bearer [REDACTED]\" https://x", true},
    {"no space after bearer", "Authorization: Bearerabc", "Authorization: Bearerabc", false},

    // Keyword assignments.
    {"keyword in capitals kept", "PASSWORD=hunter2", "PASSWORD=[REDACTED]", true},
    {"bare value stops at comma", "api_key: abc, next", "api_key: [REDACTED], next", true},
    {"bare value stops at semicolon", "apikey=1;pwd=2", "apikey=[REDACTED];pwd=[REDACTED]", true},
    {"double-quoted value with spaces", "secret = \"a b c\" tail", "secret = [REDACTED] tail", true},
    {"single-quoted value with spaces", "Api-Key='x y'", "Api-Key=[REDACTED]", true},
    {"quoted value spanning lines", "token=\"a\nb\" tail", "token=[REDACTED] tail", true},
    {"empty quoted value", "passwd=\"\"", "passwd=[REDACTED]", true},
    {"already masked", "password=[REDACTED] and Authorization: Bearer [REDACTED]",
     "password=[REDACTED] and Authorization: Bearer [REDACTED]", false},
    {"part of a longer word", "access_token=abc mytoken=abc tokens=abc", "access_token=abc mytoken=abc tokens=abc",
     false},
    // (The detectors mask a value after a full-width separator; these two are
    // a placeholder and too short for them.)
    {"full-width colon and equals", "password：$DB_PW token＝abc", "password：$DB_PW token＝abc", false},
    {"Chinese before the keyword", "密码password=hunter2", "密码password=[REDACTED]", true},
    {"form feed is white space", "pwd\f:\fx y", "pwd\f:\f[REDACTED] y", true},
    {"vertical tab is not", "pwd\v=x Authorization: Bearer\vabc", "pwd\v=x Authorization: Bearer\vabc", false},
    {"no-break space is not", "pwd\u00a0=x", "pwd\u00a0=x", false},
    {"value holding a vendor key masked whole", "token=sk-abcdefghijklmnopqrst", "token=[REDACTED]", true},

    // Vendor and service keys.
    {"vendor key", "use sk-proj-abcdefghijklmnop1234 now", "use sk-[REDACTED] now", true},
    {"vendor key, exactly 16", "sk-abcdefghijklmnop", "sk-[REDACTED]", true},
    {"vendor key, 15 is too short", "sk-abcdefghijklmno", "sk-abcdefghijklmno", false},
    {"trailing hyphen stays", "sk-abcdefghijklmnopqr- next", "sk-[REDACTED]- next", true},
    {"trailing Chinese stays", "sk-abcdefghijklmnopqr中文", "sk-[REDACTED]中文", true},
    {"vendor prefix is case-sensitive", "SK-abcdefghijklmnopqr", "SK-abcdefghijklmnopqr", false},
    {"vendor key inside a word", "xsk-abcdefghijklmnopqr", "xsk-abcdefghijklmnopqr", false},
    {"service key", "(qvk_abcd1234)", "(qvk_[REDACTED])", true},
    {"service key, 7 is too short", "qvk_abc1234", "qvk_abc1234", false},
    {"service prefix is case-sensitive", "QVK_abcd12345678", "QVK_abcd12345678", false},

    // A stray byte inside a secret must not end the match early.
    {"invalid UTF-8 inside a value",
     "password=ab\xff"
     "cd rest",
     "password=[REDACTED] rest", true},
};

TEST(Redact, Rules) {
  for (const Case& c : kCases) {
    const RedactedPrompt r = redactPromptSecrets(c.in);
    EXPECT_EQ(r.text, c.out) << c.name;
    EXPECT_EQ(r.redacted, c.redacted) << c.name;
  }
}

TEST(Redact, MaskedTextIsAFixedPoint) {
  for (const Case& c : kCases) {
    const RedactedPrompt again = redactPromptSecrets(c.out);
    EXPECT_EQ(again.text, c.out) << c.name;
    EXPECT_FALSE(again.redacted) << c.name;
  }
}

}  // namespace
