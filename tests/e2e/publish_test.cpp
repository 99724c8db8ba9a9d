// publish, through the binary, against the sandbox and real git.
#include <sys/stat.h>

#include <cstdlib>
#include <regex>

#include "service_fixture.h"

using namespace quorvel::e2e;

namespace {

class PublishTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    loginAs(alice, kAlice);
    loginAs(bob, kBob);
  }
  std::string aliceKey() const {
    const std::string c = readFile(configPath(alice));
    const auto s = c.find("\"api_key\": \"") + 12;
    return c.substr(s, c.find('"', s) - s);
  }
  // A plain clone with the Basic credentials, as any git user would make it.
  RunResult plainClone(const std::string& url, const std::string& dest) const {
    RunOptions options;
    options.cwd = alice.work();
    const std::string auth = "http.extraHeader=Authorization: Basic " + base64("alice@example.com:" + aliceKey());
    return alice.runProgram("git", {"-c", auth, "clone", url, dest}, options);
  }
  static std::string base64(const std::string& s) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    int val = 0, bits = -6;
    for (unsigned char c : s) {
      val = (val << 8) + c;
      bits += 8;
      while (bits >= 0) {
        out.push_back(a[(val >> bits) & 0x3F]);
        bits -= 6;
      }
    }
    if (bits > -6) out.push_back(a[((val << 8) >> (bits + 8)) & 0x3F]);
    while (out.size() % 4) out.push_back('=');
    return out;
  }
};

}  // namespace

TEST_F(PublishTest, PublishesADocumentLibraryAndAgainWithoutChanges) {
  const std::string dir = makeDocs(alice, "team-handbook");
  RunOptions in;
  in.cwd = dir;
  auto r = alice.run({"publish", "--description", "How we work", "--code", "hb-1"}, in);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string url = service->baseURL() + "/sop/team-handbook.git";
  EXPECT_EQ(r.out, "已创建提交并推送到 " + url + "\n团队成员可运行：quorvel clone HB1\n");
  EXPECT_EQ(service->requestsTo("POST", "/api/sop-repos/create-simple").at(0).body,
            R"({"code":"HB1","description":"How we work","displayName":"team-handbook","gitName":"team-handbook"})");
  EXPECT_TRUE(exists(dir + "/UPDATE-RULE.md"));
  EXPECT_EQ(fileMode(dir + "/UPDATE-RULE.md"), 0644u);
  EXPECT_EQ(git(alice, dir, {"remote", "get-url", "quorvel"}).out, url + "\n");
  EXPECT_EQ(git(alice, dir, {"config", "user.email"}).out, "alice@example.com\n");

  // A plain clone of the published URL holds the documents on master.
  ASSERT_EQ(plainClone(url, "check").exitCode, 0);
  EXPECT_EQ(readFile(alice.work() + "/check/notes/部署.md"), "# 部署\n\n先备份，再发布。\n");
  EXPECT_EQ(readFile(alice.work() + "/check/UPDATE-RULE.md"), readFile(dir + "/UPDATE-RULE.md"));
  EXPECT_EQ(git(alice, alice.work() + "/check", {"rev-parse", "--abbrev-ref", "HEAD"}).out, "master\n");

  // Second run: the library exists (40902), found again by its Git name.
  r = alice.run({"publish", dir});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "本地没有新变更，已确认远端 " + url + " 可用\n团队成员可运行：quorvel clone HB1\n");
}

