// Our credentials go to the service and nowhere else: not to a working copy's
// other remotes, a submodule's host, a host a Git redirect names, nor a host
// an API redirect names. The foreign hosts are a second sandbox on loopback
// that records what reaches it.
#include <chrono>
#include <thread>

#include "api/http.h"
#include "base/encoding.h"
#include "service_fixture.h"

using namespace quorvel::e2e;
using quorvel::sandbox::ProgrammedReply;
using quorvel::sandbox::RecordedRequest;

namespace {

class ForeignHostTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    quorvel::sandbox::Options options;
    options.accounts = {kAlice};
    options.echoOtpToStdout = false;
    foreign = std::make_unique<quorvel::sandbox::Sandbox>(options);
    std::string error;
    ASSERT_TRUE(foreign->start(&error)) << error;
    loginAs(alice, kAlice);
    dir = makeDocs(alice, "handbook");
    const auto r = alice.run({"publish", dir});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    service->clearRequests();
  }
  void TearDown() override {
    foreign->stop();
    ServiceTest::TearDown();
  }
  RunResult in(const std::string& cwd, const std::vector<std::string>& args) {
    RunOptions options;
    options.cwd = cwd;
    return alice.run(args, options);
  }
  std::string keyOf(const UserEnv& user) const {
    const std::string c = readFile(configPath(user));
    const auto s = c.find("\"api_key\": \"") + 12;
    return c.substr(s, c.find('"', s) - s);
  }
  // Whatever reached the foreign host must carry nothing of ours.
  void expectNothingOfOurs(const std::vector<RecordedRequest>& requests) {
    for (const auto& r : requests) {
      EXPECT_FALSE(r.header("authorization").has_value()) << r.method << " " << r.path;
      EXPECT_EQ(r.body.find(kAlice.password), std::string::npos) << r.path;
    }
  }
  std::string foreignURL(const std::string& path) const { return foreign->baseURL() + path; }
  std::size_t reports() const { return service->requestsTo("POST", "/api/experience/document-update").size(); }

  std::unique_ptr<quorvel::sandbox::Sandbox> foreign;
  std::string dir;
};

}  // namespace

