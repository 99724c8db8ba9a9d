#include "capture/secret_detectors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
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

struct Masking {
  std::string in, out;
};

void expectMasking(const std::vector<Masking>& cases) {
  for (const auto& c : cases) EXPECT_EQ(redactPromptSecrets(c.in).text, c.out) << c.in;
}

// A password in a URL is made up where the host is one of the names kept for
// documentation, or a name under one; any other host, however close, is real.
TEST(SecretDetectors, DocumentationHostsAreTheReservedNamesAndTheirsOnly) {
  const std::string before = "postgres://app:Vq8rT2mZ4x@", masked = "postgres://app:[REDACTED]@";
  for (const char* host : {"example.com", "db.example.com", "EXAMPLE.Com", "example.com.", "example.com..",
                           "example.net", "a.b.example.net", "example.org", "x.example", "example", "db.test", "test",
                           "db.invalid", "invalid", "DB.TEST"}) {
    EXPECT_EQ(redactPromptSecrets(before + host + "/orders").text, before + host + "/orders") << host;
  }
  for (const char* host : {"myexample.com", "example.com.evil", "example.co", "examples.com", "example.community",
                           "notexample", "example.local", "contest", "latest", "db-test", "testing", "invalid.host",
                           "xinvalid", "example-com", "db.internal", ""}) {
    EXPECT_EQ(redactPromptSecrets(before + host + "/orders").text, masked + host + "/orders") << host;
  }
}

// What a value that a name points at must not be: the rule at each of its edges,
// through a row that checks it (capital names, `NAME=value`).
TEST(SecretDetectors, PlaceholdersAtTheirEdges) {
  const struct {
    std::string value;
    bool masked;
  } cases[] = {
      // Length: three bytes are too short to tell, four are a value.
      {"ab1", false},
      {"ab1c", true},
      // One character repeated; capitals (a constant's name); a capital, an
      // underscore and capitals or digits; a number, decimal or 0x.
      {"xxxx", false},
      {"xxxy", true},
      {"ABCD", false},
      {"ABCd", true},
      {"AB_1", false},
      {"AB12", true},
      {"aB_1", true},
      {"1234", false},
      {"1234a", true},
      {"0x1F2e", false},
      {"0X00ff", false},
      {"0x1G2e", true},
      {"0xgh", true},
      // A chain of names is code; a chain that is not one is a value.
      {"settings.SECRET_KEY", false},
      {"os.env1", false},
      {"os.1env", true},
      {"os..env", true},
      {"os.env.", true},
      // Brackets anywhere.
      {"ab(cd1", false},
      {"ab)cd1", false},
      {"ab{cd1", false},
      {"ab}cd1", false},
      {"ab[cd1", false},
      {"ab]cd1", false},
      {"ab<cd1", false},
      {"ab>cd1", false},
      // The words documentation writes, in any letter case, the longest included;
      // one letter more is a value.
      {"password", false},
      {"Passwd", false},
      {"secret", false},
      {"token", false},
      {"none", false},
      {"Null", false},
      {"true", false},
      {"False", false},
      {"undefined", false},
      {"changeme", false},
      {"Example", false},
      {"string", false},
      {"redacted", false},
      {"hidden", false},
      {"empty", false},
      {"required", false},
      {"optional", false},
      {"pass", false},
      {"user", false},
      {"username", false},
      {"passwords", true},
      {"undefinedx", true},
      {"nonex", true},
      {"usernames", true},
  };
  for (const auto& c : cases) {
    const std::string in = "export DB_PASSWORD=" + c.value;
    EXPECT_EQ(redactPromptSecrets(in).text, c.masked ? "export DB_PASSWORD=[REDACTED]" : in) << c.value;
  }
  // How variables, templates, files and references begin, each of them; the
  // characters beside them in ASCII begin values.
  for (const char start : std::string("$%<{[(*./\\-@#:&")) {
    const std::string in = std::string("export DB_PASSWORD=") + start + "5cKDCojDdnh90b";
    EXPECT_EQ(redactPromptSecrets(in).text, in) << start;
  }
  for (const char start : std::string("!+=?^_~|0aA")) {
    const std::string in = std::string("export DB_PASSWORD=") + start + "5cKDCojDdnh90b";
    EXPECT_EQ(redactPromptSecrets(in).text, "export DB_PASSWORD=[REDACTED]") << start;
  }
}