TEST_F(PublishTest, NamesOfTheLibraryAndTheRepository) {
  // No ASCII letters in the folder name: a time-stamped Git name (with a hash
  // that tells folders apart) for a library…
  const std::string dir = makeDocs(alice, "运维手册");
  auto r = alice.run({"publish", dir});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto body = service->requestsTo("POST", "/api/sop-repos/create-simple").at(0).body;
  EXPECT_TRUE(std::regex_search(body, std::regex(R"("displayName":"运维手册","gitName":"sop-\d{14}-[0-9a-z]{6}")")))
      << body;

  // …and no repository at all, with no request sent.
  service->clearRequests();
  r = alice.run({"publish", "--kind", "repo", dir});
  EXPECT_EQ(r.err, "quorvel: repository name is empty after sanitization\n");
  EXPECT_TRUE(service->requests().empty());

  // --git-name is used as given; flags after the path are applied too.
  const std::string other = makeDocs(alice, "ops");
  r = alice.run({"publish", "--git-name", " Ops_Guide.v2 ", other, "--name", "运维指南"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(service->requestsTo("POST", "/api/sop-repos/create-simple").at(0).body.find(R"("displayName":"运维指南")"),
            std::string::npos);
  EXPECT_NE(r.out.find("/sop/Ops_Guide.v2.git"), std::string::npos) << r.out;

  for (const std::string& bad : {alice.work() + "/ops/guide.md", alice.work() + "/missing"}) {
    r = alice.run({"publish", bad});
    EXPECT_EQ(r.err, "quorvel: path is not a directory: " + bad + "\n");
  }
}

TEST_F(PublishTest, PlainRepositoryKeepsTheFolderAsItIs) {
  const std::string dir = makeDocs(alice, "my tools");
  writeFile(dir + "/UPDATE-RULE.md", "local rule\n");
  // An existing remote of that name is re-pointed.
  ASSERT_EQ(git(alice, dir, {"init", "-q"}).exitCode, 0);
  ASSERT_EQ(git(alice, dir, {"remote", "add", "quorvel", "http://elsewhere.invalid/x.git"}).exitCode, 0);
  auto r = alice.run({"publish", "--kind", "repository", "--tags", " a, ,b,", "--private=false", dir});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string url = service->baseURL() + "/u1/my-tools.git";
  EXPECT_EQ(r.out, "已创建提交并推送到 " + url + "\n团队成员可运行：quorvel clone my-tools\n");
  EXPECT_EQ(service->requestsTo("POST", "/api/repos").at(0).body,
            R"({"description":"","name":"my-tools","private":false,"tags":["a","b"]})");
  EXPECT_EQ(readFile(dir + "/UPDATE-RULE.md"), "local rule\n");
  EXPECT_EQ(git(alice, dir, {"remote", "get-url", "quorvel"}).out, url + "\n");
}

TEST_F(PublishTest, SkipUpdateRuleAndAnotherOwnersRepository) {
  const std::string dir = makeDocs(alice, "shared-tools");
  ASSERT_EQ(alice.run({"publish", "--kind", "repo", "--skip-update-rule", dir}).exitCode, 0);
  EXPECT_FALSE(exists(dir + "/UPDATE-RULE.md"));
  EXPECT_TRUE(service->requestsTo("GET", "/api/sop-repos/update-rule").empty());

  // Bob, granted access, publishes his own folder of the same name: the
  // repository exists, so he pushes under Alice's owner id.
  ASSERT_TRUE(service->grantCollaborator("u1", "shared-tools", kBob.email));
  const std::string bobs = makeDocs(bob, "shared-tools");
  writeFile(bobs + "/bob.md", "# Bob\n");
  RunOptions in;
  in.cwd = bobs;
  const auto r = bob.run({"publish", "--kind", "repo", "--remote", " ", "--skip-update-rule"}, in);
  // Histories differ, so the push is refused; the URL used is Alice's.
  EXPECT_NE(git(bob, bobs, {"remote", "get-url", "quorvel"}).out.find("/u1/shared-tools.git"), std::string::npos)
      << r.out << r.err;
}

TEST_F(PublishTest, CredentialsNeverOnACommandLine) {
  // A stand-in git first on PATH records every argument vector.
  const std::string bin = alice.home() + "/bin";
  const std::string log = alice.home() + "/git-argv.log";
  const auto realGit = alice.runProgram("sh", {"-c", "command -v git"}).out;
  writeFile(bin + "/git", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " + log + "\nexec " +
                              realGit.substr(0, realGit.size() - 1) + " \"$@\"\n");
  ::chmod((bin + "/git").c_str(), 0755);
  RunOptions options;
  options.env = {{"PATH", bin + ":" + std::string(std::getenv("PATH"))}};
  const std::string dir = makeDocs(alice, "secret-check");
  const auto r = alice.run({"publish", dir}, options);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string argv = readFile(log);
  EXPECT_NE(argv.find("push -u quorvel HEAD:master"), std::string::npos) << argv;
  EXPECT_EQ(argv.find(aliceKey()), std::string::npos);
  EXPECT_EQ(argv.find(base64("alice@example.com:" + aliceKey())), std::string::npos);
  EXPECT_EQ(argv.find("extraHeader"), std::string::npos);
  // The Git server did receive the credentials.
  bool sawBasic = false;
  for (const auto& req : service->requests()) {
    if (req.header("authorization") == "Basic " + base64("alice@example.com:" + aliceKey())) sawBasic = true;
  }
  EXPECT_TRUE(sawBasic);

  // A failed push names the caller's arguments only.
  quorvel::sandbox::ProgrammedReply refuse;
  refuse.status = 500;
  service->program("GET", "/sop/secret-check.git/info/refs", refuse);
  writeFile(dir + "/more.md", "more\n");
  const auto failed = alice.run({"publish", dir}, options);
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_TRUE(failed.err.starts_with("quorvel: git push -u quorvel HEAD:master failed: exit status ")) << failed.err;
  EXPECT_EQ(failed.err.find(aliceKey()), std::string::npos);
  EXPECT_EQ(failed.err.find("Basic"), std::string::npos);
}
