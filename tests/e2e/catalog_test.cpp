// list, clone, pull and rename, through the binary, against the sandbox.
#include "service_fixture.h"

using namespace quorvel::e2e;

namespace {

// Gives each test two users signed in to the same service. Alice mostly publishes and Bob works
// with what she published, so a test can tell what an owner sees from what another account sees.
// The base SetUp has to run first, since the sign-ins depend on what it prepares.
class CatalogTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    loginAs(alice, kAlice);
    loginAs(bob, kBob);
  }
  // Publishes a folder of Alice's as a library with the given code and name.
  void publishLibrary(const std::string& folder, const std::string& code, const std::string& name,
                      const std::string& description = "") {
    // The folder name doubles as the git name, so a test can select the library by it and find
    // Alice's working copy at alice.work() + "/" + folder.
    const std::string dir = makeDocs(alice, folder);
    std::vector<std::string> args = {"publish", "--code", code, "--name", name, "--git-name", folder};
    // An empty description leaves the flag out altogether, so publish falls back to its own
    // behaviour instead of receiving an empty value.
    if (!description.empty()) args.insert(args.end(), {"--description", description});
    args.push_back(dir);
    const auto r = alice.run(args);
    // A fatal assertion returns only from this helper; the calling test carries on after the
    // failure is recorded.
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  // Runs a command from a chosen directory, for commands such as pull and update that find their
  // repository from where they are started.
  RunResult in(UserEnv& user, const std::string& cwd, const std::vector<std::string>& args) {
    RunOptions options;
    options.cwd = cwd;
    return user.run(args, options);
  }
};

}  // namespace

TEST_F(CatalogTest, ListsBothKinds) {
  EXPECT_EQ(bob.run({"list"}).out, "没有可 clone 的文档库。\n");
  EXPECT_EQ(bob.run({"list", "--kind", "normal"}).out, "没有可访问的仓库。\n");
  publishLibrary("ops", "ab12", "运维手册", "Repository created with markdown file");
  publishLibrary("guide", "GD", "Guide", "How to");
  // The kind is trimmed and matched without regard to case, and "rules" selects the library
  // listing.
  auto r = bob.run({"list", "--kind", " Rules "});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Columns are padded by character count, not display width: the widest name, Guide, has 5
  // characters plus 2 spaces, so the 4-character name gets 3 spaces and the 2-character heading 5.
  // The description "Repository created with markdown file" is shown as blank, and the code ab12
  // comes back in upper case.
  EXPECT_EQ(r.out,
            "#  CODE  名称     描述\n"
            "1  AB12  运维手册   \n"
            "2  GD    Guide  How to\n");

  const std::string tools = makeDocs(alice, "tools");
  ASSERT_EQ(alice.run({"publish", "--kind", "repo", tools}).exitCode, 0);
  r = alice.run({"list", "--kind", "repo"});
  EXPECT_EQ(r.out, " 1. tools                            private  owner=Alice - Empty repository created\n");
  EXPECT_EQ(bob.run({"list", "--kind", "repo"}).out, "没有可访问的仓库。\n");

  // Forget the traffic so far, so that the empty request list below proves these errors are found
  // before anything is sent.
  service->clearRequests();
  EXPECT_EQ(bob.run({"list", "--kind", "x"}).err, "quorvel: invalid kind \"x\"; use sop or repo\n");
  RunOptions noKey;
  // Pointing the configuration at a file that does not exist hides Bob's saved sign-in.
  noKey.env = {{"QUORVEL_CONFIG", bob.home() + "/none.json"}};
  EXPECT_EQ(bob.run({"list"}, noKey).exitCode, 1);
  EXPECT_TRUE(service->requests().empty());
  const auto flagError = bob.run({"list", "--kind"});
  EXPECT_EQ(flagError.exitCode, 2);
  EXPECT_TRUE(flagError.err.starts_with("flag needs an argument: -kind\nUsage of list:\n")) << flagError.err;
}

TEST_F(CatalogTest, ClonesBySelector) {
  publishLibrary("ops", "ab12", "运维/手册");
  publishLibrary("docs-lib", "DOCS", "Docs Library");
  struct Case {
    std::vector<std::string> args;
    std::string folder;
  };
  // In turn: a code with spaces, a hyphen and lower case still finds AB12; a git name; a display
  // name in another case; and --name matching the code DOCS. Without a target argument the folder
  // takes the display name, with the slash turned into a hyphen. Every case lands in a different
  // folder, so an earlier clone cannot satisfy a later check.
  const std::vector<Case> cases = {
      {{"clone", " ab-12 "}, "运维-手册"},
      {{"clone", "ops", "by-git-name"}, "by-git-name"},
      {{"clone", "docs library", "by-display-name"}, "by-display-name"},
      {{"clone", "--name", "docs", "--kind", "sop"}, "Docs Library"},
  };
  for (const auto& c : cases) {
    const auto r = bob.run(c.args);
    ASSERT_EQ(r.exitCode, 0) << c.args[1] << r.err;
    EXPECT_TRUE(exists(bob.work() + "/" + c.folder + "/guide.md")) << c.folder;
    EXPECT_TRUE(r.out.ends_with(" 到 " + c.folder + "\n")) << r.out;
    // The published library already holds the rule: nothing fetched, one line.
    EXPECT_EQ(r.out.find("已补充维护说明"), std::string::npos);
  }
  const auto missing = bob.run({"clone", "nope"});
  EXPECT_EQ(missing.err, "quorvel: SOP document not found: nope; run quorvel list to get the code\n");
}