// A value that must look generated: letters and digits mixed, at least eight
// characters, at least eight different ones, three bits each or more.
TEST(SecretDetectors, GeneratedValuesAtTheirEdges) {
  const struct {
    std::string value;
    bool masked;
  } cases[] = {
      {"a1b2c3d4", true},    // eight different characters once each: exactly three bits
      {"a1b2c3d", false},    // seven characters
      {"a1b2c3da", false},   // seven different ones
      {"a1b2c3d4a", false},  // eight different ones among nine: under three bits
      {"a1b2c3d4e", true},   // nine different ones
      {"abcdefgh", false},   // no digit
      {"12345678", false},   // no letter
      {"Z1b2c3d4", true},    // a capital at the edge of the letters
      {"a0b9c3d4", true},    // digits at their edges
      {"aaaa1b2c3d4e5f", true},
  };
  for (const auto& c : cases) {
    const std::string in = "client_secret: " + c.value;
    EXPECT_EQ(redactPromptSecrets(in).text, c.masked ? "client_secret: [REDACTED]" : in) << c.value;
  }
}

// Each name, word and flag a row takes, alone in its prompt: the row's
// keywords must let it run, and its expression must take the name. Where
// rows overlap, the value (not generated-looking, a separator only one row
// takes) leaves the row under test the only one that masks it.
TEST(SecretDetectors, EveryNameEachRowTakesIsMasked) {
  std::vector<Masking> cases;
  for (const char* name :
       {"PASSWORD", "PASSWD", "PASSPHRASE", "PWD", "SECRET", "TOKEN", "APIKEY", "API_KEY", "ACCESSKEY", "ACCESS_KEY",
        "PRIVATEKEY", "PRIVATE_KEY", "SECRETKEY", "SECRET_KEY", "CREDENTIAL", "CREDENTIALS"}) {
    const std::string n = std::string("MY_") + name;
    cases.push_back({"export " + n + "=hunter2hunter2", "export " + n + "=[REDACTED]"});
    cases.push_back({"  " + n + ": hunter2hunter2\n", "  " + n + ": [REDACTED]\n"});
  }
  for (const char* name : {"password", "passwd", "passphrase", "pwd", "secret", "token", "api_key", "api-key", "apikey",
                           "access_key", "access-key", "accesskey", "private_key", "private-key", "privatekey",
                           "secret_key", "credential", "credentials"}) {
    const std::string n = std::string("my_") + name;
    cases.push_back({"{\"" + n + "\": \"5cKDCojDdnh90b\"}", "{\"" + n + "\": \"[REDACTED]\"}"});
    if (std::string(name).starts_with("credential")) continue;  // only quoted
    cases.push_back({n + " = EKBREUZetpQpaBiR0HxxTA51L9NWAsdd", n + " = [REDACTED]"});
  }
  for (const char* flag : {"password", "passwd", "pass", "token", "secret", "api-key", "apikey", "access-key",
                           "db-password", "vault-token"}) {
    const std::string f = std::string(" --") + flag;
    cases.push_back({"tool" + f + "=correct-horse-42", "tool" + f + "=[REDACTED]"});
    cases.push_back({"tool" + f + " x66OCL0kboP37W1tbAFBLUOc", "tool" + f + " [REDACTED]"});
  }
  for (const char* flag : {"password", "passwd", "pass"}) {
    cases.push_back({std::string("tool --") + flag + " Sp4ceP4ss", std::string("tool --") + flag + " [REDACTED]"});
  }
  for (const char* name : {"access_token", "refresh_token", "id_token", "auth_token", "token", "api_key", "api-key",
                           "apikey", "client_secret", "secret", "corpsecret", "app_secret", "appsecret", "password",
                           "passwd", "signature", "X-Amz-Signature", "x-amz-security-token", "ACCESS_TOKEN"}) {
    for (const char* separator : {"?", "&", ";"}) {
      const std::string head = std::string("GET /a") + (separator[0] == '?' ? "" : "?x=1") + separator + name + "=";
      cases.push_back({head + "hunter2hunter2", head + "[REDACTED]"});
    }
  }
  for (const char* word : {"api_key", "api-key", "apikey", "token", "secret", "password", "passwd", "pwd", "TOKEN"}) {
    for (const char* separator : {"：", "＝", " ：\t"}) {
      cases.push_back({std::string(word) + separator + "hunter2 请", std::string(word) + separator + "[REDACTED] 请"});
    }
  }
  for (const char* name : {"session_token", "sessiontoken", "session-token", "x-amz-security-token"}) {
    const std::string token(120, 'Q');
    cases.push_back({std::string(name) + "：" + token, std::string(name) + "：[REDACTED]"});
  }
  for (const char* name : {"secret_access_key", "secretaccesskey", "secret-access-key", "SECRET_ACCESS_KEY"}) {
    cases.push_back({std::string("aws_") + name + "=abcdabcdabcdabcdabcdabcdabcdabcdabcdabcd",
                     std::string("aws_") + name + "=[REDACTED]"});
  }
  for (const char* program : {"mysql", "mysqldump", "mysqladmin", "mariadb", "mariadb-dump"}) {
    cases.push_back(
        {std::string(program) + " -u root -p5cKDCojDdnh90b", std::string(program) + " -u root -p[REDACTED]"});
  }
  expectMasking(cases);
}

