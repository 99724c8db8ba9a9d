// Where a secret could show up without anyone meaning to show it: a key in a
// configuration file that does not parse, a password in a root URL or a
// proxy, the hook's debug output, the environment of the programs git starts;
// and names from the service that a terminal or a reader would misread. Each
// surface is one table of cases, run through the binary.
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "service_fixture.h"

using namespace quorvel::e2e;
using nlohmann::json;

namespace {

class ExposureTest : public ServiceTest {
 protected:
  std::string outputs(const RunResult& r) const { return r.out + r.err; }
  RunResult in(UserEnv& user, const std::string& cwd, const std::vector<std::string>& args,
               std::map<std::string, std::string> env = {}) {
    RunOptions options;
    options.cwd = cwd;
    options.env = std::move(env);
    return user.run(args, options);
  }
};

constexpr const char* kKeyHead = "qvk_7Hq2Lm9";
constexpr const char* kKeyTail = "Xw4Rt8Zp3Kd";

}  // namespace

// A key pasted with a line break, or broken some other way, leaves the file
// unreadable; the error says where, and shows none of it.
TEST_F(ExposureTest, AConfigurationBrokenInsideTheKeyNeverShowsIt) {
  const std::string key = std::string(kKeyHead) + kKeyTail;
  const struct {
    const char* what;
    std::string text;
    const char* place;
  } cases[] = {
      {"a line break in the key",
       "{\n  \"base_url\": \"" + service->baseURL() + "\",\n  \"api_key\": \"" + kKeyHead + "\n" + kKeyTail + "\"\n}\n",
       "line 3, column"},
      {"a tab in the key", "{\"api_key\": \"" + std::string(kKeyHead) + "\t" + kKeyTail + "\"}", "line 1, column"},
      {"the key unquoted", "{\"api_key\": " + key + "}", "line 1, column"},
      {"a bad escape in the key", "{\"api_key\": \"" + std::string(kKeyHead) + "\\u12" + kKeyTail + "\"}",
       "line 1, column"},
      {"text after the key", "{\"api_key\": \"" + key + "\" " + key + "}", "line 1, column"},
      {"the file cut inside the key", "{\n\"api_key\": \"" + key, "line 2, column"},
  };
  for (const auto& c : cases) {
    writeFile(configPath(alice), c.text);
    ::chmod(configPath(alice).c_str(), 0600);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"key", "show"}, {"doctor"}, {"doctor", "--json"}, {"logout"}}) {
      const auto r = alice.run(args);
      const std::string shown = outputs(r);
      EXPECT_EQ(r.exitCode, 1) << c.what << ": " << args[0];
      EXPECT_EQ(shown.find(kKeyHead), std::string::npos) << c.what << ": " << shown;
      EXPECT_EQ(shown.find(kKeyTail), std::string::npos) << c.what << ": " << shown;
      EXPECT_NE(shown.find("failed to parse config " + configPath(alice) + ": parse error at " + c.place),
                std::string::npos)
          << c.what << ": " << shown;
    }
    // logout keeps a file it cannot read: it may name a stored key.
    EXPECT_EQ(readFile(configPath(alice)), c.text) << c.what;
  }
}

