// One library per thing: publish in a clone points to update, a display name
// used twice is said at publish and rename, a name that picks several
// libraries is never cloned as the first of them, and made-up Git names
// never meet. Through the binary, with real git; printed advice is followed
// as printed.
#include <unistd.h>

#include <filesystem>
#include <future>
#include <regex>

#include "service_fixture.h"

using namespace quorvel::e2e;

namespace {

class OneLibraryTest : public ServiceTest {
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
  std::vector<std::string> libraries() {
    std::vector<std::string> names;
    const auto folder = std::filesystem::path(service->sopRepoPath("x")).parent_path();
    if (!std::filesystem::exists(folder)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The rest of the line after `marker`, as printed.
  static std::string lineAfter(const std::string& text, const std::string& marker) {
    const std::size_t at = text.find(marker);
    if (at == std::string::npos) return "";
    const std::size_t from = at + marker.size();
    return text.substr(from, text.find('\n', from) - from);
  }
  RunResult runLine(const UserEnv& user, const std::string& cwd, const std::string& line) {
    RunOptions options;
    options.cwd = cwd;
    const char* path = std::getenv("PATH");
    options.env["PATH"] = std::filesystem::path(quorvelBinary()).parent_path().string() + ":" + (path ? path : "");
    return user.runProgram("/bin/sh", {"-c", line}, options);
  }
  std::size_t lines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }
};

}  // namespace

// Publish in a clone names the library and points to update; no second
// library is made, with or without a path, whatever names are asked for.
// The advice works as printed.
TEST_F(OneLibraryTest, PublishInACloneOffersUpdate) {
  const std::string dir = makeDocs(alice, "handbook");
  auto r = alice.run({"publish", "--code", "HB1", "--name", "团队手册", "--git-name", "handbook", dir});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = in(bob, bob.work(), {"clone", "HB1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string clone = bob.work() + "/团队手册";
  writeFile(clone + "/bob.md", "# Bob\n");
  service->clearRequests();

  r = in(bob, clone, {"publish"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("working copy of the document library 团队手册 (code HB1), through its remote origin"),
            std::string::npos)
      << r.err;
  const std::string advice = lineAfter(r.err, "请运行：");
  EXPECT_EQ(advice, "quorvel update");
  r = bob.run({"publish", "--git-name", "copy", "--name", "副本", clone});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(lineAfter(r.err, "请运行："), "quorvel update " + clone);
  EXPECT_TRUE(service->requestsTo("POST", "/api/sop-repos/create-simple").empty());
  EXPECT_EQ(libraries(), std::vector<std::string>{"handbook"});
  EXPECT_EQ(git(bob, clone, {"status", "--porcelain"}).out, "?? bob.md\n") << "nothing committed";

  r = runLine(bob, clone, advice);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(git(alice, service->sopRepoPath("handbook"), {"show", "master:bob.md"}).out, "# Bob\n");
  r = runLine(bob, bob.home(), lineAfter(bob.run({"publish", clone}).err, "请运行："));
  ASSERT_EQ(r.exitCode, 0) << r.err;

  // A clone made with plain git, the key in its URL, is one too.
  const std::string config = readFile(configPath(bob));
  const std::size_t keyAt = config.find("\"api_key\": \"") + 12;
  const std::string key = config.substr(keyAt, config.find('"', keyAt) - keyAt);
  std::string withKey = service->baseURL() + "/sop/handbook.git";
  withKey.insert(withKey.find("//") + 2, "bob%40example.com:" + key + "@");
  ASSERT_EQ(git(bob, bob.work(), {"clone", "-q", withKey, "plain"}).exitCode, 0);
  r = in(bob, bob.work() + "/plain", {"publish"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("working copy of the document library 团队手册 (code HB1)"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(key), std::string::npos);
  EXPECT_EQ(libraries(), std::vector<std::string>{"handbook"});

  // The publisher's own folder, brought up to date, still publishes again to its library.
  r = in(alice, dir, {"pull"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = alice.run({"publish", dir});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(libraries(), std::vector<std::string>{"handbook"});
}

// A display name another library shows already: one line on standard error
// naming that library's code, at publish and at rename; `clone <name>`
// through pipes then lists both with their codes and fails, and the command
// it proposes clones one.
TEST_F(OneLibraryTest, ASharedDisplayNameIsSaidAndCloneAsksForACode) {
  auto r =
      alice.run({"publish", "--code", "OPSA", "--name", "运维手册", "--git-name", "ops-a", makeDocs(alice, "ops-a")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  r = alice.run({"publish", "--code", "OPSB", "--name", "运维手册", "--git-name", "ops-b", makeDocs(alice, "ops-b")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(lines(r.err), 1u) << r.err;
  EXPECT_NE(r.err.find("quorvel: warning: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("运维手册"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("OPSA"), std::string::npos) << r.err;

  r = alice.run({"publish", "--code", "GD", "--name", "Guide", makeDocs(alice, "guide")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  r = alice.run({"rename", "GD", "运维手册"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "文档名称已更新：运维手册 (GD)\n");
  EXPECT_EQ(lines(r.err), 1u) << r.err;
  EXPECT_NE(r.err.find("OPSA"), std::string::npos) << r.err;
  r = alice.run({"rename", "GD", "Guide"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");

  r = bob.run({"clone", "运维手册"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("\"运维手册\" names 2 document libraries"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\n  OPSA  运维手册  (Git name ops-a)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\n  OPSB  运维手册  (Git name ops-b)"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(bob.work() + "/运维手册"));
  r = bob.run({"clone", "--json", "运维手册", "ops"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  const std::string advice = lineAfter(r.err, "例如：");
  EXPECT_EQ(advice, "quorvel clone OPSA ops");
  r = runLine(bob, bob.work(), advice);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "已克隆 运维手册 到 ops\n");
  EXPECT_TRUE(std::filesystem::exists(bob.work() + "/ops/guide.md"));

  // A name only one library has is cloned as before.
  r = bob.run({"clone", "ops-b"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

// Two folders of one Chinese name published at once (in the same second, as
// a rule): two libraries, each with a made-up Git name of its own.
TEST_F(OneLibraryTest, TwoChineseNamedFoldersPublishedAtOnceGetTwoLibraries) {
  const std::string first = makeDocs(alice, "一组/周报");
  const std::string second = makeDocs(alice, "二组/周报");
  auto a = std::async(std::launch::async, [&] { return alice.run({"publish", first}); });
  auto b = std::async(std::launch::async, [&] { return alice.run({"publish", second}); });
  const RunResult ra = a.get(), rb = b.get();
  ASSERT_EQ(ra.exitCode, 0) << ra.err;
  ASSERT_EQ(rb.exitCode, 0) << rb.err;
  const auto names = libraries();
  ASSERT_EQ(names.size(), 2u);
  const std::regex form("sop-[0-9]{14}-[0-9a-z]{6}");
  for (const auto& n : names) EXPECT_TRUE(std::regex_match(n, form)) << n;
  EXPECT_NE(ra.out, rb.out);
}

// Two names that give one Git name: the advice names a free Git name in a
// command that works as printed.
TEST_F(OneLibraryTest, TheAdviceAfterAGitNameCollisionWorks) {
  auto r = alice.run({"publish", makeDocs(alice, "2024年度总结")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string other = makeDocs(bob, "数据库迁移手册（2024 版）");
  r = bob.run({"publish", "--description", "迁移", other});
  ASSERT_EQ(r.exitCode, 1);
  const std::size_t example = r.err.find("例如：\n  ");
  ASSERT_NE(example, std::string::npos) << r.err;
  const std::string advice = lineAfter(r.err, "例如：\n  ");
  EXPECT_EQ(advice, "quorvel publish --git-name 2024-2 --description 迁移 '" + other + "'");
  r = runLine(bob, bob.work(), advice);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(libraries(), (std::vector<std::string>{"2024", "2024-2"}));
  EXPECT_NE(bob.run({"list"}).out.find("数据库迁移手册（2024 版）"), std::string::npos);
}

// At a screen, a name several libraries share is asked about: both listed with
// their codes, and the one chosen by number is cloned.
TEST_F(OneLibraryTest, AtATerminalASharedNameIsAskedAbout) {
  for (const char* folder : {"ops-a", "ops-b"}) {
    const auto r = alice.run({"publish", "--name", "运维手册", "--git-name", folder, makeDocs(alice, folder)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  PtyRun run = startOnPty(bob, {"clone", "运维手册", "chosen"});
  ASSERT_GT(run.pid, 0);
  std::string screen;
  char buf[4096];
  while (screen.find("序号: ") == std::string::npos) {
    const ssize_t n = ::read(run.master, buf, sizeof buf);
    if (n <= 0) break;
    screen.append(buf, static_cast<std::size_t>(n));
  }
  ASSERT_NE(::write(run.master, "2\n", 2), -1);
  const RunResult r = finishOnPty(run);
  screen += r.out;
  EXPECT_EQ(r.exitCode, 0) << screen;
  EXPECT_NE(screen.find("运维手册 对应 2 个文档库"), std::string::npos) << screen;
  EXPECT_NE(screen.find("已克隆 运维手册 到 chosen"), std::string::npos) << screen;
  EXPECT_EQ(git(bob, bob.work() + "/chosen", {"remote", "get-url", "origin"}).out,
            service->baseURL() + "/sop/ops-b.git\n");
}
