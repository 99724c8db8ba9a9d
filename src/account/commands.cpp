// Signing in, API keys and the local identity.
#include "account/commands.h"

#include <fmt/format.h>

#include "api/account_calls.h"
#include "base/text.h"
#include "base/url.h"
#include "cli/flags.h"
#include "cli/input.h"
#include "cli/json_output.h"
#include "cli/service_flags.h"
#include "config/config.h"
#include "platform/env.h"
#include "platform/file_replace.h"
#include "platform/fs.h"
#include "platform/terminal.h"

namespace quorvel {

namespace {

// Shared default of loginCmd and keyCreateCmd; both split it at the commas before asking for the
// key.
constexpr const char* kScopesDefault = "api,repo:read,repo:write";

void println(const std::string& line) { platform::writeStdout(line + "\n"); }

// Before anything is asked or created: a root with a password in it is
// never signed in to, so it is never saved.
Status checkRootToSignIn(const cliConfig& cfg, const std::string& baseURL) {
  // The address counts as given on the command line only if it differs from the configured
  // default, so repeating the default in the flag reads as not given. keySetCmd asks the flag
  // itself when it needs the exact answer.
  return checkServiceRoot(baseURL, baseURLSource(cfg, baseURL != defaultConfigBaseURL(cfg)));
}

// For messages only: an unknown path becomes an empty string here, where keyShowCmd and
// keyClearCmd treat it as an error.
std::string configPathForDisplay() {
  auto path = configFilePath();
  return path ? *path : std::string();
}

}  // namespace

// Trades a password or emailed code for a session, uses the session's token once to create an API
// key, and saves that key with the address and account email. The session token itself is not
// handed to saveSignIn. The steps that can fail locally, the address and the key store, come
// before the first prompt.
Status loginCmd(const std::vector<std::string>& args) {
  const cliConfig cfg = loadConfigQuiet();
  FlagSet flags("login");
  std::string* baseURL = defineBaseURLFlag(flags, cfg);
  std::string* emailFlag = flags.stringFlag("email", platform::env("QUORVEL_EMAIL"), "login email");
  std::string* passwordFlag = flags.credentialFlag("password", platform::env("QUORVEL_PASSWORD"), "login password");
  bool* otp = flags.boolFlag("otp", false, "login with an email verification code");
  std::string* codeFlag =
      flags.credentialFlag("code", platform::env("QUORVEL_OTP_CODE"), "email verification code for --otp");
  std::string* name = flags.stringFlag("name", "quorvel-cli", "API key name");
  std::string* scopes = flags.stringFlag("scopes", kScopesDefault, "comma separated scopes");
  std::int64_t* expires = flags.intFlag("expires-in-days", 0, "expiration in days; 0 means never");
  flags.parseInterspersedOrExit(args);
  if (auto s = checkRootToSignIn(cfg, *baseURL); !s) return s;
  // Before any prompt or request: a store that cannot take the key would
  // leave a new key on the service that nothing holds.
  const auto storage = requestedKeyStorage();
  if (!storage) return fail(storage.error());
  if (auto s = checkKeyStorage(*storage); !s) return s;

  // Blank values from the flag or environment count as missing and lead to the prompt. The answer
  // may still be empty, so each branch below checks the email again before it signs in.
  std::string email = trim(*emailFlag);
  if (email.empty()) {
    auto answer = promptLine("Quorvel 邮箱: ");
    if (!answer) return fail(answer.error());
    email = *answer;
  }
  // The client starts without a token because signing in is what earns one; it is filled in once a
  // session exists.
  apiClient client = newAPIClient(*baseURL, "");
  Result<authSession> session;
  if (*otp) {
    std::string code = trim(*codeFlag);
    // A code already supplied skips the mail: none is sent, and the given code goes straight to
    // otpLogin. Without one, an email must be known before a code can be sent to it.
    if (code.empty()) {
      if (email.empty()) return fail("email is required");
      if (auto s = sendLoginOTP(client, email); !s) return s;
      println("验证码已发送，请查看邮箱。");
      auto answer = promptLine("Quorvel 验证码: ");
      if (!answer) return fail(answer.error());
      code = *answer;
    }
    // Still needed after the prompts: a code may come from the flag while the email is empty, or
    // the prompt may be answered with nothing.
    if (email.empty() || code.empty()) return fail("email and verification code are required");
    session = otpLogin(client, email, code);
  } else {
    std::string password = trim(*passwordFlag);
    if (password.empty()) {
      auto answer = promptSecret("Quorvel 密码: ");
      if (!answer) return fail(answer.error());
      password = *answer;
    }
    if (email.empty() || password.empty()) return fail("email and password are required");
    session = login(client, email, password);
  }
  if (!session) return fail(session.error());

  // From here the client acts as the signed-in user, which creating a key requires.
  client.token = session->Token;
  auto key = createAPIKey(client, *name, splitCSV(*scopes), *expires);
  if (!key) return fail(key.error());
  // A key without its token cannot be saved or used, so this is a failure even though the request
  // itself succeeded.
  if (key->Token.empty()) return fail("created API key response did not include token");

  currentUser account = session->User;
  // When the session does not say whose it is, the new key is used to ask. A failed answer does
  // not undo the login: account becomes empty and the typed email takes its place below.
  if (trim(account.ID).empty()) {
    apiClient keyed = newAPIClient(*baseURL, key->Token);
    auto fetched = fetchCurrentUser(keyed);
    account = fetched ? *fetched : currentUser{};
  }
  const std::string accountEmail = isBlank(account.UserEmail) ? email : account.UserEmail;
  if (auto s = saveSignIn(*storage, cfg, {*baseURL, key->Token, accountEmail}); !s) return s;

  println(fmt::format("已登录：{} <{}>", firstNonEmpty({account.UserNickName, accountEmail}), accountEmail));
  println(fmt::format("已创建并保存本机访问令牌：{}", configPathForDisplay()));
  println("Git HTTP 认证请使用邮箱作为用户名，API Key 作为密码。");
  return {};
}

Status keyCmd(const std::vector<std::string>& args) {
  if (args.empty()) return fail("usage: quorvel key create|set|show|clear");
  const std::string& word = args[0];
  // The action word is dropped, so each subcommand parses just its own flags and arguments.
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (word == "create") return keyCreateCmd(rest);
  if (word == "set") return keySetCmd(rest);
  if (word == "show") return keyShowCmd(rest);
  if (word == "clear" || word == "unset" || word == "remove") return keyClearCmd(rest);
  return fail(fmt::format("unknown key command: {}", word));
}

// Creates a key under one credential, chosen in a fixed order: --jwt, then --api-key or its
// environment variable, then the saved key if neither email nor password is given, and finally a
// login with both. The new key is printed, and unless --save is off it also replaces the saved
// sign-in.
Status keyCreateCmd(const std::vector<std::string>& args) {
  const cliConfig cfg = loadConfigQuiet();
  FlagSet flags("key create");
  std::string* baseURL = defineBaseURLFlag(flags, cfg);
  std::string* emailFlag = flags.stringFlag("email", platform::env("QUORVEL_EMAIL"), "login email");
  std::string* passwordFlag = flags.credentialFlag("password", platform::env("QUORVEL_PASSWORD"), "login password");
  std::string* jwt = flags.stringFlag("jwt", "", "existing JWT token");
  std::string* apiKey = defineAPIKeyFlag(flags, platform::env("QUORVEL_API_KEY"), "existing API key");
  std::string* name = flags.stringFlag("name", "local-agent", "API key name");
  std::string* scopes = flags.stringFlag("scopes", kScopesDefault, "comma separated scopes");
  std::int64_t* expires = flags.intFlag("expires-in-days", 0, "expiration in days; 0 means never");
  bool* save = flags.boolFlag("save", true, "save the created API key to local config");
  bool* json =
      flags.boolFlag("json", false, "print one JSON document: id, name, prefix, token, scopes, saved, config_file");
  flags.parseInterspersedOrExit(args);
  if (auto s = checkRootToSignIn(cfg, *baseURL); !s) return s;
  // Looked up in either case, but an error counts only when the key is to be saved. The later
  // dereference relies on this: without --save the function returns before reaching it.
  auto storage = requestedKeyStorage();
  if (*save) {
    if (!storage) return fail(storage.error());
    if (auto s = checkKeyStorage(*storage); !s) return s;
  }

  const std::string email = trim(*emailFlag);
  const std::string password = trim(*passwordFlag);
  std::string credential = trim(*jwt);
  if (credential.empty()) credential = trim(*apiKey);
  // Giving an email or password rules out the saved key. With --email alone and a key on disk,
  // credential stays empty and the command ends in the error below, not under the saved account.
  if (credential.empty() && email.empty() && password.empty()) {
    auto saved = savedAPIKey(cfg);
    if (!saved) return fail(saved.error());
    credential = *saved;
  }

  apiClient client = newAPIClient(*baseURL, credential);
  // A credential found above is already in the client; only the login route has to fetch a session
  // token and put it there.
  if (credential.empty()) {
    if (email.empty() || password.empty()) {
      return fail("provide --jwt, --api-key, --email/--password, or run quorvel login");
    }
    auto session = login(client, email, password);
    if (!session) return fail(session.error());
    client.token = session->Token;
  }
  auto key = createAPIKey(client, *name, splitCSV(*scopes), *expires);
  if (!key) return fail(key.error());
  if (key->Token.empty()) return fail("created API key response did not include token");

  // Its purpose is to hand the key over, so the document holds it too.
  const auto document = [&](bool saved) {
    Json scopes = Json::array();
    for (const auto& s : key->Scopes) scopes.push_back(s);
    printJsonDocument({{"id", key->ID},
                       {"name", key->Name},
                       {"prefix", key->Prefix},
                       {"token", key->Token},
                       {"scopes", scopes},
                       {"saved", saved},
                       {"config_file", saved ? configPathForDisplay() : std::string()}});
  };
  // Printed before saving is tried, so the token is on screen even if the save fails. With --json
  // nothing is printed yet, because stdout must hold a single document.
  if (!*json) {
    println(fmt::format("API Key 已创建：{}", key->Name));
    println(fmt::format("Token: {}", key->Token));
    println("请妥善保存；服务端不会再次返回完整 token。");
  }
  if (!*save) {
    if (*json) document(false);
    return {};
  }

  // A JWT or existing key does not tell whose account it is, so the new key is used to ask. If
  // that fails, the email falls back to the one given, which may be empty, and saving goes ahead.
  apiClient keyed = newAPIClient(*baseURL, key->Token);
  auto fetched = fetchCurrentUser(keyed);
  const currentUser account = fetched ? *fetched : currentUser{};
  const std::string accountEmail = isBlank(account.UserEmail) ? email : account.UserEmail;
  if (auto s = saveSignIn(*storage, cfg, {*baseURL, key->Token, accountEmail}); !s) {
    // The key exists on the service now: a script must still get it.
    if (*json) document(false);
    return s;
  }
  if (*json) {
    document(true);
    return {};
  }
  println(fmt::format("已保存到本机配置：{}", configPathForDisplay()));
  return {};
}

// Stores a key that already exists, taken from --token, else the first positional argument, else a
// hidden prompt. Unless --skip-verify is given, the service must accept it first, so a rejected
// key never reaches saveSignIn.
Status keySetCmd(const std::vector<std::string>& args) {
  const cliConfig cfg = loadConfigQuiet();
  FlagSet flags("key set");
  std::string* baseURL = defineBaseURLFlag(flags, cfg);
  std::string* tokenFlag = flags.stringFlag("token", "", "Quorvel API key");
  bool* skipVerify = flags.boolFlag("skip-verify", false, "save without validating the key");
  // The bare key is separated from the flags first, since parseOrExit is handed the flags alone.
  const SplitArgs split = splitKeySetArgs(args);
  flags.parseOrExit(split.flags);
  if (auto s = checkRootToSignIn(cfg, *baseURL); !s) return s;
  const auto storage = requestedKeyStorage();
  if (!storage) return fail(storage.error());
  if (auto s = checkKeyStorage(*storage); !s) return s;

  std::string token = trim(*tokenFlag);
  if (token.empty() && !split.positional.empty()) token = trim(split.positional[0]);
  // Only one key can be set: for "k1 k2 k3" the message names "k2 k3" as unexpected.
  if (split.positional.size() > 1) {
    return fail(fmt::format("unexpected arguments: {}",
                            join(std::vector<std::string>(split.positional.begin() + 1, split.positional.end()), " ")));
  }
  if (token.empty()) {
    auto answer = promptSecret("请输入 Quorvel API Key: ");
    if (!answer) return fail(answer.error());
    token = *answer;
  }
  if (token.empty()) return fail("API key is empty");

  // With no address saved or given, the key goes with the built-in one:
  // after a key clear that may not be the service the key is for.
  if (baseURLSource(cfg, flags.given(kBaseURLFlag)) == "the built-in default") {
    platform::writeStderr(fmt::format("quorvel: 使用内置服务地址 {}（其他服务请用 --base-url 指定）\n",
                                      withoutUserinfo(normalizeBaseURL(*baseURL))));
  }
  // Stays empty with --skip-verify, as no one has been asked whose key it is. gitUserName asks the
  // service when the saved email is blank.
  std::string accountEmail;
  if (!*skipVerify) {
    apiClient client = newAPIClient(*baseURL, token);
    auto user = fetchCurrentUser(client);
    if (!user) return fail(fmt::format("API key 验证失败: {}", user.error().message()));
    println(fmt::format("已验证：{} <{}>", user->UserNickName, user->UserEmail));
    accountEmail = user->UserEmail;
  }
  if (auto s = saveSignIn(*storage, cfg, {*baseURL, token, accountEmail}); !s) return s;
  println(fmt::format("API Key 已保存：{}", configPathForDisplay()));
  return {};
}

// Reads with loadConfig, so a broken file is reported and not shown as an empty setup. The text is
// gathered first and written once: if the key cannot be read, no partial listing appears.
Status keyShowCmd(const std::vector<std::string>& args) {
  exitOnHelpRequest("key show", args);
  auto cfg = loadConfig();
  if (!cfg) return fail(cfg.error());
  auto path = configFilePath();
  if (!path) return fail(path.error());
  std::string out = fmt::format("配置文件: {}\n", *path);
  // A blank saved address shows the built-in default. Any user name or password in the address is
  // stripped before printing.
  out += fmt::format("Base URL: {}\n",
                     withoutUserinfo(isBlank(cfg->BaseURL) ? std::string(defaultBaseURL) : trim(cfg->BaseURL)));
  auto key = savedAPIKey(*cfg);
  if (!key) return fail(key.error());
  // An empty key is a normal state, meaning none is saved; a present one is shown masked.
  out += key->empty() ? std::string("API Key: 未设置\n") : fmt::format("API Key: {}\n", maskToken(*key));
  if (!isBlank(cfg->UserEmail)) out += fmt::format("Account: {}\n", trim(cfg->UserEmail));
  if (keyInSystemStore(*cfg)) out += "Credential store: system\n";
  platform::writeStdout(out);
  return {};
}

// Help is answered under this command's own name; after that the arguments are dropped, so
// keyClearCmd gets an empty list.
Status logoutCmd(const std::vector<std::string>& args) {
  exitOnHelpRequest("logout", args);
  return keyClearCmd({});
}

// Works in a strict order: find the file, read it, remove the key it refers to, then delete the
// file. Each failure returns at once and leaves the later steps undone, so the command can be run
// again.
Status keyClearCmd(const std::vector<std::string>& args) {
  exitOnHelpRequest("key clear", args);
  auto path = configFilePath();
  if (!path) return fail(path.error());
  // The file is what names the stored key: it goes only once the key has.
  // One that cannot be read may name one: it stays for the user to mend.
  auto cfg = loadConfig();
  if (!cfg) {
    return fail(
        fmt::format("{}; it is kept, since it may name an API key in the system credential store: fix it "
                    "and log out again, or delete it yourself",
                    cfg.error().message()));
  }
  if (auto s = forgetStoredKey(*cfg); !s) {
    return fail(fmt::format("{}; {} is kept so that logging out again can remove it", s.error().message(), *path));
  }
  // The key goes wherever it is kept: in the file a link points to, and in
  // temporaries that interrupted writes left beside it. The link stays, so a
  // later login writes through it again.
  const std::string target = platform::linkTarget(*path);
  platform::removeStaleTemporaries(target);
  auto removed = platform::removeFile(target);
  if (!removed) return fail(removed.error());
  // A missing file is no error, so logging out twice succeeds and only the message differs.
  if (removed->notFound) {
    println("本机未保存 API Key。");
  } else {
    println(fmt::format("已删除本机配置：{}", *path));
  }
  return {};
}

Status whoamiCmd(const std::vector<std::string>& args) {
  const cliConfig cfg = loadConfigQuiet();
  FlagSet flags("whoami");
  const ServiceFlags service = defineServiceFlags(flags, cfg);
  bool* json = flags.boolFlag("json", false, "print one JSON document: id, nickname, email, role");
  flags.parseInterspersedOrExit(args);
  // Must run before the client is built, which reads the key from the same flag variable.
  if (auto s = resolveAPIKey(cfg, *service.apiKey); !s) return s;
  apiClient client = newAPIClient(*service.baseURL, *service.apiKey);
  auto user = fetchCurrentUser(client);
  // Here the account is the answer itself, so a failed request is an error, unlike in loginCmd and
  // keyCreateCmd, which carry on without it.
  if (!user) return fail(user.error());
  if (*json) {
    printJsonDocument(
        {{"id", user->ID}, {"nickname", user->UserNickName}, {"email", user->UserEmail}, {"role", user->Role}});
    return {};
  }
  println(fmt::format("{} <{}> ({})", user->UserNickName, user->UserEmail, user->ID));
  return {};
}

}  // namespace quorvel
