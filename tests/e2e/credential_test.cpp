// The API key across every command that uses it: never on a child's command
// line, never in output other than key create's token line, and the files
// that hold secrets stay private.
#include <sys/stat.h>

#include <cstdlib>

#include "service_fixture.h"

using namespace quorvel::e2e;

TEST_F(ServiceTest, TheKeyNeverLeaks) {
  // Every git run goes through a stand-in that records its argument vector.
  const std::string bin = alice.home() + "/bin";
  const std::string log = alice.home() + "/git-argv.log";
  const std::string realGit = alice.runProgram("sh", {"-c", "command -v git"}).out;
  writeFile(bin + "/git", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " + log + "\nexec " +
                              realGit.substr(0, realGit.size() - 1) + " \"$@\"\n");
  ::chmod((bin + "/git").c_str(), 0755);
  const std::string path = bin + ":" + std::string(std::getenv("PATH"));
  alice.vars()["PATH"] = path;
  bob.vars()["PATH"] = path;

  std::vector<std::string> outputs;
  const auto keep = [&](const RunResult& r) {
    outputs.push_back(r.out);
    outputs.push_back(r.err);
    return r;
  };
  ASSERT_EQ(keep(alice.run({"login", "--email", kAlice.email, "--password", kAlice.password})).exitCode, 0);
  ASSERT_EQ(keep(bob.run({"login", "--email", kBob.email, "--password", kBob.password})).exitCode, 0);
  const auto keyOf = [&](const UserEnv& u) {
    const std::string c = readFile(configPath(u));
    const auto s = c.find("\"api_key\": \"") + 12;
    return c.substr(s, c.find('"', s) - s);
  };
  const std::string aliceKey = keyOf(alice), bobKey = keyOf(bob);

  const std::string dir = makeDocs(alice, "leak-check");
  ASSERT_EQ(keep(alice.run({"publish", "--code", "LK", dir})).exitCode, 0);
  ASSERT_EQ(keep(alice.run({"publish", "--kind", "repo", dir})).exitCode, 0);
  keep(alice.run({"list"}));
  keep(alice.run({"list", "--kind", "repo"}));
  keep(alice.run({"whoami"}));
  keep(alice.run({"key", "show"}));
  ASSERT_EQ(keep(bob.run({"clone", "lk"})).exitCode, 0);
  writeFile(bob.work() + "/leak-check/guide.md", "# Guide\n\nChanged by Bob.\n");
  RunOptions inCopy;
  inCopy.cwd = bob.work() + "/leak-check";
  ASSERT_EQ(keep(bob.run({"update"}, inCopy)).exitCode, 0);
  RunOptions inDir;
  inDir.cwd = dir;
  ASSERT_EQ(keep(alice.run({"pull"}, inDir)).exitCode, 0);
  keep(alice.run({"rename", "lk", "--name", "Leak Check"}));
  // Failures too: a push the server refuses, an unknown library.
  quorvel::sandbox::ProgrammedReply refuse;
  refuse.status = 403;
  service->program("GET", "/sop/leak-check.git/info/refs", refuse);
  service->program("GET", "/u1/leak-check.git/info/refs", refuse);  // the folder was last published as a repo
  writeFile(dir + "/more.md", "more\n");
  EXPECT_EQ(keep(alice.run({"update"}, inDir)).exitCode, 1);
  EXPECT_EQ(keep(alice.run({"clone", "missing"})).exitCode, 1);

  for (const auto& text : outputs) {
    EXPECT_EQ(text.find(aliceKey), std::string::npos) << text;
    EXPECT_EQ(text.find(bobKey), std::string::npos) << text;
  }
  const std::string argv = readFile(log);
  EXPECT_NE(argv.find("clone -- "), std::string::npos) << argv;
  EXPECT_EQ(argv.find(aliceKey), std::string::npos);
  EXPECT_EQ(argv.find(bobKey), std::string::npos);
  EXPECT_EQ(argv.find("Authorization"), std::string::npos);

  // The only place a full key is shown: key create's token line.
  const auto created = alice.run({"key", "create", "--save=false"});
  ASSERT_EQ(created.exitCode, 0) << created.err;
  EXPECT_EQ(created.out.find(aliceKey), std::string::npos);
  EXPECT_NE(created.out.find("\nToken: qvk_"), std::string::npos);

  EXPECT_EQ(fileMode(configPath(alice)), 0600u);
  EXPECT_EQ(fileMode(alice.home() + "/.quorvel"), 0700u);
}

// Whoever can replace config.json can point base_url at their own server and
// receive the key with the next command. Our own folder is made private
// again; a file or folder others can write is not read.
TEST_F(ServiceTest, AConfigurationOthersCanWriteIsNotRead) {
  loginAs(alice, kAlice);
  const std::string folder = alice.home() + "/.quorvel";
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  ASSERT_EQ(alice.run({"whoami"}).exitCode, 0);
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ASSERT_EQ(::chmod(configPath(alice).c_str(), 0666), 0);
  const std::string refused = "refusing to read config " + configPath(alice) +
                              ": other users can write it; check its contents, then run chmod 600 " + configPath(alice);
  const auto shown = alice.run({"key", "show"});
  EXPECT_EQ(shown.exitCode, 1);
  EXPECT_EQ(shown.err, "quorvel: " + refused + "\n");
  const auto who = alice.run({"whoami"});
  EXPECT_EQ(who.exitCode, 1);
  EXPECT_TRUE(who.err.starts_with("quorvel: warning: " + refused + "\n")) << who.err;
  EXPECT_TRUE(service->requestsTo("GET", "/api/user/me").size() == 1u);

  // A file of our own elsewhere, in a folder others can write into.
  const std::string shared = alice.work() + "/shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  writeFile(shared + "/config.json", "{\"api_key\": \"qvk_x\"}");
  RunOptions elsewhere;
  elsewhere.env["QUORVEL_CONFIG"] = shared + "/config.json";
  const auto other = alice.run({"key", "show"}, elsewhere);
  EXPECT_EQ(other.err, "quorvel: refusing to read config " + shared +
                           "/config.json: other users can write its folder; run chmod go-w " + shared + "\n");
}
