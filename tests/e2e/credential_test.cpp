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