// The Chinese words for a secret, each with every separator the rows take;
// a word that is none of them masks nothing.
TEST(SecretDetectors, EachChineseWordWithEachSeparator) {
  std::vector<Masking> cases;
  for (const char* word : {"密码", "口令", "令牌", "密钥", "秘钥"}) {
    for (const char* separator : {"是", "为", "是 ", "为\t", "是：", "为 = ", ":", " : ", "=", "：", "＝", "\t＝\t"}) {
      const std::string head = std::string("数据库") + word + separator;
      cases.push_back({head + "hunter2hunter2，帮我写代码", head + "[REDACTED]，帮我写代码"});
    }
    // A number of four digits said as the value; three are too few to tell.
    cases.push_back({std::string(word) + "是 4096，对吗", std::string(word) + "是 [REDACTED]，对吗"});
    cases.push_back({std::string(word) + "是 409，对吗", std::string(word) + "是 409，对吗"});
    // Only a space: the value must look generated.
    cases.push_back({std::string(word) + " x66OCL0kboP37W1tbAFBLUOc 过期了", std::string(word) + " [REDACTED] 过期了"});
    cases.push_back({std::string(word) + " ID 是什么", std::string(word) + " ID 是什么"});
  }
  for (const char* notOne : {"密匙", "钥匙", "密语", "口号", "令箭"}) {
    const std::string in = std::string(notOne) + "是 hunter2hunter2，帮我";
    cases.push_back({in, in});
  }
  expectMasking(cases);
}