// A root URL with a user name and password is refused where it is taken
// (flag, environment, file) before anything is asked or sent, and never
// shown or written: not in the configuration, .git/config or ~/.gitconfig.
TEST_F(ExposureTest, ARootURLWithAPasswordIsRefusedAndNeverWritten) {
  const std::string port = service->baseURL().substr(service->baseURL().rfind(':') + 1);
  const std::string password = "Pw7rd";
  const std::vector<std::string> roots = {
      "http://alice:" + password + "@127.0.0.1:" + port,         "http://alice:" + password + "#x@127.0.0.1:" + port,
      "http://alice:" + password + "/x@127.0.0.1:" + port,       "http://alice:2024/" + password + "@127.0.0.1:" + port,
      "http://alice:" + password + "?x@127.0.0.1:" + port + "/", "http://alice:" + password + " x@127.0.0.1:" + port,
      "http://alice:" + password + "%zz@127.0.0.1:" + port,      "http://" + password + "@127.0.0.1:" + port + "/api",
  };
  const std::string docs = makeDocs(alice, "docs");
  const std::string refused = "holds a user name or password";
  const auto check = [&](const RunResult& r, const std::string& root, const std::string& what,
                         const std::string& from = "") {
    EXPECT_EQ(r.exitCode, 1) << root << ": " << what << "\n" << outputs(r);
    EXPECT_NE(r.err.find(refused), std::string::npos) << root << ": " << what << "\n" << r.err;
    // Sign-in says where the root came from, before it asks for anything.
    EXPECT_NE(r.err.find(from), std::string::npos) << root << ": " << what << "\n" << r.err;
    EXPECT_EQ(outputs(r).find(password), std::string::npos) << root << ": " << what << "\n" << outputs(r);
  };
  for (const std::string& root : roots) {
    service->clearRequests();
    check(alice.run({"login", "--base-url", root, "--email", kAlice.email, "--password", kAlice.password}), root,
          "login --base-url", "(from --base-url)");
    RunOptions fromEnv;
    fromEnv.env = {{"QUORVEL_GIT_BASE_URL", root}};
    fromEnv.stdinText = kAlice.password + "\n";
    const auto prompted = alice.run({"login", "--email", kAlice.email}, fromEnv);
    check(prompted, root, "login, QUORVEL_GIT_BASE_URL", "(from QUORVEL_GIT_BASE_URL)");
    EXPECT_EQ(outputs(prompted).find("Quorvel 密码"), std::string::npos) << outputs(prompted);
    check(alice.run({"key", "set", "--base-url", root, "--skip-verify", "qvk_abcdefgh12345678"}), root,
          "key set --skip-verify", "(from --base-url)");
    check(alice.run({"git-credential", "setup"}, fromEnv), root, "git-credential setup");
    check(alice.run({"publish", "--base-url", root, "--api-key", "qvk_abcdefgh12345678", docs}), root, "publish");
    // Nor does it reach Codex's environment, where every program it starts
    // could read it: capture stops before Codex starts.
    check(
        alice.run({"capture", "--no-install", "--base-url", root, "--api-key", "qvk_abcdefgh12345678", "--", "codex"}),
        root, "capture");
    EXPECT_TRUE(service->requests().empty()) << root;
    EXPECT_FALSE(exists(configPath(alice))) << root;
    EXPECT_FALSE(exists(alice.home() + "/.gitconfig") &&
                 readFile(alice.home() + "/.gitconfig").find(password) != std::string::npos)
        << root;
    EXPECT_FALSE(exists(docs + "/.git/config") && readFile(docs + "/.git/config").find(password) != std::string::npos)
        << root;
  }

  // One saved before (by hand, or by an older version) is shown without its
  // password, and used for nothing.
  loginAs(alice, kAlice);
  for (const std::string& root : roots) {
    json cfg = json::parse(readFile(configPath(alice)));
    cfg["base_url"] = root;
    writeFile(configPath(alice), cfg.dump());
    RunOptions fromFile;
    fromFile.unset = {"QUORVEL_GIT_BASE_URL"};
    service->clearRequests();
    const auto shown = alice.run({"key", "show"}, fromFile);
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_NE(shown.out.find("Base URL: http://"), std::string::npos) << shown.out;
    EXPECT_EQ(shown.out.find(password), std::string::npos) << shown.out;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"doctor"}, {"doctor", "--json"}, {"whoami"}, {"list"}}) {
      const auto r = alice.run(args, fromFile);
      EXPECT_EQ(r.exitCode, 1) << root << ": " << args[0];
      EXPECT_EQ(outputs(r).find(password), std::string::npos) << root << ": " << args[0] << "\n" << outputs(r);
      EXPECT_NE(outputs(r).find(refused), std::string::npos) << root << ": " << args[0] << "\n" << outputs(r);
    }
    EXPECT_TRUE(service->requests().empty()) << root;
  }
}

