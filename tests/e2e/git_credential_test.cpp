// quorvel as git's credential helper: plain git in a cloned library, and
// silence towards every URL that is not the service's.
#include <cstdlib>

#include "service_fixture.h"

using namespace quorvel::e2e;

namespace {

// git's side of a "get": the request lines and the blank line that ends them.
std::string request(const std::string& protocol, const std::string& host, const std::string& path = "") {
  return "protocol=" + protocol + "\nhost=" + host + "\n" + (path.empty() ? "" : "path=" + path + "\n") + "\n";
}

// The key a configuration file holds.
std::string keyIn(const std::string& config) {
  const std::size_t start = config.find("qvk_");
  return config.substr(start, config.find('"', start) - start);
}

}  // namespace

TEST_F(ServiceTest, PlainGitPullsAndPushesWithOnlyTheHelperConfigured) {
  loginAs(alice, kAlice);
  loginAs(bob, kBob);
  const std::string dir = makeDocs(alice, "shared-docs");
  ASSERT_EQ(alice.run({"publish", "--code", "SD", dir}).exitCode, 0);
  ASSERT_EQ(bob.run({"clone", "sd"}).exitCode, 0);
  const std::string copy = bob.work() + "/shared-docs";
  // git must fail rather than ask on a terminal when nothing answers it.
  bob.vars()["GIT_TERMINAL_PROMPT"] = "0";
  ASSERT_EQ(git(bob, copy, {"config", "--global", "user.email", kBob.email}).exitCode, 0);
  ASSERT_EQ(git(bob, copy, {"config", "--global", "user.name", "Bob"}).exitCode, 0);
  const std::string remote = git(bob, copy, {"remote", "get-url", "origin"}).out;
  EXPECT_EQ(remote, service->baseURL() + "/sop/shared-docs.git\n");

  writeFile(copy + "/guide.md", "# Guide\n\nBob's change.\n");
  ASSERT_EQ(git(bob, copy, {"commit", "-qam", "Bob's change"}).exitCode, 0);
  // Without the helper the server's challenge goes unanswered.
  EXPECT_NE(git(bob, copy, {"push", "-q", "origin", "HEAD"}).exitCode, 0);

  ASSERT_EQ(git(bob, copy,
                {"config", "--global", "credential." + service->baseURL() + ".helper",
                 "!'" + quorvelBinary() + "' git-credential"})
                .exitCode,
            0);
  const auto push = git(bob, copy, {"push", "-q", "origin", "HEAD"});
  ASSERT_EQ(push.exitCode, 0) << push.err;
  RunOptions inDir;
  inDir.cwd = dir;
  ASSERT_EQ(alice.run({"pull"}, inDir).exitCode, 0);
  EXPECT_EQ(readFile(dir + "/guide.md"), "# Guide\n\nBob's change.\n");

  writeFile(dir + "/guide.md", "# Guide\n\nAlice's answer.\n");
  ASSERT_EQ(alice.run({"update"}, inDir).exitCode, 0);
  const auto pull = git(bob, copy, {"pull", "-q"});
  ASSERT_EQ(pull.exitCode, 0) << pull.err;
  EXPECT_EQ(readFile(copy + "/guide.md"), "# Guide\n\nAlice's answer.\n");
}