// Where a value a name points at ends: at white space (a line end of either
// kind among it), a comma, a semicolon, a quote, or the first byte outside
// ASCII; a quoted value ends its line. Other ASCII stays in the value.
TEST(SecretDetectors, NamedValuesEndAtTheirStopCharactersAndLineEnds) {
  std::vector<Masking> cases;
  for (const std::string stop : {" ", "\t", "\n", "\r\n", "\r", "\f", ",", ";", "\"", "'", "`", "，", "\xC2\xA0"}) {
    cases.push_back({"DB_PASSWORD=5cKDCojDdnh90b" + stop + "rest", "DB_PASSWORD=[REDACTED]" + stop + "rest"});
  }
  for (const char inside : std::string("-./:=!_+@~|?^")) {
    cases.push_back({std::string("DB_PASSWORD=5cKDCoj") + inside + "Ddnh90b next", "DB_PASSWORD=[REDACTED] next"});
  }
  // The YAML form: the value ends its line, whichever line end it has (a
  // value too short to look generated, which only this form masks).
  for (const std::string end : {"", "\n", "\r\n", "  \r\n", "\t\n"}) {
    const std::string next = end.empty() ? "" : "next: 1";
    cases.push_back({"POSTGRES_PASSWORD: hunter2" + end + next, "POSTGRES_PASSWORD: [REDACTED]" + end + next});
  }
  for (const std::string end : {" and more", "\rnext", " # the password"}) {
    const std::string in = "POSTGRES_PASSWORD: hunter2" + end;
    cases.push_back({in, in});
  }
  // Quotes close on the line they open: the detectors take no value there
  // (what the keyword rules do with it is theirs).
  for (const std::string in :
       {"DB_PASSWORD=\"5cKDCojDdnh90b\nnext\"", "DB_PASSWORD='5cKDCojDdnh90b\nnext'",
        "{\"password\": \"5cKDCojDdnh90b\nnext\"}", "密码是“hunter2hunter2\nhunter2”",
        "tool --password=\"5cKDCojDdnh90b\nnext\"", "mysql -u root -p\"5cKDCojDdnh90b\nnext\""}) {
    cases.push_back({in, redactByRulesOnly(in).text});
  }
  cases.push_back({"DB_PASSWORD=\"5cKD Cojd\r\"\nnext", "DB_PASSWORD=\"[REDACTED]\"\nnext"});
  cases.push_back({"密码是“hunter2 hunter2”，好", "密码是“[REDACTED]”，好"});
  cases.push_back({"DB_PASSWORD=\"5cKDCojDdnh90b\"\r\n", "DB_PASSWORD=\"[REDACTED]\"\r\n"});
  expectMasking(cases);
}

// The characters a fixed format takes, at the edges of each range, and the
// ones just outside; each prefix a row knows, and its near misses.
TEST(SecretDetectors, CharacterSetsAndPrefixesAtTheirEdges) {
  std::vector<Masking> cases;
  const auto unchanged = [&](const std::string& in) { cases.push_back({in, in}); };
  // AWS key ids: base32 capitals and digits 2-7 after the prefix.
  const std::string akia = "2TXSLRHBPY2QUZI";
  for (const char c : std::string("AZ27")) cases.push_back({"id AKIA" + akia + c + " x", "id AKIA[REDACTED] x"});
  for (const char c : std::string("0189az")) unchanged("id AKIA" + akia + c + " x");
  for (const char* prefix : {"AKIA", "ASIA", "ABIA", "ACCA", "A3TX", "A3T9"}) {
    cases.push_back({std::string("id ") + prefix + akia + "D x", std::string("id ") + prefix + "[REDACTED] x"});
  }
  for (const char* prefix : {"AKIB", "AKIa", "A3Ta", "BKIA"}) unchanged(std::string("id ") + prefix + akia + "D x");
  // DingTalk's signing secret: lower-case hexadecimal.
  const std::string hex63 = "2ecb4c921c2069f309da3ad026a666c3e8f2d6ab9df2b94709d5d594d99f094";
  for (const char c : std::string("09af")) cases.push_back({"sign SEC" + hex63 + c + " x", "sign SEC[REDACTED] x"});
  for (const char c : std::string("gAF")) unchanged("sign SEC" + hex63 + c + " x");
  // Slack: xox and one of six letters, or xapp.
  const std::string slack = "-456608880085-9525995934977-hib5iDGjTC6La4alyyQSzgrm";
  for (const char* prefix : {"xoxa", "xoxb", "xoxe", "xoxp", "xoxr", "xoxs", "xapp"}) {
    cases.push_back({std::string("t ") + prefix + slack, std::string("t ") + prefix + "-[REDACTED]"});
  }
  for (const char* prefix : {"xoxc", "xoxd", "xoxo", "xoxq", "xoxt", "xoxB", "xap"})
    unchanged(std::string("t ") + prefix + slack);
  // Google API keys: letters, digits, '_' and '-', 35 of them.
  const std::string google = "yAUzDWj6zTq94lqE3YDZW_QEPXBw-b8m09";
  for (const char c : std::string("09AZaz_-")) cases.push_back({"key=AIza" + google + c, "key=AIza[REDACTED]"});
  for (const char c : std::string(".+/")) unchanged("key=AIza" + google + c);
  // Django's generated key takes punctuation; what it never makes ends it.
  const std::string django = "django-insecure-2ke_5a$&xqb!7vc%+!t&b$zyk$#3-4v+s+o((ove(b(u%y%qhk";
  for (const char c : std::string("!@#$%^&*(_=+)-09az")) cases.push_back({django + c, "django-insecure-[REDACTED]"});
  for (const char c : std::string("A.[/~`"))
    cases.push_back({django + c, "django-insecure-[REDACTED]" + std::string(1, c)});
  // An Azure SAS signature: base64 and its escapes.
  const std::string sas = "https://a.blob.core.windows.net/c?sv=1&sig=1UByr8ftz6Pn4uac3KLdwRPFzBNqSt";
  const std::string sasMasked = "https://a.blob.core.windows.net/c?sv=1&sig=[REDACTED]";
  for (const char c : std::string("%+/=09AZaz")) cases.push_back({sas + c + "X", sasMasked});
  for (const char c : std::string("&#-_")) cases.push_back({sas + c + "X", sasMasked + c + "X"});
  // Telegram: a bot id of 6 to 12 digits before the colon.
  const std::string telegram = ":AAhiR0vVTJed3_wdPCrkvh28FgQjDdcaslR/getMe";
  for (const char* id : {"123456", "123456789012", "bot123456"}) {
    cases.push_back({std::string("u ") + id + telegram, std::string("u ") + id + ":[REDACTED]/getMe"});
  }
  for (const char* id : {"12345", "1234567890123", "bot12345"}) unchanged(std::string("u ") + id + telegram);
  expectMasking(cases);
}