// doctor shows the proxy it will use, with whatever password it holds
// hidden: a '#', '/', '?', space or bad escape in it, or no scheme.
TEST_F(ExposureTest, DoctorShowsNoProxyPassword) {
  const std::string password = "Px9wd";
  const std::vector<std::string> proxies = {
      "http://u:" + password + "@127.0.0.1:9",   "http://u:" + password + "#x@127.0.0.1:9",
      "http://u:" + password + "/x@127.0.0.1:9", "http://u:" + password + "?x@127.0.0.1:9",
      "http://u:" + password + " x@127.0.0.1:9", "http://u:" + password + "%zz@127.0.0.1:9",
      "u:" + password + "@127.0.0.1:9",          "socks5h://u:" + password + "@127.0.0.1:9",
      "http://" + password + "@127.0.0.1:9",
  };
  loginAs(alice, kAlice);
  for (const std::string& proxy : proxies) {
    for (const char* variable : {"HTTP_PROXY", "http_proxy", "ALL_PROXY"}) {
      // A root elsewhere: loopback never goes through a proxy.
      RunOptions options;
      options.env = {{variable, proxy}};
      for (const std::vector<std::string>& args :
           {std::vector<std::string>{"doctor", "--base-url", "http://quorvel.invalid"},
            {"doctor", "--json", "--base-url", "http://quorvel.invalid"}}) {
        const auto r = alice.run(args, options);
        EXPECT_NE(r.out.find("127.0.0.1:9 for http://quorvel.invalid"), std::string::npos) << proxy << "\n" << r.out;
        EXPECT_EQ(outputs(r).find(password), std::string::npos) << proxy << " in " << variable << "\n" << outputs(r);
      }
    }
  }
}

// With QUORVEL_CAPTURE_DEBUG=1 the hook says why it captured nothing or
// could not upload, masked as the upload is: neither input it cannot read
// nor a service that echoes the prompt back puts a secret on the screen.
TEST_F(ExposureTest, TheHooksDebugOutputIsMasked) {
  alice.vars()["QUORVEL_API_KEY"] = service->issueApiKey(kAlice.email);
  const std::string secret = "Vq8rT2mZ4xKd";
  quorvel::sandbox::ProgrammedReply echo;
  echo.status = 502;
  echo.body = "<html>upstream refused: {\"prompt\": \"deploy with password=" + secret + " now\"}</html>";
  const struct {
    const char* what;
    std::string input;
    bool echoed;
  } cases[] = {
      {"not JSON", "password=" + secret + " and more", false},
      {"a prompt cut short", "{\"prompt\": \"password=" + secret, false},
      {"a raw line break in the prompt", "{\"prompt\": \"token: " + secret + "\n\"}", false},
      {"a prompt of the wrong type", "{\"prompt\": {\"password\": \"" + secret + "\"}}", false},
      {"text after the input", "{\"prompt\": \"x\"} password=" + secret, false},
      {"an upload the service echoes", json{{"prompt", "deploy with password=" + secret + " now"}}.dump(), true},
  };
  for (const auto& c : cases) {
    if (c.echoed) service->program("POST", "/api/prompts/capture", echo);
    RunOptions options;
    options.stdinText = c.input;
    options.env = {{"QUORVEL_CAPTURE_ACTIVE", "1"}, {"QUORVEL_CAPTURE_DEBUG", "1"}};
    const auto r = alice.run({"capture-hook", "codex"}, options);
    EXPECT_EQ(r.exitCode, 0) << c.what;
    EXPECT_TRUE(r.err.starts_with("quorvel prompt capture hook: ")) << c.what << ": " << r.err;
    EXPECT_EQ(outputs(r).find(secret), std::string::npos) << c.what << ": " << outputs(r);
  }
}