TEST_F(ServiceTest, TheHelperAnswersForTheServiceOnly) {
  loginAs(alice, kAlice);
  const std::string key = keyIn(readFile(configPath(alice)));
  const std::string host = service->baseURL().substr(std::string("http://").size());
  const std::string answer = "username=alice@example.com\npassword=" + key + "\n";

  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string out;
  };
  const std::string otherPort = host.substr(0, host.find(':')) + ":1";
  const Case cases[] = {
      {{"git-credential", "get"}, request("http", host, "sop/x.git"), answer},
      {{"git-credential", "get"}, request("http", host), answer},
      {{"git-credential", "get"}, request("http", "git.example.com"), ""},
      {{"git-credential", "get"}, request("http", otherPort, "sop/x.git"), ""},
      {{"git-credential", "get"}, request("https", host), ""},
      {{"git-credential", "get"}, request("http", host + std::string("\0.evil.example", 14)), ""},
      // git stores what worked and erases what failed: the key is not git's to change.
      {{"git-credential", "store"}, request("http", host) + "username=x\npassword=y\n", ""},
      {{"git-credential", "erase"}, request("http", host), ""},
  };
  for (const auto& c : cases) {
    const auto r = alice.run(c.args, c.input);
    EXPECT_EQ(r.exitCode, 0) << c.input;
    EXPECT_EQ(r.out, c.out) << c.input;
    EXPECT_EQ(r.err, "") << c.input;
  }
  EXPECT_NE(readFile(configPath(alice)).find(key), std::string::npos);

  // A root with a path shares its host: only paths below it are answered.
  RunOptions underPath;
  underPath.env["QUORVEL_GIT_BASE_URL"] = service->baseURL() + "/quorvel/";
  EXPECT_EQ(
      alice.run({"git-credential", "get"}, {request("http", host, "quorvel/sop/x.git"), "", underPath.env, {}}).out,
      answer);
  EXPECT_EQ(alice.run({"git-credential", "get"}, {request("http", host, "other/sop/x.git"), "", underPath.env, {}}).out,
            "");
  EXPECT_EQ(alice.run({"git-credential", "get"}, {request("http", host), "", underPath.env, {}}).out, "");

  // A key from the environment may be another account's: its own name goes with it.
  loginAs(bob, kBob);
  const std::string bobKey = keyIn(readFile(configPath(bob)));
  RunOptions withEnv;
  withEnv.stdinText = request("http", host);
  withEnv.env["QUORVEL_API_KEY"] = bobKey;
  EXPECT_EQ(alice.run({"git-credential", "get"}, withEnv).out, "username=bob@example.com\npassword=" + bobKey + "\n");

  // A user name that would end its line early never reaches git.
  RunOptions injected;
  injected.stdinText = request("http", host);
  injected.env["QUORVEL_EMAIL"] = "x@example.com\npassword=chosen";
  EXPECT_EQ(alice.run({"git-credential", "get"}, injected).out, "");

  // Signed out: nothing to offer, so git moves on.
  ASSERT_EQ(alice.run({"logout"}).exitCode, 0);
  EXPECT_EQ(alice.run({"git-credential", "get"}, request("http", host)).out, "");
  EXPECT_EQ(alice.run({"git-credential"}).err, "quorvel: usage: quorvel git-credential setup|get|store|erase\n");
}

// A user who already has helpers (credential.helper=store is common) and sets
// quorvel up as its helper: git offers an answer that worked to every helper
// on its list, so without the reset the key would land in clear in
// ~/.git-credentials and outlive logout.
TEST_F(ServiceTest, TheHelperSetUpKeepsTheKeyFromTheUsersOtherHelpers) {
  loginAs(alice, kAlice);
  loginAs(bob, kBob);
  const std::string dir = makeDocs(alice, "kept-docs");
  ASSERT_EQ(alice.run({"publish", "--code", "KD", dir}).exitCode, 0);
  ASSERT_EQ(bob.run({"clone", "kd"}).exitCode, 0);
  const std::string copy = bob.work() + "/kept-docs";
  bob.vars()["GIT_TERMINAL_PROMPT"] = "0";
  // The helper line names the program as people run it: from PATH.
  const std::string binary = quorvelBinary();
  const char* path = std::getenv("PATH");
  bob.vars()["PATH"] = binary.substr(0, binary.rfind('/')) + ":" + (path != nullptr ? path : "/usr/bin:/bin");
  const std::string log = bob.home() + "/helper.log";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"config", "--global", "user.email", kBob.email},
           {"config", "--global", "user.name", "Bob"},
           {"config", "--global", "credential.helper", "store"},
           {"config", "--global", "--add", "credential.helper", "!f() { echo \"$1\" >>'" + log + "'; }; f"},
       }) {
    ASSERT_EQ(git(bob, copy, args).exitCode, 0);
  }

  const auto setup = bob.run({"git-credential", "setup"});
  ASSERT_EQ(setup.exitCode, 0) << setup.err;
  EXPECT_EQ(setup.out, "git asks only quorvel for credentials for " + service->baseURL() + "\n");
  // Running it again leaves one set-up, not two.
  ASSERT_EQ(bob.run({"git-credential", "setup"}).exitCode, 0);
  EXPECT_EQ(git(bob, copy, {"config", "--global", "--get-all", "credential." + service->baseURL() + ".helper"}).out,
            "\n!quorvel git-credential\n");

  writeFile(copy + "/guide.md", "# Guide\n\nBob's change.\n");
  ASSERT_EQ(git(bob, copy, {"commit", "-qam", "Bob's change"}).exitCode, 0);
  const auto push = git(bob, copy, {"push", "-q", "origin", "HEAD"});
  ASSERT_EQ(push.exitCode, 0) << push.err;
  const auto pull = git(bob, copy, {"pull", "-q"});
  ASSERT_EQ(pull.exitCode, 0) << pull.err;

  EXPECT_FALSE(exists(bob.home() + "/.git-credentials")) << readFile(bob.home() + "/.git-credentials");
  EXPECT_FALSE(exists(log)) << readFile(log);
  // Other hosts still reach the user's own helpers.
  RunOptions fill;
  fill.cwd = copy;
  fill.stdinText = "protocol=https\nhost=other.example\n\n";
  (void)bob.runProgram("git", {"credential", "fill"}, fill);
  EXPECT_EQ(readFile(log), "get\n");
}
