// Secrets in prompts, through the hook as Codex runs it: what the service
// receives is masked.
#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "../secret_samples.h"
#include "service_fixture.h"

using namespace quorvel::e2e;
using nlohmann::json;

namespace {

class CaptureSecretsTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    alice.vars()["QUORVEL_API_KEY"] = service->issueApiKey(kAlice.email);
  }

  // Runs the hook on one prompt; returns the upload the service received.
  json upload(const std::string& prompt) {
    RunOptions options;
    options.stdinText = json{{"hook_event_name", "UserPromptSubmit"}, {"session_id", "s"}, {"prompt", prompt}}.dump();
    options.env = {{"QUORVEL_CAPTURE_ACTIVE", "1"}};
    const std::size_t before = service->prompts().size();
    const auto r = alice.run({"capture-hook", "codex"}, options);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out + r.err, "");
    // A slow upload finishes in a detached process after the hook ends.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (service->prompts().size() == before && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto prompts = service->prompts();
    if (prompts.size() != before + 1) {
      ADD_FAILURE() << "the service received " << prompts.size() - before << " prompts";
      return json::object();
    }
    return json::parse(prompts.back().body);
  }
};

TEST_F(CaptureSecretsTest, EveryKindOfSecretIsMaskedBeforeUpload) {
  std::string in, out;
  for (const auto& s : quorvel::samples::secretSamples()) {
    in += "\n\n" + s.in;
    out += "\n\n" + s.out;
  }
  const json got = upload(in);
  // The hook trims the prompt.
  EXPECT_EQ(got.value("prompt", ""), out.substr(2));
  EXPECT_EQ(got.value("redacted", false), true);
}

// One hook run per prompt: each Chinese form, each kind of the Chinese
// clouds and team chat tools, and the common forms that were missed.
TEST_F(CaptureSecretsTest, ChineseFormsAndNewKindsAreMaskedOneByOne) {
  const std::set<std::string> kinds = {"chinese",     "alibaba cloud",  "tencent cloud", "huawei cloud",
                                       "baidu cloud", "volcano engine", "dingtalk",      "feishu",
                                       "lark",        "wecom",          "registry auth"};
  const std::set<std::string> forms = {"--password then a space", "SECRET_KEY= with punctuation",
                                       "in a sentence, 34 characters", "value before a full-width comma"};
  std::size_t count = 0;
  for (const auto& s : quorvel::samples::secretSamples()) {
    if (kinds.count(s.kind) == 0 && forms.count(s.form) == 0) continue;
    ++count;
    const json got = upload(s.in);
    EXPECT_EQ(got.value("prompt", ""), s.out) << s.kind << ", " << s.form;
    EXPECT_EQ(got.value("redacted", false), true) << s.kind << ", " << s.form;
  }
  EXPECT_GE(count, 25u);
}

// A name far from its separator and a URL password far longer than usual.
TEST_F(CaptureSecretsTest, AlignedNamesAndLongUrlPasswordsAreMasked) {
  const std::string spaces(40, ' '), password(1500, 'q');
  const json got = upload("export DB_PASSWORD" + spaces + "= 5cKDCojDdnh90b\nDATABASE_URL=postgres://app:a1" +
                          password + "@db.internal/orders");
  EXPECT_EQ(got.value("prompt", ""),
            "export DB_PASSWORD" + spaces + "= [REDACTED]\nDATABASE_URL=postgres://app:[REDACTED]@db.internal/orders");
}

TEST_F(CaptureSecretsTest, KeywordRulesAndOrdinaryTextAreAsBefore) {
  const struct {
    const char* name;
    std::string in, out;
    bool redacted;
  } cases[] = {
      {"the five rules",
       "deploy with password=hunter2 and Authorization: Bearer abc.def\n"
       "-----BEGIN RSA PRIVATE KEY-----\nMIIBOgIBAAJBAK\n-----END RSA PRIVATE KEY-----\n"
       "keys: sk-abcdefghijklmnopqrst and qvk_abcd1234",
       "deploy with password=[REDACTED] and Authorization: Bearer [REDACTED]\n[REDACTED_PRIVATE_KEY]\n"
       "keys: sk-[REDACTED] and qvk_[REDACTED]",
       true},
      {"what the rules leave alone",
       "access_token=abc token：abc mytoken=abc tokens=abc\n-----BEGIN PRIVATE KEY-----\nMIIB",
       "access_token=abc token：abc mytoken=abc tokens=abc\n-----BEGIN PRIVATE KEY-----\nMIIB", false},
      {"an ordinary prompt",
       "请帮我看看为什么 CI 失败：\n```\n$ git push origin main\nerror: failed to push some refs to "
       "'git@github.com:acme/shop.git'\n```\nThe token parser in src/lexer.cpp returns next_token = lexer.next() and "
       "max_tokens: 4096; commit 3f2a9c1e8b7d6a5f4e3d2c1b0a9f8e7d6c5b4a39.",
       "请帮我看看为什么 CI 失败：\n```\n$ git push origin main\nerror: failed to push some refs to "
       "'git@github.com:acme/shop.git'\n```\nThe token parser in src/lexer.cpp returns next_token = lexer.next() and "
       "max_tokens: 4096; commit 3f2a9c1e8b7d6a5f4e3d2c1b0a9f8e7d6c5b4a39.",
       false},
  };
  for (const auto& c : cases) {
    const json got = upload(c.in);
    EXPECT_EQ(got.value("prompt", ""), c.out) << c.name;
    EXPECT_EQ(got.value("redacted", false), c.redacted) << c.name;
  }
}

}  // namespace