TEST_F(CatalogTest, InteractiveChoice) {
  // With nothing to choose from, the command ends with an error whatever the input says.
  EXPECT_EQ(bob.run({"clone"}, std::string("1\n")).err, "quorvel: no accessible repositories\n");
  publishLibrary("first", "F1", "First");
  publishLibrary("second", "S2", "Second");
  // Two libraries are listed, so only 1 and 2 are valid: 0, -1 and 3 fall outside, and text, a
  // blank line and end of input get the same error.
  for (const std::string answer : {"0\n", "-1\n", "abc\n", "\n", "3\n", ""}) {
    const auto r = bob.run({"clone"}, answer);
    EXPECT_EQ(r.err, "quorvel: invalid selection\n") << answer;
    EXPECT_TRUE(r.out.ends_with("选择要 clone 的序号: ")) << r.out;
  }
  // The answer needs no closing newline.
  auto r = bob.run({"clone"}, std::string("2"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("选择要 clone 的序号: 已克隆 Second 到 Second\n")) << r.out;
  // An empty selector still brings up the menu while the second argument names the folder. " 02 "
  // is trimmed and read as 2, and the line after it is ignored.
  r = bob.run({"clone", "", "again"}, std::string(" 02 \nmore\n"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(exists(bob.work() + "/again/guide.md"));
}

TEST_F(CatalogTest, ClonesAPlainRepositoryAndWritesTheRuleWhenMissing) {
  const std::string tools = makeDocs(alice, "tools");
  // Published without the rule, so the check below shows that cloning a plain repository does not
  // add it, unlike cloning a library.
  ASSERT_EQ(alice.run({"publish", "--kind", "repo", "--skip-update-rule", tools}).exitCode, 0);
  auto r = alice.run({"clone", "--kind", "repo", "tools", "tools-copy"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "已克隆 tools 到 tools-copy\n");
  EXPECT_FALSE(exists(alice.work() + "/tools-copy/UPDATE-RULE.md"));

  // A listing without an owner: the current user's id is used.
  quorvel::sandbox::ProgrammedReply listing;
  listing.body = R"({"code":0,"data":[{"name":"tools","owner":"","owner_name":"Alice"}]})";
  service->program("GET", "/api/repos", listing);
  r = alice.run({"clone", "--kind", "repo", "tools", "second"});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  // A library published without the rule gets it at clone time.
  const std::string bare = makeDocs(alice, "bare-lib");
  ASSERT_EQ(alice.run({"publish", "--skip-update-rule", "--code", "BL", bare}).exitCode, 0);
  r = bob.run({"clone", "bl"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "已补充维护说明：UPDATE-RULE.md\n已克隆 bare-lib 到 bare-lib\n");
  EXPECT_TRUE(exists(bob.work() + "/bare-lib/UPDATE-RULE.md"));
}

TEST_F(CatalogTest, HostileNamesFromTheServiceStayInTheFolder) {
  const std::string tools = makeDocs(alice, "tools");
  ASSERT_EQ(alice.run({"publish", "--kind", "repo", tools}).exitCode, 0);
  const std::string sandboxDir = bob.work() + "/sandbox";
  writeFile(sandboxDir + "/.keep", "");
  // Passed on unchanged, a name with a leading dash would be read by git as an option,
  // --upload-pack even naming a command to run, and ../ would climb out of the folder.
  for (const std::string hostile : {"--upload-pack=touch pwned", "../../outside", "-x"}) {
    quorvel::sandbox::ProgrammedReply listing;
    listing.body = R"({"code":0,"data":[{"name":")" + hostile + R"(","owner":"u1"}]})";
    service->program("GET", "/api/repos", listing);
    RunOptions options;
    options.cwd = sandboxDir;
    // Choosing from the menu makes the name come from the service's reply, not from the command
    // line.
    options.stdinText = "1\n";
    const auto r = alice.run({"clone", "--kind", "repo"}, options);
    EXPECT_EQ(r.exitCode, 1) << hostile;
    EXPECT_FALSE(exists(sandboxDir + "/pwned"));
    EXPECT_FALSE(exists(alice.work() + "/outside"));
    EXPECT_FALSE(exists(bob.work() + "/outside"));
  }
}

TEST_F(CatalogTest, PullFastForwardsAndSyncsTheRule) {
  publishLibrary("lib", "LB", "Lib");
  const std::string mine = alice.work() + "/lib";
  ASSERT_EQ(bob.run({"clone", "lb", "copy"}).exitCode, 0);
  const std::string theirs = bob.work() + "/copy";
  writeFile(theirs + "/guide.md", "# Guide\n\nBob's change.\n");
  // Bob's update reaches the service, which leaves Alice's copy one change behind and able to
  // fast-forward.
  ASSERT_EQ(in(bob, theirs, {"update"}).exitCode, 0);

  // Started in a subfolder, pull still finds the repository around it.
  auto r = in(alice, mine + "/notes", {"pull"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "已拉取远端最新文档：quorvel/master\n");
  EXPECT_EQ(readFile(mine + "/guide.md"), "# Guide\n\nBob's change.\n");

  // A changed template (and a CRLF copy) is brought up to date, not committed.
  service->setUpdateRuleTemplate("# Rule v2\r\n\r\nKeep it short.\r\n");
  r = in(alice, mine, {"pull", "--branch", " master "});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "已拉取远端最新文档：quorvel/master\n已同步维护说明到最新版：UPDATE-RULE.md\n");
  EXPECT_EQ(readFile(mine + "/UPDATE-RULE.md"), "# Rule v2\n\nKeep it short.\n");
  // The blank first column means the rule was changed in the working tree but not staged.
  EXPECT_EQ(git(alice, mine, {"status", "--porcelain"}).out, " M UPDATE-RULE.md\n");
  r = in(alice, mine, {"pull"});
  EXPECT_EQ(r.out, "已拉取远端最新文档：quorvel/master\n");

  // Diverged history is refused, not merged.
  writeFile(theirs + "/guide.md", "# Guide\n\nBob again.\n");
  ASSERT_EQ(in(bob, theirs, {"update"}).exitCode, 0);
  // The synced rule is still uncommitted, so -a has something to commit. That local commit, beside
  // Bob's new one, is what makes the histories diverge.
  ASSERT_EQ(git(alice, mine, {"commit", "-qam", "local"}).exitCode, 0);
  r = in(alice, mine, {"pull"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.starts_with("quorvel: git pull --ff-only quorvel master failed: exit status ")) << r.err;

  EXPECT_EQ(in(alice, mine, {"pull", "--remote", "upstream"}).err, "quorvel: git remote \"upstream\" not found\n");
  service->clearRequests();
  // Alice's work folder contains the repository but is not inside one.
  EXPECT_EQ(alice.run({"pull"}).err,
            "quorvel: path is not inside a Git repository: " + alice.work() + "; run quorvel clone first\n");
  EXPECT_TRUE(service->requests().empty());
  EXPECT_EQ(alice.run({"pull", "missing"}).err, "quorvel: path is not a directory: " + alice.work() + "/missing\n");
}

TEST_F(CatalogTest, RenameFindsTheLibraryAndChecksFirst) {
  publishLibrary("lib", "AB12", "Old");
  auto r = bob.run({"rename", "ab12", "--name", "新名称"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "文档名称已更新：新名称 (AB12)\n");
  // The library is found by code but updated by git name, and a description that was not given is
  // left out of the body. The last request is taken because earlier renames stay in the list.
  EXPECT_EQ(service->requestsTo("POST", "/api/sop-repos/update-metadata").back().body,
            R"({"displayName":"新名称","gitName":"lib"})");
  EXPECT_NE(bob.run({"list"}).out.find("新名称"), std::string::npos);

  // Here the flag comes first, the git name is matched in another case, and the new name is given
  // as a second argument instead of --name.
  r = bob.run({"rename", "--description", "  Ops notes ", "LIB", "Newer"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "文档名称已更新：Newer (AB12)\n文档描述已更新：Ops notes\n");
  EXPECT_EQ(service->requestsTo("POST", "/api/sop-repos/update-metadata").back().body,
            R"({"description":"Ops notes","displayName":"Newer","gitName":"lib"})");
  // The selector is the display name set by the previous rename. A blank description counts as not
  // given, so only the name is reported.
  r = bob.run({"rename", "newer", "--name", "Final", "--description", "  "});
  EXPECT_EQ(r.out, "文档名称已更新：Final (AB12)\n");

  service->clearRequests();
  RunOptions noKey;
  noKey.env = {{"QUORVEL_CONFIG", bob.home() + "/none.json"}};
  // The key is checked before the arguments: the same bare command reports a missing key here and
  // its usage once a key is present.
  EXPECT_TRUE(bob.run({"rename"}, noKey).err.starts_with("quorvel: missing API key"));
  EXPECT_EQ(bob.run({"rename"}).err, "quorvel: usage: quorvel rename <code|git-name> --name \"new document name\"\n");
  EXPECT_EQ(bob.run({"rename", "ab12", "--name", "  "}).err,
            "quorvel: new document name is required; use --name \"new document name\"\n");
  EXPECT_TRUE(service->requests().empty());
}
