// Signing in, keys and the local identity, through the binary.
#include "api/account_calls.h"
#include "service_fixture.h"

using namespace quorvel::e2e;

namespace {

std::string savedKey(const std::string& config) {
  const auto pos = config.find("\"api_key\": \"");
  if (pos == std::string::npos) return "";
  const auto start = pos + 12;
  return config.substr(start, config.find('"', start) - start);
}

}  // namespace

TEST_F(ServiceTest, PasswordLoginSavesANewKey) {
  const auto r = alice.run({"login", "--email", " alice@example.com ", "--password", "alice-pass"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string config = readFile(configPath(alice));
  const std::string key = savedKey(config);
  ASSERT_TRUE(key.starts_with("qvk_")) << config;
  EXPECT_EQ(config, "{\n  \"base_url\": \"" + service->baseURL() + "\",\n  \"api_key\": \"" + key +
                        "\",\n  \"user_email\": \"alice@example.com\"\n}\n");
  EXPECT_EQ(fileMode(configPath(alice)), 0600u);
  EXPECT_EQ(fileMode(alice.home() + "/.quorvel"), 0700u);
  EXPECT_EQ(r.out, "已登录：Alice <alice@example.com>\n已创建并保存本机访问令牌：" + configPath(alice) +
                       "\nGit HTTP 认证请使用邮箱作为用户名，API Key 作为密码。\n");
  EXPECT_EQ(r.out.find(key), std::string::npos);
  // The wire: password before username, then a key created with the session.
  const auto logins = service->requestsTo("POST", "/api/auth/login");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].body, R"({"password":"alice-pass","username":"alice@example.com"})");
  EXPECT_FALSE(logins[0].header("authorization").has_value());
  const auto keys = service->requestsTo("POST", "/api/api-keys");
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].body, R"({"expires_in_days":0,"name":"quorvel-cli","scopes":["api","repo:read","repo:write"]})");

  const auto who = alice.run({"whoami"});
  EXPECT_EQ(who.exitCode, 0) << who.err;
  EXPECT_EQ(who.out, "Alice <alice@example.com> (u1)\n");
  const auto show = alice.run({"key", "show"});
  EXPECT_EQ(show.out, "配置文件: " + configPath(alice) + "\nBase URL: " + service->baseURL() + "\nAPI Key: " +
                          key.substr(0, 8) + "..." + key.substr(key.size() - 4) + "\nAccount: alice@example.com\n");
}

TEST_F(ServiceTest, PromptsReadPipedLinesAndRejectionsSaveNothing) {
  // E-mail and password from standard input, one line each.
  auto r = alice.run({"login", "--scopes", " api, ,repo:read,", "--expires-in-days", "0x1e"},
                     "alice@example.com\nalice-pass\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Quorvel 邮箱: Quorvel 密码: 已登录：Alice <alice@example.com>\n")) << r.out;
  EXPECT_EQ(service->requestsTo("POST", "/api/api-keys").back().body,
            R"({"expires_in_days":30,"name":"quorvel-cli","scopes":["api","repo:read"]})");

  // End of input after the e-mail: the password is empty.
  r = bob.run({"login"}, "bob@example.com");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "quorvel: email and password are required\n");

  r = bob.run({"login", "--email", "bob@example.com", "--password", "wrong"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.starts_with("quorvel: ") && r.err.find("(http=401 code=") != std::string::npos) << r.err;
  EXPECT_FALSE(exists(configPath(bob)));
}

