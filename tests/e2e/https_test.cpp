// The whole flow over HTTPS, git included, against a service whose
// certificate only the CA named by SSL_CERT_FILE vouches for.
#include "service_fixture.h"

using namespace quorvel::e2e;

namespace {

class HttpsTest : public ServiceTest {
 protected:
  HttpsTest() { tls = true; }
  RunResult in(UserEnv& user, const std::string& cwd, const std::vector<std::string>& args, RunOptions options = {}) {
    options.cwd = cwd;
    return user.run(args, options);
  }
};

}  // namespace

TEST_F(HttpsTest, EveryCommandAndGitTrustTheGivenCA) {
  ASSERT_TRUE(service->baseURL().starts_with("https://127.0.0.1:"));
  loginAs(alice, kAlice);
  loginAs(bob, kBob);

  const std::string dir = makeDocs(alice, "handbook");
  auto r = alice.run({"publish", dir});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(git(alice, dir, {"remote", "get-url", "quorvel"}).out, service->baseURL() + "/sop/handbook.git\n");

  r = bob.run({"list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("handbook"), std::string::npos) << r.out;
  r = bob.run({"clone", "handbook", "copy"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string copy = bob.work() + "/copy";
  EXPECT_EQ(readFile(copy + "/guide.md"), "# Guide\n\nHow we work.\n");

  writeFile(dir + "/guide.md", "# Guide\n\nHow we work, over TLS.\n");
  r = in(alice, dir, {"update", "--message", "tls"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "已提交并推送到远端 quorvel\n已同步 1 条经验碎片到经验库\n");
  r = in(bob, copy, {"pull"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(readFile(copy + "/guide.md"), "# Guide\n\nHow we work, over TLS.\n");

  RunOptions hook;
  hook.stdinText = R"({"session_id":"s","hook_event_name":"UserPromptSubmit","prompt":"over https"})";
  hook.env = {{"QUORVEL_CAPTURE_ACTIVE", "1"}, {"QUORVEL_CAPTURE_DEBUG", "1"}};
  r = alice.run({"capture-hook", "codex"}, hook);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(service->prompts().size(), 1u);
  EXPECT_NE(service->prompts()[0].body.find("\"over https\""), std::string::npos);

  // Without the CA the service is not trusted.
  RunOptions untrusted;
  untrusted.unset = {"SSL_CERT_FILE"};
  r = alice.run({"whoami"}, untrusted);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("certificate"), std::string::npos) << r.err;
  // git on its own does not read SSL_CERT_FILE: the clone, push and pull
  // above worked because quorvel handed it the CA for the service.
  r = git(bob, copy, {"ls-remote", service->baseURL() + "/sop/handbook.git"});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("certificate"), std::string::npos) << r.err;
}

TEST_F(HttpsTest, AFolderOfAuthoritiesIsTrustedBesideTheSystemOnes) {
  loginAs(alice, kAlice);
  const TempDir folder("quorvel-ca-folder");
  writeFile(folder.file("sandbox.pem"), readFile(service->caFile()));
  ASSERT_EQ(alice.runProgram("openssl", {"rehash", folder.path()}).exitCode, 0);
  RunOptions viaFolder;
  viaFolder.unset = {"SSL_CERT_FILE"};
  viaFolder.env = {{"SSL_CERT_DIR", folder.path()}};
  auto r = alice.run({"whoami"}, viaFolder);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Alice <alice@example.com> (u1)\n");

  // git trusts the folder for the service too, though on its own it reads
  // neither variable: the push and the clone work because quorvel hands the
  // folder on.
  const std::string dir = makeDocs(alice, "handbook");
  r = alice.run({"publish", dir}, viaFolder);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = alice.run({"clone", "handbook", "copy"}, viaFolder);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(readFile(alice.work() + "/copy/guide.md"), "# Guide\n\nHow we work.\n");
  r = alice.runProgram("git", {"ls-remote", service->baseURL() + "/sop/handbook.git"}, viaFolder);
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("certificate"), std::string::npos) << r.err;

  const TempDir empty("quorvel-ca-folder");
  viaFolder.env = {{"SSL_CERT_DIR", empty.path()}};
  r = alice.run({"whoami"}, viaFolder);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("certificate"), std::string::npos) << r.err;
}