TEST_F(ForeignHostTest, UpdateAndPullTalkToTheServiceRemoteOnly) {
  // A folder cloned from elsewhere, then published: origin is foreign.
  ASSERT_EQ(git(alice, dir, {"remote", "add", "origin", foreignURL("/sop/handbook.git")}).exitCode, 0);
  writeFile(dir + "/guide.md", "# Guide\n\nChanged.\n");
  auto r = in(dir, {"update"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "已提交并推送到远端 quorvel\n已同步 1 条经验碎片到经验库\n");
  EXPECT_EQ(r.err, "");
  r = in(dir, {"pull"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "已拉取远端最新文档：quorvel/master\n");
  EXPECT_TRUE(foreign->requests().empty());

  // Named by the user: used, with a warning, and without our credentials.
  r = in(dir, {"update", "--remote", "origin"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.starts_with("quorvel: warning: git remote origin is outside the service root " +
                                service->baseURL() +
                                "; it gets no credentials and the service no update report\nquorvel: git push "
                                "origin HEAD failed: "))
      << r.err;
  r = in(dir, {"pull", "--remote", "origin"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.starts_with("quorvel: warning: git remote origin is outside the service root " +
                                service->baseURL() + "; it gets no credentials\nquorvel: git pull "))
      << r.err;
  EXPECT_FALSE(foreign->requests().empty());
  expectNothingOfOurs(foreign->requests());
}

TEST_F(ForeignHostTest, APushThatGoesElsewhereIsNotReported) {
  const std::string bare = alice.work() + "/mirror.git";
  ASSERT_EQ(git(alice, alice.work(), {"init", "-q", "--bare", bare}).exitCode, 0);
  struct Case {
    std::vector<std::string> setup;  // git arguments run in the working copy
    std::vector<std::string> args;
    std::string remote;
  };
  const std::vector<Case> cases = {
      // Judged by where the push goes: the push URL, not the fetch URL.
      {{"remote", "set-url", "--push", "quorvel", bare}, {"update"}, "quorvel"},
      {{"remote", "add", "mirror", bare}, {"update", "--remote", "mirror"}, "mirror"},
  };
  int n = 0;
  for (const auto& c : cases) {
    ASSERT_EQ(git(alice, dir, c.setup).exitCode, 0);
    writeFile(dir + "/guide.md", "# Guide\n\nRevision " + std::to_string(++n) + ".\n");
    const auto r = in(dir, c.args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "已提交并推送到远端 " + c.remote + "\n");
    EXPECT_EQ(r.err, "quorvel: warning: git remote " + c.remote + " is outside the service root " + service->baseURL() +
                         "; it gets no credentials and the service no update report\n");
    EXPECT_EQ(git(alice, bare, {"rev-parse", "master"}).out, git(alice, dir, {"rev-parse", "HEAD"}).out);
    EXPECT_EQ(reports(), 0u);
  }
}

TEST_F(ForeignHostTest, ASubmoduleOnAnotherHostGetsNoCredentials) {
  // The library holds a submodule whose URL is on another host; the working
  // copy fetches submodules on every run.
  const std::string sub = alice.work() + "/sub.git";
  ASSERT_EQ(git(alice, alice.work(), {"init", "-q", "--bare", sub}).exitCode, 0);
  const std::string seed = alice.work() + "/seed";
  ASSERT_EQ(git(alice, alice.work(), {"clone", "-q", sub, seed}).exitCode, 0);
  writeFile(seed + "/a.md", "a\n");
  ASSERT_EQ(git(alice, seed, {"add", "a.md"}).exitCode, 0);
  ASSERT_EQ(git(alice, seed, {"-c", "user.name=a", "-c", "user.email=a@b", "commit", "-qm", "a"}).exitCode, 0);
  ASSERT_EQ(git(alice, seed, {"push", "-q", "origin", "HEAD"}).exitCode, 0);
  ASSERT_EQ(git(alice, dir, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", sub, "vendor"}).exitCode, 0);
  ASSERT_EQ(
      git(alice, dir, {"config", "-f", ".gitmodules", "submodule.vendor.url", foreignURL("/u1/sub.git")}).exitCode, 0);
  ASSERT_EQ(git(alice, dir, {"submodule", "sync", "-q"}).exitCode, 0);
  ASSERT_EQ(git(alice, dir, {"config", "submodule.recurse", "true"}).exitCode, 0);
  auto r = in(dir, {"update", "--skip-fragments"});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  in(dir, {"pull"});
  EXPECT_FALSE(foreign->requestsTo("GET", "/u1/sub.git/info/refs").empty());
  expectNothingOfOurs(foreign->requests());
}

TEST_F(ForeignHostTest, GitRedirectsAreNotFollowed) {
  // The foreign host answers the ref listing as the real one would, without
  // asking for credentials, so that git would go on to post there.
  quorvel::HttpRequest listing;
  listing.method = "GET";
  listing.url = service->baseURL() + "/sop/handbook.git/info/refs?service=git-upload-pack";
  listing.headers = {{"Authorization", "Basic " + quorvel::base64Encode(kAlice.email + ":" + keyOf(alice))}};
  auto advert = quorvel::newDefaultTransport()->send(listing);
  ASSERT_TRUE(advert && advert->status == 200);
  ProgrammedReply replay;
  replay.body = advert->body;
  replay.headers = {{"Content-Type", "application/x-git-upload-pack-advertisement"}};
  foreign->program("GET", "/sop/handbook.git/info/refs", replay);

  ProgrammedReply away;
  away.status = 302;
  away.headers = {{"Location", foreignURL("/sop/handbook.git/info/refs?service=git-upload-pack")}};
  service->program("GET", "/sop/handbook.git/info/refs", away);
  const auto r = in(dir, {"pull"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.starts_with("quorvel: git pull --ff-only quorvel master failed: ")) << r.err;
  expectNothingOfOurs(foreign->requests());
}

TEST_F(ForeignHostTest, APIBodiesStayWithTheService) {
  struct Case {
    std::vector<std::string> args;
    std::string path;
    int exitCode;
  };
  const std::vector<Case> cases = {
      {{"login", "--email", kAlice.email, "--password", kAlice.password}, "/api/auth/login", 1},
      {{"key", "create", "--name", "laptop"}, "/api/api-keys", 1},
  };
  for (const auto& c : cases) {
    for (const int status : {307, 308}) {
      ProgrammedReply away;
      away.status = status;
      away.headers = {{"Location", foreignURL(c.path)}};
      service->program("POST", c.path, away);
      const auto r = alice.run(c.args);
      EXPECT_EQ(r.exitCode, c.exitCode);
      EXPECT_EQ(r.err, "quorvel: Post \"" + service->baseURL() + c.path + "\": redirect to \"" + foreignURL(c.path) +
                           "\" refused: the request body goes to no other server\n");
    }
  }
  // A captured prompt is kept locally instead.
  ProgrammedReply away;
  away.status = 307;
  away.headers = {{"Location", foreignURL("/api/prompts/capture")}};
  service->program("POST", "/api/prompts/capture", away);
  RunOptions options;
  options.stdinText = R"({"session_id":"s","hook_event_name":"UserPromptSubmit","prompt":"the prompt text"})";
  options.env = {{"QUORVEL_CAPTURE_ACTIVE", "1"}};
  const auto r = alice.run({"capture-hook", "codex"}, options);
  EXPECT_EQ(r.exitCode, 0);
  // The upload may finish after the hook has ended, and the file exists a
  // moment before its line is written.
  const std::string events = alice.home() + "/.quorvel/prompt-captures/events.jsonl";
  EXPECT_TRUE(
      eventually([&] { return exists(events) && readFile(events).find("the prompt text") != std::string::npos; }));

  EXPECT_TRUE(foreign->requests().empty());
}
