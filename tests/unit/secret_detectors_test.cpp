#include "capture/secret_detectors.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "../secret_samples.h"
#include "capture/redact.h"

using namespace quorvel;

namespace {

TEST(SecretDetectors, EachRowMasksItsOwnExample) {
  for (const SecretDetector& d : secretDetectors()) {
    const RedactedPrompt r = redactPromptSecrets(d.example);
    EXPECT_EQ(r.text, d.masked) << d.kind;
    EXPECT_TRUE(r.redacted) << d.kind;
    // The row itself does it: the five rules alone leave the example be.
    EXPECT_EQ(redactByRulesOnly(d.example).text, d.example) << d.kind;
  }
}

TEST(SecretDetectors, RealisticSecretsOfEveryKindAreMasked) {
  for (const auto& s : samples::secretSamples()) {
    const RedactedPrompt r = redactPromptSecrets(s.in);
    EXPECT_EQ(r.text, s.out) << s.kind << ", " << s.form;
    EXPECT_TRUE(r.redacted) << s.kind << ", " << s.form;
  }
}

TEST(SecretDetectors, MaskedTextIsAFixedPoint) {
  std::vector<std::string> masked;
  for (const auto& s : samples::secretSamples()) masked.push_back(s.out);
  for (const SecretDetector& d : secretDetectors()) masked.emplace_back(d.masked);
  for (const std::string& text : masked) {
    const RedactedPrompt again = redactPromptSecrets(text);
    EXPECT_EQ(again.text, text);
    EXPECT_FALSE(again.redacted) << text;
  }
}

TEST(SecretDetectors, SecretsInOnePromptAreAllMasked) {
  std::string in, out;
  for (const auto& s : samples::secretSamples()) {
    in += s.in + "\n\n";
    out += s.out + "\n\n";
  }
  EXPECT_EQ(redactPromptSecrets(in).text, out);
}

// Past a number of matches in one prompt, the secret inside each is found
// another way (its parts, one after the other, rather than a capture group):
// every kind must come out the same there too.
TEST(SecretDetectors, ManySecretsOfOneKindAreMaskedAsOne) {
  for (const auto& s : samples::secretSamples()) {
    std::string in, out;
    for (int i = 0; i < 40; ++i) {
      in += s.in + "\n\n";
      out += s.out + "\n\n";
    }
    EXPECT_EQ(redactPromptSecrets(in).text, out) << s.kind << ", " << s.form;
  }
}

// Values after white space, quotes, arrows and flags reach their rows.
TEST(SecretDetectors, ValuesAfterSpacesQuotesAndFlagsAreFound) {
  const std::string spaces(80, ' ');
  std::string generated;  // longer than any real value
  while (generated.size() < 2000) generated += "x66OCL0kboP37W1t";
  const struct {
    std::string in, out;
  } cases[] = {
      {"DB_PASSWORD =\n  '5cKDCojDdnh90b'", "DB_PASSWORD =\n  '[REDACTED]'"},
      {"DB_PASSWORD=" + spaces + "5cKDCojDdnh90b", "DB_PASSWORD=" + spaces + "[REDACTED]"},
      {"DB_PASSWORD=$HOME DB_PASSWORD=5cKDCojDdnh90b", "DB_PASSWORD=$HOME DB_PASSWORD=[REDACTED]"},
      {"{'api_key' => 'x66OCL0kboP37W1tbAFBLUOc'}", "{'api_key' => '[REDACTED]'}"},
      {"aws_secret_access_key => wJalrXUtnFEMI/K7MDENG/bPxRfiCYzQ8xVq3LmT", "aws_secret_access_key => [REDACTED]"},
      {"vault login --token \"x66OCL0kboP37W1tbAFBLUOc\"", "vault login --token \"[REDACTED]\""},
      {"tool --db-password=5cKDCojDdnh90b", "tool --db-password=[REDACTED]"},
      {"GET /a?x=$y&password=5cKDCojDdnh90b", "GET /a?x=$y&password=[REDACTED]"},
      {"redis://:Vq8rT2mZ4x@cache:6379 and https://u:$T@h/ then mysql://u:Vq8rT2mZ4x@db/x",
       "redis://:[REDACTED]@cache:6379 and https://u:$T@h/ then mysql://u:[REDACTED]@db/x"},
      {"-----BEGIN OPENSSH PRIVATE KEY----- \r\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQ\r\n",
       "-----BEGIN OPENSSH PRIVATE KEY----- \r\n[REDACTED]\r\n"},
      {"post to https://hooks.slack.com/workflows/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",
       "post to https://hooks.slack.com/workflows/[REDACTED]"},
      {"db.passphrase = \"x66OCL0kboP37W1t\"\nauthToken=x66OCL0kboP37W1t",
       "db.passphrase = \"[REDACTED]\"\nauthToken=[REDACTED]"},
      {"client_secret: " + generated, "client_secret: [REDACTED]"},
      {"{'Authorization' = 'Token 9f3kQ2xL7wPz0mVb8RtY5cNd'}", "{'Authorization' = 'Token [REDACTED]'}"},
      {"mysql --help\nmysql -u root -p shop -p5cKDCojDdnh90b", "mysql --help\nmysql -u root -p shop -p[REDACTED]"},
      {"GET /f?X-Amz-Date=20261215T000000Z;X-Amz-Signature=9f3kQ2xL7wPz0mVb8RtY5cNd",
       "GET /f?X-Amz-Date=20261215T000000Z;X-Amz-Signature=[REDACTED]"},
      {"t eyJ" + std::string(200, 'e') + ".eyJzdWIiOiI0MiJ9.APdh9qws2ihRDPzJ",
       "t eyJ" + std::string(200, 'e') + ".eyJzdWIiOiI0MiJ9.APdh9qws2ihRDPzJ"},
  };
  for (const auto& c : cases) EXPECT_EQ(redactPromptSecrets(c.in).text, c.out) << c.in;
}

// Fixed lengths are checked in code, not by the expression: one character
// short or over, a value is not the format's.
TEST(SecretDetectors, FormatsOfFixedLengthTakeNoOtherLength) {
  const std::string jwtHead = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiI0MiJ9.";
  const char* const cases[] = {
      "AKIA2TXSLRHBPY2QUZI and AKIA2TXSLRHBPY2QUZIDA",
      "ghp_Nw5E8nXGgcxxECvZWFxoaMZYhwHYj2yhNJ9 and ghp_Nw5E8nXGgcxxECvZWFxoaMZYhwHYj2yhNJ9fg",
      "npm_7BICLTSRkgPWvFzSHaHADmN7ZbhbruN0Yml and npm_7BICLTSRkgPWvFzSHaHADmN7ZbhbruN0YmlRx",
      "key=AIzayAUzDWj6zTq94lqE3YDZW_QEPXBw-b8m09 and key=AIzayAUzDWj6zTq94lqE3YDZW_QEPXBw-b8m09mm",
      "GOCSPX-x-dH8qzuGsepL4glLHNWHedKjhJ and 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L",
      "hub hf_T9R8dpi9Gjwqb8nw39ALTOf6XUquf and hub hf_T9R8dpi9Gjwqb8nw39ALTOf6XUqufA1wxpT9R8dpi9Gj",
      "bot3527600260:AAhiR0vVTJed3_wdPCrkvh28FgQjDdcas/getMe",
      "SG.h9KpUHUMDeFd-j2eYSCHIK.haGUbCq5eOlVezMGBbV2mHJWBtMhv6NovlgzzDVK-a",
      "aws_secret_access_key => 'rztAQpiN0k8s0Rc3VgTg9VaZEoBFUhIiJyqGNSO'",
      "glpat-DO8OBmA7A43U3gzpFaH and sk_live_xkF2MEu7i0C02E9 and AccountKey=1ZaRkeKPPpQqF+K4pGF;",
  };
  for (const char* c : cases) EXPECT_EQ(redactPromptSecrets(c).text, redactByRulesOnly(c).text) << c;
  // A token's segments: the header and the claims at least 11 bytes each,
  // the signature at least 16.
  const std::string signature = "APdh9qws2ihRDPzJ";
  EXPECT_EQ(redactPromptSecrets("t " + jwtHead + signature).text, "t [REDACTED]");
  EXPECT_EQ(redactPromptSecrets("t " + jwtHead + signature.substr(1)).text, "t " + jwtHead + signature.substr(1));
  EXPECT_EQ(redactPromptSecrets("t eyJhbGciOi.eyJzdWIiOiI0MiJ9." + signature).text,
            "t eyJhbGciOi.eyJzdWIiOiI0MiJ9." + signature);
}

// Text that holds no secret, though it looks like some: it must come out
// exactly as the five rules alone leave it.
TEST(SecretDetectors, OrdinaryTextIsLeftAsTheRulesLeaveIt) {
  const char* const cases[] = {
      // Edge cases of the keyword rules.
      "access_token=abc mytoken=abc tokens=abc",
      "token：abc password：$DB_PW",
      "-----BEGIN PRIVATE KEY-----\nMIIB\n",
      "-----BEGIN RSA PRIVATE KEY-----",
      "-----BEGIN PUBLIC KEY-----\nMIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAu1SU1LfVLPHCozMxH2Mo\n-----END PUBLIC "
      "KEY-----",
      // Names and placeholders in code, documentation and templates.
      "self.password = password\ndb_password = os.environ[\"DB_PASSWORD\"]\nclient_secret = settings.CLIENT_SECRET",
      "DB_PASSWORD=$DB_PASSWORD\nAPI_TOKEN=${API_TOKEN}\nGITHUB_TOKEN=<your token>\nSECRET_KEY=changeme",
      "export PWD=/home/lin/src\nPGPASSWORD=\"$(cat ~/.pgpass)\"",
      R"({"password": "", "token": null, "api_key": "<API_KEY>", "secret": "${SECRET}"})",
      "max_tokens: 4096\ntoken_type: bearer\nnext_token = lexer.next()\nsecret_name: prod-db-credentials",
      "--password PASSWORD  use this password\n--token=$GITHUB_TOKEN\n--password-file ~/.pw",
      "mysql -u root -p shop\nmysql --port 3306 -h db",
      "postgres://user:{password}@localhost/db and https://user:$TOKEN@host/x and git@github.com:acme/shop.git",
      "https://docs.acme.io/search?q=token&page=2 mailto:lin@example.com http://[::1]:8080/a@b",
      "Authorization: Basic <credentials>\nWWW-Authenticate: Basic realm=\"api\"",
      // Identifiers and encodings that carry no secret.
      "commit 3f2a9c1e8b7d6a5f4e3d2c1b0a9f8e7d6c5b4a39 and 9b1c2d3 merged",
      "request 550e8400-e29b-41d4-a716-446655440000 failed; trace 4bf92f3577b34da6a3ce929d0e0e4736",
      "![chart](data:image/"
      "png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==)",
      "eyJhIjoxfQ.eyJiIjoyfQ.c2lnbmF0dXJlLWxvb2tpbmctdGV4dA is not a token: its header names no algorithm",
      "请帮我检查这段代码：密码不要写死在配置里，令牌从环境变量读取。",
      "## Setup\n\n1. Copy `.env.example` to `.env`\n2. Set `DB_PASSWORD` and `SECRET_KEY`\n\n| name | value "
      "|\n|---|---|\n| token | see vault |",
      "2026-12-15T10:02:11Z INFO auth: token refreshed for user=42 expires_in=3600",
      // An "auth" member that is not base64 of user:password.
      R"({"auth": "b2F1dGgy", "mode": "none"})",
      "密钥 SHA1 指纹，密码长度 8 位，令牌：见 vault",
      // Command lines without a password in them: curl and mysql ask for
      // it, --password-stdin reads it, -p elsewhere is a port.
      "curl -u admin https://ci.internal/api\ncurl -u 'admin:' https://ci.internal\ncurl -u \"$CI_USER:$CI_PASS\" "
      "https://ci.internal\ncurl --upload-file a.txt https://x.internal/",
      "mysql -p\nmysql -u root -p -h db shop\nmysql -P 3306 -p\nmysqldump -u root -p$MYSQL_PWD shop",
      "redis-cli -a\nredis-cli --askpass -h db\nredis-cli -a \"$REDIS_PASSWORD\" ping",
      "docker login -u ci --password-stdin harbor.internal\ndocker login -u ci && docker run -p 8080:80 nginx\n"
      "docker run -p 5432:5432 postgres",
      // Names in prose and placeholders after the new names.
      "密码长度 8 位，密钥ID 和密码SHA256哈希，密钥AES-256，密码2024年更新，密码MD5，口令abc",
      "first pass: tokenize the input\npass: true\nbypass: proxy.internal\npass: ${FTP_PASS}\nsecond pass: 2 of 3",
      "appsecret is required\nthe App Secret field\nappsecret <your-app-secret>\napp_secret: ${APP_SECRET}",
      "PuTTY-User-Key-File-3 is PuTTY's format; puttygen converts it\nPrivate-Lines: 14",
  };
  for (const char* c : cases) {
    const RedactedPrompt rules = redactByRulesOnly(c);
    const RedactedPrompt all = redactPromptSecrets(c);
    EXPECT_EQ(all.text, rules.text) << c;
    EXPECT_EQ(all.redacted, rules.redacted) << c;
  }
}

// Masking moves the keywords it found along with the text it rewrites; that
// holds only if no keyword can begin or end inside a marker.
TEST(SecretDetectors, NoKeywordCanFormInAMarker) {
  for (const SecretDetector& d : secretDetectors()) {
    for (std::size_t at = 0; at < d.keywords.size();) {
      std::size_t end = d.keywords.find(' ', at);
      if (end == std::string_view::npos) end = d.keywords.size();
      std::string keyword(d.keywords.substr(at, end - at)), marker = "[REDACTED]";
      at = end + 1;
      EXPECT_EQ(keyword.find_first_of("[]"), std::string::npos) << d.kind << ": " << keyword;
      if (d.keywordsFoldCase) {
        for (std::string* s : {&keyword, &marker}) {
          for (char& c : *s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
      }
      EXPECT_EQ(marker.find(keyword), std::string::npos) << d.kind << ": " << keyword;
    }
  }
}

TEST(SecretDetectors, EveryRowFitsThePrefiltersSetOfRows) {
  EXPECT_LE(secretDetectors().size() + 5, 64u);  // five rules, then the rows: one bit each
}

TEST(SecretDetectors, RowsMatchingWithoutCaseLookForTheirKeywordsWithoutCase) {
  for (const SecretDetector& d : secretDetectors()) {
    const bool foldsCase = (std::string(d.before) + std::string(d.secret)).find("(?i") != std::string::npos;
    EXPECT_TRUE(!foldsCase || d.keywordsFoldCase) << d.kind;
  }
}

// Far from its separator, or far longer than any real one, a secret is
// still masked: nothing looks only a fixed distance past a name.
TEST(SecretDetectors, AlignedNamesAndLongUrlPasswordsAreMasked) {
  const std::string spaces(40, ' '), tabs(30, '\t'), password(2000, 'q');
  const struct {
    std::string in, out;
  } cases[] = {
      {"export DB_PASSWORD" + spaces + "= 5cKDCojDdnh90b", "export DB_PASSWORD" + spaces + "= [REDACTED]"},
      {"POSTGRES_PASSWORD" + tabs + ": 5cKDCojDdnh90b\n", "POSTGRES_PASSWORD" + tabs + ": [REDACTED]\n"},
      {"{\"password\"" + spaces + ": \"5cKDCojDdnh90b\"}", "{\"password\"" + spaces + ": \"[REDACTED]\"}"},
      {"client_secret" + tabs + "= EKBREUZetpQpaBiR0HxxTA51L9NWAsdd", "client_secret" + tabs + "= [REDACTED]"},
      {"postgres://app:a1" + password + "@db.internal/orders", "postgres://app:[REDACTED]@db.internal/orders"},
  };
  for (const auto& c : cases) EXPECT_EQ(redactPromptSecrets(c.in).text, c.out) << c.in;
}

TEST(SecretDetectors, LongSecretsAreMaskedWhole) {
  // Far longer than any real one; masked whole, and in linear time (RE2
  // capture groups over the match would take seconds here).
  const std::string value(1 << 20, 'x');
  const struct {
    std::string in, out;
  } cases[] = {
      {"DB_PASSWORD=a1" + value + " next", "DB_PASSWORD=[REDACTED] next"},
      {"{\"password\": \"a1" + value + "\"}", "{\"password\": \"[REDACTED]\"}"},
      {"glpat-" + value + " next", "glpat-[REDACTED] next"},
      // The keyword rules too, past the size where RE2's groups are used.
      {"password=\"" + value + "\" next", "password=[REDACTED] next"},
      {"Authorization: Bearer " + value + " next", "Authorization: Bearer [REDACTED] next"},
      {"-----BEGIN PGP PRIVATE KEY BLOCK-----\n" + value + "\n-----END PGP PRIVATE KEY BLOCK-----",
       "-----BEGIN PGP PRIVATE KEY BLOCK-----\n[REDACTED]\n-----END PGP PRIVATE KEY BLOCK-----"},
  };
  for (const auto& c : cases) EXPECT_EQ(redactPromptSecrets(c.in).text, c.out) << c.out;
}

}  // namespace