TEST_F(ServiceTest, OneTimeCodeLogin) {
  auto r = bob.run({"login", "--otp", "--email", "bob@example.com"}, "246810\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("验证码已发送，请查看邮箱。\nQuorvel 验证码: 已登录：Bob <bob@example.com>\n"))
      << r.out;
  EXPECT_EQ(service->requestsTo("POST", "/api/auth/otp/send").at(0).body, R"({"email":"bob@example.com"})");
  EXPECT_EQ(service->requestsTo("POST", "/api/auth/otp-login").at(0).body,
            R"({"email":"bob@example.com","otp_code":"246810"})");

  // A code from the environment skips the e-mail (the code is asked for
  // beforehand, as another device would have done).
  quorvel::apiClient direct(service->baseURL(), "");
  ASSERT_TRUE(quorvel::sendLoginOTP(direct, "bob@example.com"));
  service->clearRequests();
  RunOptions withCode;
  withCode.env = {{"QUORVEL_OTP_CODE", "246810"}, {"QUORVEL_EMAIL", "bob@example.com"}};
  r = bob.run({"login", "--otp"}, withCode);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(service->requestsTo("POST", "/api/auth/otp/send").empty());

  r = bob.run({"login", "--otp"}, std::string(""));
  EXPECT_EQ(r.err, "quorvel: email is required\n");
  EXPECT_TRUE(service->requestsTo("POST", "/api/auth/otp/send").empty());
}

TEST_F(ServiceTest, LoginFallsBackForAMissingAccount) {
  // A login reply without the account: the account is fetched with the new key,
  // and without an e-mail there the typed one is kept.
  quorvel::sandbox::ProgrammedReply reply;
  reply.body = R"({"code":0,"data":{"token":"session-x"}})";
  service->program("POST", "/api/auth/login", reply);
  quorvel::sandbox::ProgrammedReply key;
  key.body =
      R"({"code":0,"data":{"name":"quorvel-cli","token":"qvk_programmedkey123","created_at":"2026-12-15T02:47:28.5+08:00"}})";
  service->program("POST", "/api/api-keys", key);
  quorvel::sandbox::ProgrammedReply me;
  me.body = R"({"code":0,"data":{"id":"u9","user_nickname":""}})";
  service->program("GET", "/api/user/me", me);
  const auto r = alice.run({"login", "--email", "typed@example.com", "--password", "x"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("已登录：typed@example.com <typed@example.com>\n")) << r.out;
  EXPECT_EQ(service->requestsTo("GET", "/api/user/me").at(0).header("authorization"), "Bearer qvk_programmedkey123");
  EXPECT_NE(readFile(configPath(alice)).find("\"user_email\": \"typed@example.com\""), std::string::npos);

  // A key reply with a time stamp that is not RFC 3339 is undecodable.
  key.body = R"({"code":0,"data":{"token":"qvk_x","created_at":""}})";
  service->program("POST", "/api/api-keys", key);
  const auto bad = alice.run({"login", "--email", "a@b", "--password", "x"});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_TRUE(bad.err.starts_with("quorvel: failed to parse response data: ")) << bad.err;
}

TEST_F(ServiceTest, KeyCreateChoosesItsCredential) {
  const std::string envKey = service->issueApiKey(kAlice.email);
  // The environment's key wins over e-mail and password: no login request.
  RunOptions options;
  options.env = {{"QUORVEL_API_KEY", envKey}};
  auto r = alice.run({"key", "create", "--email", "x@y", "--password", "p", "--save=false"}, options);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(service->requestsTo("POST", "/api/auth/login").empty());
  EXPECT_EQ(service->requestsTo("POST", "/api/api-keys").at(0).header("authorization"), "Bearer " + envKey);
  const std::string printed =
      r.out.substr(r.out.find("Token: ") + 7, r.out.find('\n', r.out.find("Token: ")) - r.out.find("Token: ") - 7);
  EXPECT_EQ(r.out, "API Key 已创建：local-agent\nToken: " + printed + "\n请妥善保存；服务端不会再次返回完整 token。\n");
  EXPECT_FALSE(exists(configPath(alice)));

  // E-mail alone is not enough, and the saved key is not used then.
  loginAs(alice, kAlice);
  r = alice.run({"key", "create", "--email", "alice@example.com"});
  EXPECT_EQ(r.err, "quorvel: provide --jwt, --api-key, --email/--password, or run quorvel login\n");
  // Nothing given: the saved key creates the next one, which replaces it.
  const std::string before = readFile(configPath(alice));
  r = alice.run({"key", "create", "--name", "laptop"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(readFile(configPath(alice)), before);
  EXPECT_TRUE(r.out.ends_with("已保存到本机配置：" + configPath(alice) + "\n")) << r.out;
  // Password login as the last resort.
  r = bob.run({"key", "create", "--email", "bob@example.com", "--password", "bob-pass"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(readFile(configPath(bob)).find("bob@example.com"), std::string::npos);
}

// Another account's key in the environment or on the command line acts as
// that account: every command that acts says so, naming both, once.
TEST_F(ServiceTest, AnotherAccountsKeyIsNamed) {
  loginAs(alice, kAlice);
  const std::string dir = makeDocs(alice, "handbook");
  ASSERT_EQ(alice.run({"publish", dir}).exitCode, 0);
  const std::string bobKey = service->issueApiKey(kBob.email);
  const std::string fromEnv =
      "quorvel: 注意：环境变量 QUORVEL_API_KEY 的 API key 属于 bob@example.com，不是已保存的账号 alice@example.com；"
      "本次以 bob@example.com 的身份操作\n";
  RunOptions asBob;
  asBob.env = {{"QUORVEL_API_KEY", bobKey}};
  asBob.cwd = dir;
  writeFile(dir + "/guide.md", "# Guide\n\nBob's turn.\n");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"list"}, {"update", "--skip-fragments"}, {"pull"}, {"rename", "handbook", "--name", "手册"}}) {
    // (Bob may not write Alice's library: what matters is that he is told first.)
    const auto r = alice.run(args, asBob);
    EXPECT_TRUE(r.err.starts_with(fromEnv)) << args[0] << ": " << r.err;
    EXPECT_EQ(r.err.find("注意", fromEnv.size()), std::string::npos) << r.err;
  }
  auto r = alice.run({"list", "--api-key", bobKey});
  EXPECT_EQ(r.err,
            "quorvel: 注意：--api-key 的 API key 属于 bob@example.com，不是已保存的账号 alice@example.com；本次以 "
            "bob@example.com 的身份操作\n");
  // The saved account's own key, however it is given, says nothing.
  RunOptions asAlice;
  asAlice.env = {{"QUORVEL_API_KEY", service->issueApiKey(kAlice.email)}};
  r = alice.run({"list"}, asAlice);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(alice.run({"list"}).err, "");

  // With no service address saved or given, key set says which one it uses.
  ASSERT_EQ(alice.run({"key", "clear"}).exitCode, 0);
  RunOptions builtIn;
  builtIn.unset = {"QUORVEL_GIT_BASE_URL", "QUORVEL_BASE_URL"};
  r = alice.run({"key", "set", "--skip-verify", "qvk_1234567890abcdef"}, builtIn);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.err.starts_with("quorvel: 使用内置服务地址 http")) << r.err;
  EXPECT_TRUE(r.err.ends_with("（其他服务请用 --base-url 指定）\n")) << r.err;
  r = alice.run({"key", "set", "--skip-verify", "--base-url", service->baseURL(), "qvk_1234567890abcdef"}, builtIn);
  EXPECT_EQ(r.err, "");
}

TEST_F(ServiceTest, KeySetVerifiesBeforeSaving) {
  const std::string key = service->issueApiKey(kBob.email);
  auto r = bob.run({"key", "set", "--skip-verify", key});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(readFile(configPath(bob)),
            "{\n  \"base_url\": \"" + service->baseURL() + "\",\n  \"api_key\": \"" + key + "\"\n}\n");
  EXPECT_TRUE(service->requestsTo("GET", "/api/user/me").empty());

  r = bob.run({"key", "set", key, "--base-url", service->baseURL()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "已验证：Bob <bob@example.com>\nAPI Key 已保存：" + configPath(bob) + "\n");

  r = bob.run({"key", "set", "--token", key, "ignored"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  r = bob.run({"key", "set", key, "extra", "words"});
  EXPECT_EQ(r.err, "quorvel: unexpected arguments: extra words\n");
  r = bob.run({"key", "set"}, "\n");
  EXPECT_EQ(r.err, "quorvel: API key is empty\n");
  EXPECT_EQ(r.out, "请输入 Quorvel API Key: ");

  const std::string before = readFile(configPath(bob));
  r = bob.run({"key", "set", "qvk_not_a_real_key"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.starts_with("quorvel: API key 验证失败: ")) << r.err;
  EXPECT_EQ(readFile(configPath(bob)), before);
}

TEST_F(ServiceTest, LocalIdentityCommands) {
  // No file: the built-in root and no key.
  auto r = alice.run({"key", "show"});
  EXPECT_EQ(r.out, "配置文件: " + configPath(alice) + "\nBase URL: " QUORVEL_DEFAULT_BASE_URL "\nAPI Key: 未设置\n");
  EXPECT_EQ(alice.run({"logout", "extra", "words"}).out, "本机未保存 API Key。\n");

  loginAs(alice, kAlice);
  r = alice.run({"key", "remove"});
  EXPECT_EQ(r.out, "已删除本机配置：" + configPath(alice) + "\n");
  EXPECT_FALSE(exists(configPath(alice)));
  EXPECT_EQ(alice.run({"key", "clear"}).out, "本机未保存 API Key。\n");

  // A corrupt file fails key show but reads as empty elsewhere.
  writeFile(configPath(alice), "{\"api_key\": 42}");
  r = alice.run({"key", "show"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.starts_with("quorvel: failed to parse config " + configPath(alice) + ": ")) << r.err;
  r = alice.run({"whoami"});
  EXPECT_EQ(r.err,
            "quorvel: missing API key; run quorvel login, quorvel key set <api-key>, set QUORVEL_API_KEY, or pass "
            "--api-key\n");

  // The key from the environment, or a file named by QUORVEL_CONFIG.
  RunOptions options;
  options.env = {{"QUORVEL_API_KEY", service->issueApiKey(kBob.email)}};
  EXPECT_EQ(alice.run({"whoami"}, options).out, "Bob <bob@example.com> (u2)\n");
  EXPECT_EQ(alice.run({"key", "show"}, options).exitCode, 1);
  options.env = {{"QUORVEL_CONFIG", "elsewhere.json"}};
  EXPECT_EQ(alice.run({"key", "set", "--skip-verify", "qvk_1234567890abcdef"}, options).exitCode, 0);
  EXPECT_TRUE(exists(alice.work() + "/elsewhere.json"));
  EXPECT_NE(alice.run({"key", "show"}, options).out.find("API Key: qvk_1234...cdef\n"), std::string::npos);
  EXPECT_EQ(alice.run({"key", "Set"}).err, "quorvel: unknown key command: Set\n");
  EXPECT_EQ(alice.run({"key"}).err, "quorvel: usage: quorvel key create|set|show|clear\n");
}
