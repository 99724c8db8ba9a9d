// update and its report, through the binary, against the sandbox and real git.
#include <filesystem>
#include <set>

#include "base/json.h"
#include "publishing/experience.h"
#include "service_fixture.h"

using namespace quorvel::e2e;

namespace {

class UpdateTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    loginAs(alice, kAlice);
    dir = makeDocs(alice, "handbook");
    const auto r = alice.run({"publish", dir});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    service->clearRequests();
  }
  RunResult updateIn(const std::string& cwd, const std::vector<std::string>& args) {
    RunOptions options;
    options.cwd = cwd;
    return alice.run(args, options);
  }
  quorvel::Json lastReport() {
    const auto reports = service->requestsTo("POST", "/api/experience/document-update");
    EXPECT_FALSE(reports.empty());
    return reports.empty() ? quorvel::Json() : quorvel::Json::parse(reports.back().body);
  }
  std::string head(const std::string& where) { return git(alice, where, {"rev-parse", "HEAD"}).out; }
  std::string dir;
};

}  // namespace

TEST_F(UpdateTest, CommitsPushesAndReportsFromASubfolder) {
  writeFile(dir + "/notes/部署.md", "# 部署\n\n先备份，再发布。\n发布后检查监控。\n");
  const auto r = updateIn(dir + "/notes", {"update", "--message", "  add a check  "});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "已提交并推送到远端 quorvel\n已同步 1 条经验碎片到经验库\n");
  EXPECT_EQ(r.err, "");
  const std::string hash = head(dir);
  EXPECT_EQ(git(alice, service->sopRepoPath("handbook"), {"rev-parse", "master"}).out, hash);

  const auto report = lastReport();
  const std::string body = service->requestsTo("POST", "/api/experience/document-update").back().body;
  EXPECT_TRUE(body.starts_with(R"x({"message":"add a check","repository":"handbook ()x" + service->baseURL() +
                               R"x(/sop/handbook.git)","commit_hash":")x" + hash.substr(0, 40) +
                               R"x(","changed_files":["notes/部署.md"],"diff":")x"))
      << body;
  EXPECT_TRUE(body.ends_with(R"(,"surface":"cli","target_model":"quorvel-cli","options":{"dry_run":false}})")) << body;
  EXPECT_NE(report["diff"].get<std::string>().find("+发布后检查监控。"), std::string::npos);
  const std::string rule = readFile(dir + "/UPDATE-RULE.md");
  EXPECT_EQ(report["update_rule"].get<std::string>(), rule.substr(0, rule.size() - 1));
}

TEST_F(UpdateTest, ServiceCallsShareOneConnection) {
  std::filesystem::remove(dir + "/UPDATE-RULE.md");
  writeFile(dir + "/guide.md", "# Guide\n\nHow we work, now.\n");
  const auto r = updateIn(dir, {"update"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Who am I, the rule template, the report: three calls, with git's push
  // between them, over the connection the first one opened.
  std::vector<std::string> calls;
  std::set<std::string> connections;
  for (const auto& request : service->requests()) {
    if (!request.path.starts_with("/api/")) continue;
    calls.push_back(request.method + " " + request.path);
    connections.insert(request.peer);
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"GET /api/user/me", "GET /api/sop-repos/update-rule",
                                             "POST /api/experience/document-update"}));
  EXPECT_EQ(connections.size(), 1u);
}

