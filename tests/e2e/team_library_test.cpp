// Two members of a team sharing libraries through the service: what ordinary
// use must never scatter, lose or leak. Through the binary, with real git.
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <thread>

#include "base/json.h"
#include "service_fixture.h"

using namespace quorvel::e2e;

namespace {

class TeamLibraryTest : public ServiceTest {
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
  // The service's libraries, by Git name.
  std::vector<std::string> libraries() {
    std::vector<std::string> names;
    const auto folder = std::filesystem::path(service->sopRepoPath("x")).parent_path();
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> serviceBranches(const std::string& gitName) {
    std::vector<std::string> names;
    std::string listed = out(alice, service->sopRepoPath(gitName), {"for-each-ref", "--format=%(refname:short)"});
    for (std::size_t at = 0; at < listed.size();) {
      const std::size_t nl = listed.find('\n', at);
      names.push_back(listed.substr(at, nl - at));
      at = nl == std::string::npos ? listed.size() : nl + 1;
    }
    return names;
  }
  std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  // Alice's library "handbook" on `main`, and Bob's clone of it.
  void shareHandbook() {
    git(alice, alice.home(), {"config", "--global", "init.defaultBranch", "main"});
    aliceDir = makeDocs(alice, "handbook");
    auto r = alice.run({"publish", aliceDir});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(out(alice, aliceDir, {"branch", "--show-current"}), "main\n");
    r = in(bob, bob.work(), {"clone", "HANDBOOK", "handbook"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    bobDir = bob.work() + "/handbook";
  }
  std::string aliceDir, bobDir;
};

}  // namespace

// A working copy on `main` (git's suggested default) that publish set up to
// track master: update and pull go where the team reads, not to a branch
// of the same name nobody follows.
TEST_F(TeamLibraryTest, UpdateAndPullFollowTheTrackedBranch) {
  shareHandbook();
  writeFile(aliceDir + "/guide.md", "# Guide\n\nHow we work, revised.\n");
  auto r = in(alice, aliceDir, {"update", "--skip-fragments"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "已提交并推送到远端 quorvel\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(serviceBranches("handbook"), std::vector<std::string>{"master"});

  // Bob's clone (master tracking origin/master) pulls as before.
  r = in(bob, bobDir, {"pull"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "已拉取远端最新文档：origin/master\n");
  EXPECT_EQ(readFile(bobDir + "/guide.md"), "# Guide\n\nHow we work, revised.\n");

  writeFile(bobDir + "/notes/部署.md", "# 部署\n\n先备份，再发布，再检查。\n");
  r = in(bob, bobDir, {"update", "--skip-fragments"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = in(alice, aliceDir, {"pull"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "已拉取远端最新文档：quorvel/master\n");
  EXPECT_EQ(readFile(aliceDir + "/notes/部署.md"), "# 部署\n\n先备份，再发布，再检查。\n");
}

TEST_F(TeamLibraryTest, APushThatMakesABranchNobodyReadsSaysSo) {
  shareHandbook();
  git(alice, aliceDir, {"switch", "-q", "-c", "draft"});
  writeFile(aliceDir + "/draft.md", "# Draft\n");
  auto r = in(alice, aliceDir, {"update", "--skip-fragments"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("new branch draft on remote quorvel"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("follow master"), std::string::npos) << r.err;
  // Pushing the same branch again: it exists now, nothing to warn of.
  writeFile(aliceDir + "/draft.md", "# Draft 2\n");
  r = in(alice, aliceDir, {"update", "--skip-fragments"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// Ran again in the same folder, publish goes to the library it made, also
// for a name that gives a time-stamped Git name.
TEST_F(TeamLibraryTest, PublishingAFolderAgainKeepsOneLibrary) {
  const std::string dir = makeDocs(alice, "周报");
  auto r = alice.run({"publish", dir});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto first = libraries();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(first[0].starts_with("sop-")) << first[0];
  writeFile(dir + "/week2.md", "# 第二周\n");
  // The time-stamped name of a run in the next second would be another one.
  const std::time_t started = std::time(nullptr);
  while (std::time(nullptr) == started) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  r = alice.run({"publish", dir});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(libraries(), first);
  EXPECT_NE(r.out.find("/sop/" + first[0] + ".git"), std::string::npos) << r.out;
}

// Which library a folder goes to when it is published again: the one its own
// remote names, in the form publish gives it, of the kind asked for, unless
// another Git name is asked for. A parent's remote, another service's, or a
// URL publish would not form says nothing.
TEST_F(TeamLibraryTest, WhichLibraryAFolderIsPublishedToAgain) {
  const auto publish = [&](const std::string& dir, std::vector<std::string> flags) {
    flags.insert(flags.begin(), {"publish", dir});
    const auto r = alice.run(flags);
    EXPECT_EQ(r.exitCode, 0) << dir << "\n" << r.err;
    return r.out;
  };
  const std::string root = service->baseURL();
  const std::string first = makeDocs(alice, "handbook");
  publish(first, {});
  ASSERT_EQ(libraries(), std::vector<std::string>{"handbook"});

  // Renamed, and given another display name: the same library.
  const std::string renamed = alice.work() + "/handbook-v2";
  std::filesystem::rename(first, renamed);
  writeFile(renamed + "/more.md", "# More\n");
  EXPECT_NE(publish(renamed, {}).find("/sop/handbook.git"), std::string::npos);
  EXPECT_NE(publish(renamed, {"--name", "手册第二版"}).find("/sop/handbook.git"), std::string::npos);
  EXPECT_EQ(libraries(), std::vector<std::string>{"handbook"});

  // A folder inside it, without a repository of its own, is a library of its own.
  writeFile(renamed + "/inner/guide.md", "# Inner\n");
  const std::string before = out(alice, service->sopRepoPath("handbook"), {"rev-parse", "master"});
  EXPECT_NE(publish(renamed + "/inner", {}).find("/sop/inner.git"), std::string::npos);
  EXPECT_EQ(out(alice, service->sopRepoPath("handbook"), {"rev-parse", "master"}), before);

  // Asked for as a plain repository: not the library.
  publish(renamed, {"--kind", "repo"});
  EXPECT_TRUE(std::filesystem::exists(service->repoPath("u1", "handbook-v2")));
  EXPECT_EQ(libraries(), (std::vector<std::string>{"handbook", "inner"}));

  // Another Git name asked for: that library, and the folder follows it.
  const std::string other = makeDocs(alice, "ops");
  publish(other, {});
  EXPECT_NE(publish(other, {"--git-name", "ops-guide"}).find("/sop/ops-guide.git"), std::string::npos);
  EXPECT_NE(publish(other, {}).find("/sop/ops-guide.git"), std::string::npos);

  // Remotes publish would not have formed: the folder's own name decides.
  for (const auto& [folder, url] :
       std::vector<std::pair<std::string, std::string>>{{"elsewhere", "http://elsewhere.invalid/sop/handbook.git"},
                                                        {"no-suffix", root + "/sop/handbook"},
                                                        {"deeper", root + "/sop/x/handbook.git"},
                                                        {"escaped", root + "/sop/hand%62ook.git"}}) {
    const std::string dir = makeDocs(alice, folder);
    git(alice, dir, {"init", "-q"});
    git(alice, dir, {"remote", "add", "quorvel", url});
    EXPECT_NE(publish(dir, {}).find("/sop/" + folder + ".git"), std::string::npos) << url;
  }
  EXPECT_EQ(libraries(), (std::vector<std::string>{"deeper", "elsewhere", "escaped", "handbook", "inner", "no-suffix",
                                                   "ops", "ops-guide"}));

  // A plain repository given another name is another repository.
  const std::string tools = makeDocs(alice, "tools");
  publish(tools, {"--kind", "repo"});
  publish(tools, {"--kind", "repo", "--name", "tools-2"});
  EXPECT_TRUE(std::filesystem::exists(service->repoPath("u1", "tools-2")));
}

// A publish stopped during its push (the service drops it) is finished by
// the natural retry, with --code as at first.
TEST_F(TeamLibraryTest, AnInterruptedPublishIsFinishedByItsRetry) {
  const std::string dir = makeDocs(alice, "ops");
  quorvel::sandbox::ProgrammedReply drop;
  drop.status = 500;
  drop.times = 1;
  service->program("POST", "/sop/ops.git/git-receive-pack", drop);
  auto r = alice.run({"publish", dir, "--code", "OPS1"});
  ASSERT_NE(r.exitCode, 0);
  // A service that checks the code before the name finds the code taken.
  quorvel::sandbox::ProgrammedReply codeTaken;
  codeTaken.status = 409;
  codeTaken.body = R"({"code":40903,"msg":"code already exists","data":null})";
  codeTaken.times = 1;
  service->program("POST", "/api/sop-repos/create-simple", codeTaken);
  r = alice.run({"publish", dir, "--code", "OPS1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("quorvel clone OPS1"), std::string::npos) << r.out;
  EXPECT_EQ(libraries(), std::vector<std::string>{"ops"});
  EXPECT_EQ(out(alice, service->sopRepoPath("ops"), {"rev-parse", "master"}), out(alice, dir, {"rev-parse", "HEAD"}));
}

// Two names that give one Git name: the second stops before pushing, names
// the library it would have pushed into, and leaves the folder's remote as it was.
TEST_F(TeamLibraryTest, ASecondLibraryUnderTheSameGitNameStopsBeforePushing) {
  auto r = alice.run({"publish", makeDocs(alice, "2024年度总结")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string before = out(alice, service->sopRepoPath("2024"), {"rev-parse", "master"});
  const std::string other = makeDocs(bob, "数据库迁移手册（2024 版）");
  writeFile(other + "/migration.md", "# 迁移\n");
  r = bob.run({"publish", other});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Git name 2024 already exists (2024年度总结"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--git-name"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("git pull"), std::string::npos) << r.err;
  EXPECT_EQ(out(alice, service->sopRepoPath("2024"), {"rev-parse", "master"}), before);
  EXPECT_NE(git(bob, other, {"remote", "get-url", "quorvel"}).exitCode, 0);
  r = bob.run({"publish", other, "--git-name", "db-migration"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

TEST_F(TeamLibraryTest, NoSecretsOrSettingsArePublished) {
  // The home folder itself.
  auto r = in(alice, alice.home(), {"publish"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("refusing to publish " + alice.home()), std::string::npos) << r.err;
  EXPECT_TRUE(std::filesystem::exists(alice.home() + "/.quorvel/config.json"));
  EXPECT_FALSE(std::filesystem::exists(alice.home() + "/.git"));
  // A folder that holds the home folder: a home inside our own work folder,
  // so that even a faulty build could only publish that.
  RunOptions nested;
  nested.env["HOME"] = alice.work() + "/people/ada";
  nested.env["QUORVEL_API_KEY"] = "qvk_anykeyatall";
  std::filesystem::create_directories(alice.work() + "/people/ada");
  r = alice.run({"publish", alice.work() + "/people"}, nested);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("refusing to publish " + alice.work() + "/people"), std::string::npos) << r.err;

  // A folder holding the configuration (QUORVEL_CONFIG inside it) and a key.
  const std::string dir = makeDocs(alice, "notes");
  std::filesystem::create_directories(dir + "/.quorvel");
  std::filesystem::copy_file(configPath(alice), dir + "/.quorvel/config.json");
  // A picture is not read: what looks like a secret in it is not text.
  writeFile(dir + "/image.bin", std::string("\x89PNG\0\0password=hunter2hunter2\n<<<<<<< x\n", 40));
  writeFile(dir + "/deploy.md",
            "# Deploy\n\nSteps.\n\naws_secret_access_key = wJalrXUtnFEMI/K7MDENG/bPxRfiCYq8Zv3Lk2Tx9\n");
  RunOptions options;
  options.cwd = dir;
  options.env["QUORVEL_CONFIG"] = dir + "/.quorvel/config.json";
  r = alice.run({"publish"}, options);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("  deploy.md:5: "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("wJalrXUtnFEMI"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(".quorvel"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("image.bin"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("nothing was committed"), std::string::npos) << r.err;
  EXPECT_NE(git(alice, dir, {"rev-parse", "--verify", "HEAD"}).exitCode, 0);

  // Checked and allowed: committed, the configuration folder still left out.
  r = alice.run({"publish", "--allow-secrets"}, options);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("deploy.md:5"), std::string::npos) << r.err;
  const std::string files = out(alice, service->sopRepoPath("notes"), {"ls-tree", "-r", "--name-only", "master"});
  EXPECT_NE(files.find("deploy.md"), std::string::npos);
  EXPECT_EQ(files.find(".quorvel"), std::string::npos) << files;

  // update reviews what it commits the same way.
  writeFile(dir + "/more.md",
            "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n-----END OPENSSH PRIVATE KEY-----\n");
  r = alice.run({"update", "--skip-fragments"}, options);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("  more.md:1: private-key"), std::string::npos) << r.err;
}

// The home folder and every folder that holds it are refused, however the
// path is written or reached; a folder beside it, or inside it, is not. The
// home lies inside our own work folder, so that even a faulty build could
// only publish that.
TEST_F(TeamLibraryTest, TheHomeFolderRuleAtItsEdges) {
  const std::string w = alice.work();
  for (const char* folder : {"/people/ada/docs", "/people/ad", "/people/adam", "/real/ada"}) {
    std::filesystem::create_directories(w + folder);
  }
  std::filesystem::create_symlink(w + "/real/ada", w + "/people/linked");
  const struct {
    std::string home, target, cwd;
    bool refused;
  } cases[] = {
      {w + "/people/ada", w + "/people/ada", "", true},
      {w + "/people/ada", w + "/people", "", true},
      {w + "/people/ada", w, "", true},
      {w + "/people/ada", "/", "", true},
      {w + "/people/ada", w + "/people/ada/", "", true},
      {w + "/people/ada", w + "/people/ada/docs/..", "", true},
      {w + "/people/ada", w + "/people//./ada", "", true},
      {w + "/people/ada", "", w + "/people/ada", true},
      {w + "/people/ada", "..", w + "/people/ada/docs", true},
      {w + "/people/ada/", w + "/people/ada", "", true},
      {w + "/people/ada/docs/..", w + "/people", "", true},
      // Reached through a link: the same folder.
      {w + "/people/linked", w + "/real/ada", "", true},
      {w + "/people/linked", w + "/real", "", true},
      {w + "/people/linked", "", w + "/people/linked", true},
      {w + "/real/ada", w + "/people/linked", "", true},
      // Inside it, and beside it under names that begin or continue its own.
      {w + "/people/ada", w + "/people/ada/docs", "", false},
      {w + "/people/ada", w + "/people/ad", "", false},
      {w + "/people/ada", w + "/people/adam", "", false},
      {w + "/people/ada/docs", w + "/people/ada/docs/../../ad", "", false},
  };
  for (const auto& c : cases) {
    RunOptions options;
    options.env["HOME"] = c.home;
    options.env["QUORVEL_API_KEY"] = "qvk_anykeyatall";  // refused by the service, if it is ever asked
    if (!c.cwd.empty()) options.cwd = c.cwd;
    std::vector<std::string> args = {"publish", "--yes"};
    if (!c.target.empty()) args.push_back(c.target);
    const auto r = alice.run(args, options);
    EXPECT_EQ(r.exitCode, 1) << c.home << " " << c.target;
    EXPECT_EQ(r.err.starts_with("quorvel: refusing to publish "), c.refused)
        << "HOME=" << c.home << " publish " << c.target << " in " << c.cwd << "\n"
        << r.err;
  }
  EXPECT_TRUE(service->requestsTo("POST", "/api/sop-repos/create-simple").empty());
  for (const char* folder : {"/people/ada", "/people", "", "/real/ada"}) {
    EXPECT_FALSE(std::filesystem::exists(w + folder + "/.git")) << folder;
  }
}

TEST_F(TeamLibraryTest, ARepositorysOwnAuthorIsKept) {
  const std::string dir = makeDocs(alice, "own");
  git(alice, dir, {"init", "-q"});
  git(alice, dir, {"config", "user.name", "Carol Local"});
  git(alice, dir, {"config", "user.email", "carol@example.org"});
  auto r = alice.run({"publish", dir});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(out(alice, dir, {"log", "-1", "--format=%an <%ae>"}), "Carol Local <carol@example.org>\n");

  // Where quorvel set the author, it keeps it current.
  const std::string fresh = makeDocs(alice, "fresh");
  r = alice.run({"publish", fresh});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(out(alice, fresh, {"log", "-1", "--format=%an <%ae>"}), "Alice <alice@example.com>\n");
  writeFile(fresh + "/x.md", "x\n");
  RunOptions options;
  options.env["QUORVEL_GIT_AUTHOR_NAME"] = "Alice W.";
  options.cwd = fresh;
  r = alice.run({"update", "--skip-fragments"}, options);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  writeFile(fresh + "/y.md", "y\n");
  r = in(alice, fresh, {"update", "--skip-fragments"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(out(alice, fresh, {"log", "-1", "--format=%an"}), "Alice\n");
}

// A teammate pushed first: git's words once, then one line saying what to
// run; the merge it names, and unresolved conflicts never committed.
TEST_F(TeamLibraryTest, ConflictsEndWithTheNextStepAndAreNeverCommitted) {
  shareHandbook();
  writeFile(bobDir + "/notes/部署.md", "# 部署\n\nBob 的步骤。\n");
  writeFile(bobDir + "/notes/新.md", "Bob 写的\n");
  auto r = in(bob, bobDir, {"update", "--skip-fragments"});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  writeFile(aliceDir + "/notes/部署.md", "# 部署\n\nAlice 的步骤。\n");
  writeFile(aliceDir + "/notes/新.md", "Alice 写的\n");  // added on both sides
  r = in(alice, aliceDir, {"update", "--skip-fragments"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(count(r.err, "[rejected]"), 1u) << r.err;
  EXPECT_EQ(r.err.find("hint:"), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with("运行 quorvel pull --merge 合并，再运行 quorvel update\n")) << r.err;

  r = in(alice, aliceDir, {"pull"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.ends_with("各有新提交：运行 quorvel pull --merge 合并，解决冲突后运行 quorvel update\n")) << r.err;

  r = in(alice, aliceDir, {"pull", "--merge"});
  EXPECT_EQ(r.exitCode, 1);
  // Paths as they are, not git's octal escapes.
  EXPECT_NE(r.err.find("notes/部署.md"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("git add"), std::string::npos) << r.err;

  const std::string headBefore = out(alice, aliceDir, {"rev-parse", "HEAD"});
  r = in(alice, aliceDir, {"update", "--skip-fragments"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("unresolved conflicts in notes/新.md, notes/部署.md"), std::string::npos) << r.err;
  git(alice, aliceDir, {"add", "notes/部署.md", "notes/新.md"});
  r = in(alice, aliceDir, {"update", "--skip-fragments"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("conflict markers in notes/新.md:1, notes/部署.md:3"), std::string::npos) << r.err;
  EXPECT_EQ(out(alice, aliceDir, {"rev-parse", "HEAD"}), headBefore);

  writeFile(aliceDir + "/notes/部署.md", "# 部署\n\nAlice 和 Bob 的步骤。\n");
  writeFile(aliceDir + "/notes/新.md", "两人写的\n");
  r = in(alice, aliceDir, {"update", "--skip-fragments"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = in(bob, bobDir, {"pull"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(readFile(bobDir + "/notes/部署.md"), "# 部署\n\nAlice 和 Bob 的步骤。\n");
}

// Edits made under contention reach the service: the user's own commit
// after a refused push, and a conflict's resolution (a merge is described by
// the files it changed of its own, against its first parent; a clean merge
// brings only commits reported by whoever pushed them).
TEST_F(TeamLibraryTest, EveryCommitPushedAfterARefusalIsReportedOnce) {
  shareHandbook();
  const auto reports = [&] {
    std::vector<quorvel::Json> out;
    for (const auto& request : service->requestsTo("POST", "/api/experience/document-update"))
      out.push_back(quorvel::Json::parse(request.body));
    service->clearRequests();
    return out;
  };
  writeFile(bobDir + "/notes/bob.md", "Bob 写的\n");
  auto r = in(bob, bobDir, {"update", "--message", "bob adds"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  writeFile(aliceDir + "/notes/alice.md", "Alice 写的\n");
  r = in(alice, aliceDir, {"update", "--message", "alice adds"});
  ASSERT_EQ(r.exitCode, 1) << r.out;
  const std::string own = out(alice, aliceDir, {"rev-parse", "HEAD"});
  r = in(alice, aliceDir, {"pull", "--merge"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  reports();
  r = in(alice, aliceDir, {"update"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "本地没有新变更，已推送之前的 2 个提交到远端 quorvel\n已同步 1 条经验碎片到经验库\n");
  auto sent = reports();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["commit_hash"].get<std::string>() + "\n", own);
  EXPECT_EQ(sent[0]["message"].get<std::string>(), "alice adds");
  EXPECT_EQ(sent[0]["changed_files"], quorvel::Json::parse(R"(["notes/alice.md"])"));

  // Both change the same lines; Alice resolves the conflict.
  r = in(bob, bobDir, {"pull"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  writeFile(bobDir + "/notes/部署.md", "# 部署\n\nBob 的步骤。\n");
  r = in(bob, bobDir, {"update", "--message", "bob's steps"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  writeFile(aliceDir + "/notes/部署.md", "# 部署\n\nAlice 的步骤。\n");
  r = in(alice, aliceDir, {"update", "--message", "alice's steps"});
  ASSERT_EQ(r.exitCode, 1) << r.out;
  const std::string mine = out(alice, aliceDir, {"rev-parse", "--short=7", "HEAD"});
  r = in(alice, aliceDir, {"pull", "--merge"});
  ASSERT_EQ(r.exitCode, 1);
  writeFile(aliceDir + "/notes/部署.md", "# 部署\n\nAlice 和 Bob 的步骤。\n");
  git(alice, aliceDir, {"add", "notes/部署.md"});
  reports();
  r = in(alice, aliceDir, {"update", "--message", "both steps"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string merge = out(alice, aliceDir, {"rev-parse", "--short=7", "HEAD"});
  EXPECT_EQ(r.out, "已提交并推送到远端 quorvel，连同之前的 1 个提交\n提交 " + mine.substr(0, 7) +
                       "：已同步 1 条经验碎片到经验库\n提交 " + merge.substr(0, 7) + "：已同步 1 条经验碎片到经验库\n");
  sent = reports();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["message"].get<std::string>(), "alice's steps");
  EXPECT_EQ(sent[1]["message"].get<std::string>(), "both steps");
  EXPECT_EQ(sent[1]["changed_files"], quorvel::Json::parse(R"(["notes/部署.md"])"));
  const std::string diff = sent[1]["diff"].get<std::string>();
  EXPECT_NE(diff.find("-Alice 的步骤。\n+Alice 和 Bob 的步骤。"), std::string::npos) << diff;
  EXPECT_EQ(diff.find("@@@"), std::string::npos) << diff;  // not git's combined form
}

// Asking for help changes nothing, for every command.
TEST_F(TeamLibraryTest, HelpNeverRunsTheCommand) {
  const std::string config = readFile(configPath(alice));
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"logout", "--help"},
                                                                                    {"key", "clear", "-h"},
                                                                                    {"key", "show", "--help"},

                                                                                    {"publish", ".", "--help"},
                                                                                    {"update", "-h"},
                                                                                    {"pull", "--help"},
                                                                                    {"clone", "x", "-h"},
                                                                                    {"list", "-help"},
                                                                                    {"whoami", "--help"},
                                                                                    {"login", "-h"},
                                                                                    {"rename", "x", "--help"},
                                                                                    {"git-credential", "--help"},
                                                                                    {"capture", "--help"}}) {
    const auto r = alice.run(args);
    EXPECT_EQ(r.exitCode, 0) << args[0] << " " << args[1] << "\n" << r.err;
    EXPECT_EQ(r.out, "") << args[0] << " " << args[1];
    EXPECT_TRUE(r.err.starts_with("Usage of ")) << args[0] << " " << args[1] << "\n" << r.err;
  }
  EXPECT_EQ(readFile(configPath(alice)), config);
  EXPECT_TRUE(service->requests().empty() || service->requestsTo("POST", "/api/sop-repos/create-simple").empty());
}

TEST_F(TeamLibraryTest, FlagsAfterThePathAreApplied) {
  const std::string dir = makeDocs(alice, "folder");
  auto r = alice.run({"publish", dir, "--name", "发布说明", "--code", "FLAG1", "--git-name", "release-notes"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("quorvel clone FLAG1"), std::string::npos) << r.out;
  const auto created = quorvel::Json::parse(service->requestsTo("POST", "/api/sop-repos/create-simple").at(0).body);
  EXPECT_EQ(created["displayName"].get<std::string>(), "发布说明");
  EXPECT_EQ(created["gitName"].get<std::string>(), "release-notes");

  r = alice.run({"list", "--kind", "repo"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  service->clearRequests();
  r = alice.run({"clone", "nothing-here", "--kind", "repo"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_FALSE(service->requestsTo("GET", "/api/repos").empty());
  EXPECT_TRUE(service->requestsTo("GET", "/api/sop-repos").empty());
}

TEST_F(TeamLibraryTest, AMissingGitIsNamed) {
  const std::string dir = makeDocs(alice, "nogit");
  RunOptions options;
  options.cwd = dir;
  options.env["PATH"] = alice.home();  // no git on it
  // Where the message would have blamed the folder, it names git instead.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"update"}, {"pull"}}) {
    const auto r = alice.run(args, options);
    EXPECT_EQ(r.exitCode, 1) << args[0];
    EXPECT_TRUE(r.err.starts_with("quorvel: git was not found: install Git")) << args[0] << ": " << r.err;
  }
  const auto r = alice.run({"publish", "--yes"}, options);
  EXPECT_EQ(r.err, "quorvel: git init failed: exec: \"git\": executable file not found in $PATH\n\n");
}

// At a terminal a first publish shows what it will send and asks; "no"
// leaves the folder as it was.
TEST_F(TeamLibraryTest, AFirstPublishAtATerminalAsksFirst) {
  const std::string dir = makeDocs(alice, "asked");
  writeFile(dir + "/.env", "A=1\n");
  // What git will not commit is not on the screen.
  writeFile(dir + "/.gitignore", "local.env\n");
  writeFile(dir + "/local.env", "B=2\n");
  PtyOptions options;
  options.cwd = dir;
  PtyRun run = startOnPty(alice, {"publish"}, options);
  ASSERT_GT(run.pid, 0);
  std::string screen;
  char buf[4096];
  while (screen.find("[y/N]") == std::string::npos) {
    const ssize_t n = ::read(run.master, buf, sizeof buf);
    if (n <= 0) break;
    screen.append(buf, static_cast<std::size_t>(n));
  }
  ASSERT_NE(::write(run.master, "n\n", 2), -1);
  const RunResult r = finishOnPty(run);
  screen += r.out;
  EXPECT_NE(screen.find("共 4 个文件"), std::string::npos) << screen;
  EXPECT_NE(screen.find("    .env"), std::string::npos) << screen;
  EXPECT_NE(screen.find("    .gitignore"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("local.env"), std::string::npos) << screen;
  EXPECT_NE(screen.find("publish cancelled"), std::string::npos) << screen;
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_FALSE(std::filesystem::exists(dir + "/.git"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/UPDATE-RULE.md"));
  EXPECT_TRUE(service->requestsTo("POST", "/api/sop-repos/create-simple").empty());
}