// Every program git starts inherits git's environment: hooks, and whatever
// they run. It holds no key and no Basic header whichever command ran git,
// and git still signs in, through this program as its credential helper.
TEST_F(ExposureTest, ProgramsGitStartsInheritNoKey) {
  loginAs(alice, kAlice);
  loginAs(bob, kBob);
  const auto keyOf = [&](const UserEnv& u) { return json::parse(readFile(configPath(u))).value("api_key", ""); };
  // One hooks folder for every repository, each hook writing its environment down.
  for (UserEnv* user : {&alice, &bob}) {
    const std::string hooks = user->home() + "/hooks";
    for (const char* name : {"pre-push", "post-checkout", "post-merge", "reference-transaction"}) {
      writeFile(hooks + "/" + name, "#!/bin/sh\n{ echo \"== $0\"; env; } >> '" + user->home() + "/hook-env.log'\n");
      ::chmod((hooks + "/" + name).c_str(), 0755);
    }
    ASSERT_EQ(user->runProgram("git", {"config", "--global", "core.hooksPath", hooks}).exitCode, 0);
  }
  const std::string docs = makeDocs(alice, "handbook");
  const struct {
    const char* what;
    UserEnv* user;
    std::string cwd;
    std::vector<std::string> args;
  } steps[] = {
      {"publish", &alice, alice.work(), {"publish", "--code", "HB", docs}},
      {"clone", &bob, bob.work(), {"clone", "hb"}},
      {"update", &bob, bob.work() + "/handbook", {"update"}},
      {"pull", &alice, docs, {"pull"}},
  };
  for (const auto& step : steps) {
    if (step.args[0] == "update") writeFile(step.cwd + "/guide.md", "# Guide\n\nChanged.\n");
    const auto r = in(*step.user, step.cwd, step.args);
    ASSERT_EQ(r.exitCode, 0) << step.what << ": " << r.err;
  }
  for (const UserEnv* user : {&alice, &bob}) {
    const std::string log = readFile(user->home() + "/hook-env.log");
    EXPECT_NE(log.find("== "), std::string::npos);
    for (const std::string& key : {keyOf(alice), keyOf(bob)}) EXPECT_EQ(log.find(key), std::string::npos);
    EXPECT_EQ(log.find("extraHeader"), std::string::npos);
    EXPECT_EQ(log.find("Authorization"), std::string::npos);
    EXPECT_EQ(log.find("Basic "), std::string::npos);
  }

  // The helper answers with the user name the command signs in as (the
  // account of the key), not one the file saved for another account.
  json stale = json::parse(readFile(configPath(alice)));
  stale["user_email"] = kBob.email;
  writeFile(configPath(alice), stale.dump());
  writeFile(docs + "/again.md", "again\n");
  const auto named = in(alice, docs, {"update"});
  EXPECT_EQ(named.exitCode, 0) << named.err;

  // A key given with --api-key alone is found nowhere else: git's helper
  // gets it through git's environment (what docs/security.md says remains).
  const std::string elsewhere = alice.home() + "/no-config.json";
  writeFile(docs + "/more.md", "more\n");
  const auto given = in(alice, docs, {"update", "--api-key", keyOf(alice)}, {{"QUORVEL_CONFIG", elsewhere}});
  EXPECT_EQ(given.exitCode, 0) << given.err;
  EXPECT_FALSE(exists(elsewhere));
}

// Folder names made from a library's name: what a terminal would obey (C1
// controls) or a reader misread (bidirectional and other format
// characters) becomes a hyphen, as C0 controls and separators do.
TEST_F(ExposureTest, NamesFromTheServiceMakeSafeFolderNames) {
  loginAs(alice, kAlice);
  loginAs(bob, kBob);
  ASSERT_EQ(alice.run({"publish", "--code", "HB", "--git-name", "handbook", makeDocs(alice, "handbook")}).exitCode, 0);
  const struct {
    std::string name;
    std::string folder;
  } cases[] = {
      {"report\u202efdp.exe", "report-fdp.exe"},
      {"ops\u009b2Jguide", "ops-2Jguide"},
      {"\u202b\u2067运维\u2069手册\u200f", "运维-手册"},
      {"a\u061cb\u200ec\u2066d", "a-b-c-d"},
      {"zero\u200bwidth\ufeffname\u00ad", "zero-width-name"},
      {"bell\u0007\u0085next", "bell-next"},
  };
  for (const auto& c : cases) {
    quorvel::sandbox::ProgrammedReply listing;
    listing.body = json{{"code", 0},
                        {"data", json::array({{{"name", c.name},
                                               {"display_name", c.name},
                                               {"git_name", "handbook"},
                                               {"code", "HB"},
                                               {"owner", "u1"}}})}}
                       .dump();
    service->program("GET", "/api/sop-repos", listing);
    const auto r = bob.run({"clone", "hb", "--json"});
    ASSERT_EQ(r.exitCode, 0) << c.folder << ": " << r.err;
    EXPECT_EQ(json::parse(r.out).value("destination", ""), c.folder);
    EXPECT_TRUE(exists(bob.work() + "/" + c.folder + "/guide.md")) << c.folder;
  }
}
