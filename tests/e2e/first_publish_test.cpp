// A first publish stopped after its library was made, finished by running it
// again, whatever a teammate did in between; and every next step it prints,
// followed as printed. Through the binary, with real git.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "service_fixture.h"

using namespace quorvel::e2e;

namespace {

class FirstPublishTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    loginAs(alice, kAlice);
    loginAs(bob, kBob);
  }
  RunResult in(const UserEnv& user, const std::string& cwd, const std::vector<std::string>& args) {
    RunOptions options;
    options.cwd = cwd;
    return user.run(args, options);
  }
  std::string out(const UserEnv& user, const std::string& dir, const std::vector<std::string>& args) {
    return git(user, dir, args).out;
  }
  // Alice's first publish of "ops" (code OPS1), stopped in its push: the
  // library is made and empty, her folder holds the commit and the remote.
  void interruptedFirstPublish() {
    aliceDir = makeDocs(alice, "ops");
    quorvel::sandbox::ProgrammedReply drop;
    drop.status = 500;
    drop.times = 1;
    service->program("POST", "/sop/ops.git/git-receive-pack", drop);
    const auto r = alice.run({"publish", "--code", "OPS1", aliceDir});
    ASSERT_EQ(r.exitCode, 1) << r.err;
    ASSERT_TRUE(std::filesystem::exists(service->sopRepoPath("ops")));
    ASSERT_EQ(out(alice, service->sopRepoPath("ops"), {"for-each-ref"}), "");
  }
  // Bob clones the empty library, adds `files` and sends them with update.
  void teammatePushes(const std::map<std::string, std::string>& files) {
    auto r = in(bob, bob.work(), {"clone", "OPS1", "ops"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    bobDir = bob.work() + "/ops";
    for (const auto& [path, text] : files) writeFile(bobDir + "/" + path, text);
    r = in(bob, bobDir, {"update", "--skip-fragments"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    bobCommit = out(bob, bobDir, {"rev-parse", "HEAD"});
    ASSERT_EQ(out(alice, service->sopRepoPath("ops"), {"rev-parse", "master"}), bobCommit);
  }
  // The service's master holds both Alice's commit and Bob's.
  void expectBothHistories() {
    const std::string master = out(alice, service->sopRepoPath("ops"), {"rev-parse", "master"});
    EXPECT_EQ(master, out(alice, aliceDir, {"rev-parse", "HEAD"}));
    const std::string bare = service->sopRepoPath("ops");
    EXPECT_EQ(git(alice, bare, {"merge-base", "--is-ancestor", trimmed(bobCommit), "master"}).exitCode, 0);
    EXPECT_EQ(git(alice, bare, {"merge-base", "--is-ancestor", trimmed(aliceFirstCommit), "master"}).exitCode, 0);
  }
  static std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
  }
  // The command lines printed, indented, after `marker`.
  static std::vector<std::string> stepsAfter(const std::string& text, const std::string& marker) {
    std::vector<std::string> lines;
    std::size_t at = text.find(marker);
    if (at == std::string::npos) return lines;
    at = text.find('\n', at);
    while (at != std::string::npos && text.compare(at + 1, 2, "  ") == 0) {
      const std::size_t end = text.find('\n', at + 1);
      lines.push_back(text.substr(at + 3, end == std::string::npos ? std::string::npos : end - at - 3));
      at = end;
    }
    return lines;
  }
  // A printed line, run by a shell as the user would paste it, with quorvel on PATH.
  RunResult runLine(const UserEnv& user, const std::string& cwd, const std::string& line) {
    RunOptions options;
    options.cwd = cwd;
    const char* path = std::getenv("PATH");
    options.env["PATH"] = std::filesystem::path(quorvelBinary()).parent_path().string() + ":" + (path ? path : "");
    return user.runProgram("/bin/sh", {"-c", line}, options);
  }
  std::string aliceDir, bobDir, bobCommit, aliceFirstCommit;
};

}  // namespace

// Ctrl-C at the terminal while the first push waits on the service (its
// reply held): the library is made and empty, and publish run again fills it.
TEST_F(FirstPublishTest, CtrlCDuringTheFirstPushIsFinishedByTheRerun) {
  aliceDir = makeDocs(alice, "ops");
  quorvel::sandbox::ProgrammedReply hold;
  hold.status = 500;
  hold.delay = std::chrono::minutes(10);
  hold.times = 1;
  service->program("POST", "/sop/ops.git/git-receive-pack", hold);
  PtyRun run = startOnPty(alice, {"publish", "--yes", "--code", "OPS1", aliceDir});
  ASSERT_GT(run.pid, 0);
  const bool pushing =
      eventually([&] { return !service->requestsTo("POST", "/sop/ops.git/git-receive-pack").empty(); });
  if (pushing) EXPECT_NE(::write(run.master, "\x03", 1), -1);
  const RunResult stopped = finishOnPty(run);
  service->releaseDelays();
  ASSERT_TRUE(pushing) << stopped.out;
  EXPECT_NE(stopped.exitCode, 0) << stopped.out;
  ASSERT_EQ(out(alice, service->sopRepoPath("ops"), {"for-each-ref"}), "");

  const auto r = alice.run({"publish", "--code", "OPS1", aliceDir});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(out(alice, service->sopRepoPath("ops"), {"rev-parse", "master"}),
            out(alice, aliceDir, {"rev-parse", "HEAD"}));
}

// Nothing happened in between: the empty library is filled.
TEST_F(FirstPublishTest, AnEmptyLibraryIsFilled) {
  interruptedFirstPublish();
  const auto r = alice.run({"publish", "--code", "OPS1", aliceDir});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "本地没有新变更，已确认远端 " + service->baseURL() +
                       "/sop/ops.git 可用\n团队成员可运行：quorvel clone OPS1\n");
  EXPECT_EQ(out(alice, service->sopRepoPath("ops"), {"rev-parse", "master"}),
            out(alice, aliceDir, {"rev-parse", "HEAD"}));
}