// Formats of a bounded length: one short of the least, the least, the most
// and one past it.
TEST(SecretDetectors, LengthsAtTheirBounds) {
  std::string filler;
  std::mt19937 random(20261217);
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  while (filler.size() < 200) filler += alphabet[std::uniform_int_distribution<std::size_t>(0, 61)(random)];
  const struct {
    std::string before, fixed, after;
    std::size_t min, max;  // the secret's length, `fixed` included; max 0: none
    bool lowerCase = false;
  } rows[] = {
      {"id LTAI", "", " next", 12, 20},
      {"id AKID", "", " next", 32, 36},
      {"export HUAWEICLOUD_SDK_AK=", "", " next", 20, 40},
      {"hub hf_", "", " next", 30, 40},
      {"https://api.telegram.org/bot3527600260:", "AA", "/getMe", 34, 35},
      {"DefaultEndpointsProtocol=https;AccountKey=", "", ";x", 20, 0},
      {"id AKLT", "", " next", 32, 0},
      {"post https://hooks.slack.com/services/", "", " next", 20, 0},
      {"charge sk_live_", "", " next", 16, 0},
      {"https://a.blob.core.windows.net/c?sv=1&sig=", "", " next", 16, 0},
      {"https://open.feishu.cn/open-apis/bot/v2/hook/", "", " next", 16, 0},
      {"https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=", "", " next", 16, 0},
      {"key is django-insecure-", "", " next", 32, 0, true},
      {"t glpat-", "", " next", 20, 0},
      {"upload pypi-", "AgEIcHlwaS5vcmc", " next", 66, 0},
      {"-----BEGIN RSA PRIVATE KEY-----\n", "", "\nnext line", 16, 0},
  };
  for (const auto& r : rows) {
    const auto text = [&](std::size_t n) {
      std::string value = filler.substr(0, n - r.fixed.size());
      if (r.lowerCase) std::ranges::transform(value, value.begin(), [](unsigned char c) { return std::tolower(c); });
      return r.before + r.fixed + value + r.after;
    };
    const std::string masked = r.before + "[REDACTED]" + r.after;
    EXPECT_EQ(redactPromptSecrets(text(r.min - 1)).text, text(r.min - 1)) << r.before << " " << r.min - 1;
    EXPECT_EQ(redactPromptSecrets(text(r.min)).text, masked) << r.before << " " << r.min;
    if (r.max == 0) continue;
    EXPECT_EQ(redactPromptSecrets(text(r.max)).text, masked) << r.before << " " << r.max;
    EXPECT_EQ(redactPromptSecrets(text(r.max + 1)).text, text(r.max + 1)) << r.before << " " << r.max + 1;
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