TEST_F(UpdateTest, LargeCommitReportsTheSameStartOfThePatchAsGitShows) {
  // Far more patch than the report keeps, with multi-byte text throughout.
  for (int i = 0; i < 60; ++i) {
    std::string text = "# 文档 " + std::to_string(i) + "\n";
    for (int line = 0; line < 40; ++line) text += "第 " + std::to_string(line) + " 行：先备份，再发布。\n";
    writeFile(dir + "/bulk/doc" + std::to_string(i) + ".md", text);
  }
  const auto r = updateIn(dir, {"update"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string full =
      git(alice, dir, {"show", "--format=", "--no-ext-diff", "--find-renames", "--find-copies", "--unified=80", "HEAD"})
          .out;
  ASSERT_GT(full.size(), 90000u);
  const std::string diff = lastReport()["diff"].get<std::string>();
  EXPECT_EQ(diff, quorvel::trimCLIText(full, 24000));
  EXPECT_TRUE(diff.ends_with("\n[truncated]"));
}

TEST_F(UpdateTest, NothingToCommitStillPushesWithoutAReport) {
  const auto r = updateIn(dir, {"update"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "本地没有新变更，已推送当前分支到远端 quorvel\n");
  EXPECT_TRUE(service->requestsTo("POST", "/api/experience/document-update").empty());
}

TEST_F(UpdateTest, FlagsAroundThePathAndArgumentErrors) {
  writeFile(dir + "/guide.md", "# Guide\n\nHow we work, now.\n");
  auto r = alice.run({"update", dir, "--message", "   ", "--skip-fragments"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "已提交并推送到远端 quorvel\n");
  EXPECT_EQ(git(alice, dir, {"log", "-1", "--format=%s"}).out, "Update experience documents\n");
  EXPECT_TRUE(service->requestsTo("POST", "/api/experience/document-update").empty());

  r = alice.run({"update", dir, "stray", "--skip-fragments", "words"});
  EXPECT_EQ(r.err, "quorvel: unexpected arguments: stray words\n");
  r = alice.run({"update", "--kind", "docs", dir});
  EXPECT_EQ(r.err, "quorvel: invalid kind \"docs\"; use sop or repo\n");
  r = alice.run({"update", alice.work()});
  EXPECT_EQ(r.err, "quorvel: path is not inside a Git repository: " + alice.work() +
                       "; run quorvel update from a cloned document repository or use quorvel publish first\n");
  r = alice.run({"update", "--remote", "origin", dir});
  EXPECT_EQ(r.err, "quorvel: git remote \"origin\" not found\n");
}

TEST_F(UpdateTest, NoRemoteCommitsThenFails) {
  ASSERT_EQ(git(alice, dir, {"remote", "remove", "quorvel"}).exitCode, 0);
  writeFile(dir + "/new.md", "# New\n");
  const std::string before = head(dir);
  const auto r = updateIn(dir, {"update"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "quorvel: no git remote found; use quorvel publish first or add a remote\n");
  EXPECT_NE(head(dir), before);
}

// A report the service could not take is sent again by the next update
// (the push already went through); one it refused for good is not.
TEST_F(UpdateTest, ReportFailuresAreWarningsAndRetriedUnlessRefusedForGood) {
  struct Case {
    int status;
    std::string body, warning;
    bool retried;
  };
  const std::vector<Case> cases = {
      {503, R"({"code":50301,"msg":"extraction offline"})", "extraction offline (http=503 code=50301)", true},
      {400, R"({"code":40001,"msg":"diff rejected"})", "diff rejected (http=400 code=40001)", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    writeFile(dir + "/guide.md", "# Guide\n\nChanged " + std::to_string(++n) + ".\n");
    quorvel::sandbox::ProgrammedReply refuse;
    refuse.status = c.status;
    refuse.body = c.body;
    refuse.times = 1;
    service->program("POST", "/api/experience/document-update", refuse);
    auto r = updateIn(dir, {"update"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "已提交并推送到远端 quorvel\n");
    EXPECT_EQ(r.err, "quorvel: 经验碎片同步失败：" + c.warning + "\n");
    const std::string hash = head(dir);

    service->clearRequests();
    r = updateIn(dir, {"update"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto sent = service->requestsTo("POST", "/api/experience/document-update");
    if (c.retried) {
      EXPECT_EQ(r.out, "本地没有新变更，已推送当前分支到远端 quorvel\n已同步 1 条经验碎片到经验库\n");
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(quorvel::Json::parse(sent[0].body)["commit_hash"].get<std::string>() + "\n", hash);
    } else {
      EXPECT_EQ(r.out, "本地没有新变更，已推送当前分支到远端 quorvel\n");
      EXPECT_TRUE(sent.empty());
    }
    // Reported once: a third run has nothing to send.
    service->clearRequests();
    r = updateIn(dir, {"update"});
    EXPECT_TRUE(service->requestsTo("POST", "/api/experience/document-update").empty()) << c.status;
  }
}

// A run whose push failed (or was cut short) leaves its commit; the next
// run pushes it with a commit made by git alone and reports each, oldest
// first, with its own message and changes.
TEST_F(UpdateTest, CommitsAnEarlierRunCouldNotPushAreReportedByTheNext) {
  const std::string url = git(alice, dir, {"remote", "get-url", "quorvel"}).out;
  ASSERT_EQ(git(alice, dir, {"remote", "set-url", "quorvel", service->baseURL() + "/sop/elsewhere.git"}).exitCode, 0);
  writeFile(dir + "/guide.md", "# Guide\n\nFirst edit.\n");
  auto r = updateIn(dir, {"update", "--message", "first edit"});
  ASSERT_EQ(r.exitCode, 1) << r.out;
  const std::string first = head(dir);
  ASSERT_EQ(git(alice, dir, {"remote", "set-url", "quorvel", url.substr(0, url.size() - 1)}).exitCode, 0);
  writeFile(dir + "/plain.md", "# Plain\n\nBy hand.\n");
  ASSERT_EQ(git(alice, dir, {"add", "plain.md"}).exitCode, 0);
  ASSERT_EQ(git(alice, dir, {"commit", "-q", "-m", "by hand"}).exitCode, 0);
  const std::string second = head(dir);

  r = updateIn(dir, {"update", "--message", "not used"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "quorvel: 没有要提交的变更，--message 未使用\n");
  EXPECT_EQ(r.out, "本地没有新变更，已推送之前的 2 个提交到远端 quorvel\n提交 " + first.substr(0, 7) +
                       "：已同步 1 条经验碎片到经验库\n提交 " + second.substr(0, 7) +
                       "：已同步 1 条经验碎片到经验库\n");
  const auto sent = service->requestsTo("POST", "/api/experience/document-update");
  ASSERT_EQ(sent.size(), 2u);
  const auto a = quorvel::Json::parse(sent[0].body), b = quorvel::Json::parse(sent[1].body);
  EXPECT_EQ(a["commit_hash"].get<std::string>() + "\n", first);
  EXPECT_EQ(a["message"].get<std::string>(), "first edit");
  EXPECT_EQ(a["changed_files"], quorvel::Json::parse(R"(["guide.md"])"));
  EXPECT_NE(a["diff"].get<std::string>().find("+First edit."), std::string::npos);
  EXPECT_EQ(b["commit_hash"].get<std::string>() + "\n", second);
  EXPECT_EQ(b["message"].get<std::string>(), "by hand");
  EXPECT_EQ(b["changed_files"], quorvel::Json::parse(R"(["plain.md"])"));

  // Two runs whose commits the remote took (and git recorded that) but
  // that were cut short before reporting: the next run reports both, in
  // the order they were made (within one second).
  ASSERT_EQ(git(alice, dir, {"remote", "set-url", "quorvel", service->baseURL() + "/sop/elsewhere.git"}).exitCode, 0);
  for (const std::string edit : {"third", "fourth"}) {
    writeFile(dir + "/guide.md", "# Guide\n\n" + edit + " edit.\n");
    r = updateIn(dir, {"update", "--message", edit + " edit"});
    ASSERT_EQ(r.exitCode, 1);
  }
  ASSERT_EQ(git(alice, dir, {"remote", "set-url", "quorvel", url.substr(0, url.size() - 1)}).exitCode, 0);
  ASSERT_EQ(git(alice, dir, {"push", "-q", service->sopRepoPath("handbook"), "HEAD:master"}).exitCode, 0);
  ASSERT_EQ(git(alice, dir, {"update-ref", "refs/remotes/quorvel/master", "HEAD"}).exitCode, 0);
  service->clearRequests();
  r = updateIn(dir, {"update"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "本地没有新变更，已推送当前分支到远端 quorvel\n");
  const auto late = service->requestsTo("POST", "/api/experience/document-update");
  ASSERT_EQ(late.size(), 2u);
  EXPECT_EQ(quorvel::Json::parse(late[0].body)["message"].get<std::string>(), "third edit");
  EXPECT_EQ(quorvel::Json::parse(late[1].body)["message"].get<std::string>(), "fourth edit");
  EXPECT_EQ(git(alice, dir, {"for-each-ref", "refs/quorvel/"}).out, "");
}

// A history of hundreds of unpushed commits is not sent as hundreds of
// reports: the newest are, and the rest are counted in a warning.
TEST_F(UpdateTest, OneRunReportsAtMostAHundredCommits) {
  for (int i = 1; i <= 102; ++i) {
    ASSERT_EQ(git(alice, dir, {"commit", "-q", "--allow-empty", "-m", "step " + std::to_string(i)}).exitCode, 0);
  }
  const auto r = updateIn(dir, {"update"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "quorvel: 另有 2 个更早的提交不报告（一次最多报告 100 个）\n");
  EXPECT_TRUE(r.out.starts_with("本地没有新变更，已推送之前的 102 个提交到远端 quorvel\n")) << r.out;
  const auto sent = service->requestsTo("POST", "/api/experience/document-update");
  ASSERT_EQ(sent.size(), 100u);
  EXPECT_EQ(quorvel::Json::parse(sent.front().body)["message"].get<std::string>(), "step 3");
  EXPECT_EQ(quorvel::Json::parse(sent.back().body)["message"].get<std::string>(), "step 102");
}

TEST_F(UpdateTest, PrinterRowsFromTheServiceReply) {
  struct Case {
    std::string data;
    std::string line;
  };
  const std::vector<Case> cases = {
      {R"({"applied_fragments":[{"status":"saved"},{"status":"saved"},{"status":"saved_without_vector"}]})",
       "已同步 3 条经验碎片到经验库，其中 1 条未写入向量库\n"},
      {R"({"applied_fragments":[{"status":"dry_run"}],"model_status":"failed"})",
       "经验碎片检查完成：1 条可保存，当前为 dry run\n"},
      {R"({"model_status":"timeout","reason":"  "})", "经验碎片检查未完成：timeout\n"},
      {R"({"applied_fragments":[{"status":"Saved"},{"status":"error"}],"model_status":"ok"})",
       "经验碎片检查完成：1 条保存失败或跳过\n"},
      {R"({"model_status":"ok","reason":" nothing new "})", "经验碎片检查完成： nothing new \n"},
      {R"({"model_status":"ok"})", "经验碎片检查完成：本次无可保存碎片\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    writeFile(dir + "/guide.md", "# Guide\n\nRevision " + std::to_string(++n) + ".\n");
    quorvel::sandbox::ProgrammedReply reply;
    reply.body = R"({"code":0,"data":)" + c.data + "}";
    service->program("POST", "/api/experience/document-update", reply);
    const auto r = updateIn(dir, {"update"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "已提交并推送到远端 quorvel\n" + c.line) << c.data;
  }
}

TEST_F(UpdateTest, WorkingCopyFromAPlainCloneWithCredentialsInItsURL) {
  // A clone whose remote URL carries user information: the label drops it.
  // git signs in with what the URL carries (here Bob's own key), as plain
  // git does; quorvel's helper is asked only for URLs without it.
  loginAs(bob, kBob);
  auto r = bob.run({"clone", "handbook", "copy"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string copy = bob.work() + "/copy";
  const std::string url = service->baseURL() + "/sop/handbook.git";
  const std::string key = quorvel::Json::parse(readFile(configPath(bob)))["api_key"].get<std::string>();
  const std::string withUser = "http://bob%40example.com:" + key + "@" + url.substr(7);
  ASSERT_EQ(git(bob, copy, {"remote", "add", "upstream", withUser}).exitCode, 0);
  writeFile(copy + "/guide.md", "# Guide\n\nBob was here.\n");
  RunOptions options;
  options.cwd = copy;
  r = bob.run({"update", "--remote", "upstream"}, options);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "已提交并推送到远端 upstream\n已同步 1 条经验碎片到经验库\n");
  const auto report = quorvel::Json::parse(service->requestsTo("POST", "/api/experience/document-update").back().body);
  EXPECT_EQ(report["repository"].get<std::string>(), "copy (" + url + ")");
  EXPECT_EQ(r.out.find(key), std::string::npos);
}