// A teammate cloned the empty library and pushed other files: the re-run
// joins the two histories and pushes both; the folder then works as any
// published one (update goes to the tracked master).
TEST_F(FirstPublishTest, ATeammatesOtherFilesAreJoined) {
  interruptedFirstPublish();
  aliceFirstCommit = out(alice, aliceDir, {"rev-parse", "HEAD"});
  teammatePushes({{"bob.md", "# Bob\n"}});
  auto r = alice.run({"publish", "--code", "OPS1", aliceDir});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("已与本地的提交合并"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(aliceDir + "/bob.md"), "# Bob\n");
  EXPECT_EQ(readFile(aliceDir + "/guide.md"), "# Guide\n\nHow we work.\n");
  expectBothHistories();

  writeFile(aliceDir + "/later.md", "# Later\n");
  r = in(alice, aliceDir, {"update", "--skip-fragments"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = in(bob, bobDir, {"pull"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(readFile(bobDir + "/later.md"), "# Later\n");
  EXPECT_EQ(readFile(bobDir + "/guide.md"), "# Guide\n\nHow we work.\n");
}

// A teammate pushed a file of the same name with other content: the re-run
// stops at the conflict with the exact commands, and they work as printed.
TEST_F(FirstPublishTest, AConflictStopsWithStepsThatWorkAsPrinted) {
  interruptedFirstPublish();
  aliceFirstCommit = out(alice, aliceDir, {"rev-parse", "HEAD"});
  teammatePushes({{"guide.md", "# Guide\n\nBob's way.\n"}, {"bob.md", "# Bob\n"}});
  auto r = alice.run({"publish", "--code", "OPS1", aliceDir});
  ASSERT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("conflicts in guide.md"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("pull --merge"), std::string::npos) << r.err;
  const auto steps = stepsAfter(r.err, "下一步");
  ASSERT_EQ(steps.size(), 2u) << r.err;
  EXPECT_EQ(steps[0], "git -C " + aliceDir + " add -- guide.md");
  EXPECT_EQ(steps[1], "quorvel publish --code OPS1 " + aliceDir);
  EXPECT_EQ(out(alice, service->sopRepoPath("ops"), {"rev-parse", "master"}), bobCommit);

  // Running it again before the conflict is settled commits nothing.
  r = alice.run({"publish", "--code", "OPS1", aliceDir});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(out(alice, service->sopRepoPath("ops"), {"rev-parse", "master"}), bobCommit);

  // Settled as the line says, then the printed commands, from elsewhere.
  writeFile(aliceDir + "/guide.md", "# Guide\n\nHow we work, Bob's way.\n");
  for (const auto& step : steps) {
    r = runLine(alice, alice.home(), step);
    ASSERT_EQ(r.exitCode, 0) << step << "\n" << r.err;
  }
  expectBothHistories();
  r = in(bob, bobDir, {"pull"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(readFile(bobDir + "/guide.md"), "# Guide\n\nHow we work, Bob's way.\n");
}

// The conflict settled by keeping Alice's own file as it was: nothing is left
// to stage, and the merge is still concluded and pushed.
TEST_F(FirstPublishTest, AConflictSettledInFavourOfTheFolderIsConcluded) {
  interruptedFirstPublish();
  aliceFirstCommit = out(alice, aliceDir, {"rev-parse", "HEAD"});
  teammatePushes({{"guide.md", "# Guide\n\nBob's way.\n"}});
  auto r = alice.run({"publish", "--code", "OPS1", aliceDir});
  ASSERT_EQ(r.exitCode, 1) << r.err;
  const auto steps = stepsAfter(r.err, "下一步");
  ASSERT_EQ(steps.size(), 2u) << r.err;
  writeFile(aliceDir + "/guide.md", "# Guide\n\nHow we work.\n");
  for (const auto& step : steps) {
    r = runLine(alice, aliceDir, step);
    ASSERT_EQ(r.exitCode, 0) << step << "\n" << r.err;
  }
  expectBothHistories();
}

// Alice runs update rather than publish after the stop: its push is turned
// down, and the advice it prints (pull --merge, then update) works as
// printed, the histories sharing no commit notwithstanding.
TEST_F(FirstPublishTest, AnUpdateInBetweenIsAdvisedStepsThatWork) {
  interruptedFirstPublish();
  aliceFirstCommit = out(alice, aliceDir, {"rev-parse", "HEAD"});
  teammatePushes({{"bob.md", "# Bob\n"}});
  writeFile(aliceDir + "/alice.md", "# Alice\n");
  auto r = in(alice, aliceDir, {"update", "--skip-fragments"});
  ASSERT_EQ(r.exitCode, 1) << r.err;
  const std::string advice = "运行 quorvel pull --merge 合并，再运行 quorvel update\n";
  ASSERT_TRUE(r.err.ends_with(advice)) << r.err;
  for (const std::string step : {"quorvel pull --merge", "quorvel update"}) {
    r = runLine(alice, aliceDir, step);
    ASSERT_EQ(r.exitCode, 0) << step << "\n" << r.err;
  }
  expectBothHistories();
  EXPECT_EQ(git(alice, service->sopRepoPath("ops"), {"show", "master:alice.md"}).out, "# Alice\n");

  // Publish run again afterwards has nothing left to join.
  r = alice.run({"publish", "--code", "OPS1", aliceDir});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// A teammate pushes while the re-run's own push is on its way (its first
// request held until then): git turns the push down, and since the folder
// has never tracked the library, the advice is to run publish again (pull
// would not know what to merge), which works as printed.
TEST_F(FirstPublishTest, APushTurnedDownDuringTheRerunAdvisesPublishAgain) {
  interruptedFirstPublish();
  aliceFirstCommit = out(alice, aliceDir, {"rev-parse", "HEAD"});
  quorvel::sandbox::ProgrammedReply hold;
  hold.delayOnly = true;
  hold.delay = std::chrono::minutes(10);
  hold.times = 1;
  hold.query = "service=git-receive-pack";
  service->program("GET", "/sop/ops.git/info/refs", hold);
  auto rerun = std::async(std::launch::async, [&] { return alice.run({"publish", "--code", "OPS1", aliceDir}); });
  const auto pushing = [&] {
    for (const auto& req : service->requestsTo("GET", "/sop/ops.git/info/refs")) {
      if (req.query == "service=git-receive-pack") return true;
    }
    return false;
  };
  const bool held = eventually(pushing);
  if (held) teammatePushes({{"bob.md", "# Bob\n"}});
  service->releaseDelays();
  RunResult r = rerun.get();
  ASSERT_TRUE(held);
  ASSERT_EQ(r.exitCode, 1) << r.err;
  const std::string marker = "有他人先推送的提交：再运行 ";
  const std::size_t at = r.err.find(marker);
  ASSERT_NE(at, std::string::npos) << r.err;
  const std::string rest = r.err.substr(at + marker.size());
  const std::string step = rest.substr(0, rest.find(" 合并后推送"));
  EXPECT_EQ(step, "quorvel publish --code OPS1 " + aliceDir);
  EXPECT_EQ(r.err.find("pull --merge"), std::string::npos) << r.err;

  r = runLine(alice, alice.work(), step);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  expectBothHistories();
}
