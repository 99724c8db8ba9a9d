// The sandbox service itself, through the clients people use against it:
// curl for the JSON API and git for the repositories.
#include "sandbox.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "harness.h"

using namespace quorvel::e2e;
using nlohmann::json;
namespace sandbox = quorvel::sandbox;

namespace {

const sandbox::Account kAlice{"alice@example.com", "alice-pass", "Alice", ""};
const sandbox::Account kBob{"bob@example.com", "bob-pass", "Bob", ""};

struct HttpResult {
  int curlExit = -1;
  std::string statusLine;
  int status = 0;
  std::string headers;  // as sent, status line excluded
  std::string body;
  json envelope() const { return json::parse(body, nullptr, false); }
};

class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox::Options options;
    options.accounts = {kAlice, kBob};
    options.echoOtpToStdout = false;
    service = std::make_unique<sandbox::Sandbox>(options);
    std::string error;
    ASSERT_TRUE(service->start(&error)) << error;
  }
  void TearDown() override { service->stop(); }

  HttpResult http(const std::string& method, const std::string& path, const std::string& body = "",
                  const std::vector<std::string>& headers = {}) const {
    std::vector<std::string> args = {"-s", "-i", "-X", method, service->baseURL() + path};
    for (const auto& h : headers) args.insert(args.end(), {"-H", h});
    RunOptions options;
    if (!body.empty()) {
      args.insert(args.end(), {"-H", "Content-Type: application/json", "--data-binary", "@-"});
      options.stdinText = body;
    }
    const RunResult run = user.runProgram("curl", args, options);
    HttpResult result;
    result.curlExit = run.exitCode;
    const auto headEnd = run.out.find("\r\n\r\n");
    const std::string head = run.out.substr(0, headEnd);
    result.statusLine = head.substr(0, head.find("\r\n"));
    result.headers = head.substr(result.statusLine.size());
    if (headEnd != std::string::npos) result.body = run.out.substr(headEnd + 4);
    if (result.statusLine.size() > 12) result.status = std::stoi(result.statusLine.substr(9, 3));
    return result;
  }
  HttpResult withKey(const std::string& key, const std::string& method, const std::string& path,
                     const std::string& body = "") const {
    return http(method, path, body, {"Authorization: Bearer " + key});
  }
  RunResult git(const std::vector<std::string>& args, const std::string& cwd = "") const {
    RunOptions options;
    options.cwd = cwd;
    return user.runProgram("git", args, options);
  }
  // Git with HTTP Basic credentials, sent the way the client sends them.
  RunResult gitAs(const std::string& userName, const std::string& key, std::vector<std::string> args,
                  const std::string& cwd = "") const {
    const std::string credentials = userName + ":" + key;
    const RunResult encoded = user.runProgram("base64", {"-w0"}, RunOptions{credentials, "", {}, {}});
    args.insert(args.begin(), {"-c", "http.extraHeader=Authorization: Basic " + encoded.out});
    return git(args, cwd);
  }
  // A working copy with one new commit, ready to push.
  std::string commitIn(const std::string& name) const {
    const std::string dir = user.work() + "/" + name;
    writeFile(dir + "/guide.md", "# Guide\n");
    EXPECT_EQ(git({"init", "-q", dir}).exitCode, 0);
    EXPECT_EQ(git({"add", "."}, dir).exitCode, 0);
    EXPECT_EQ(git({"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-qm", "first"}, dir).exitCode, 0);
    return dir;
  }
  std::string headOf(const std::string& bareRepo) const {
    return git({"--git-dir=" + bareRepo, "rev-parse", "--verify", "-q", "master"}).out;
  }

  std::unique_ptr<sandbox::Sandbox> service;
  UserEnv user;
};

}  // namespace

TEST(SandboxLifecycle, StartsAndStopsRepeatedly) {
  sandbox::Sandbox service;
  for (int round = 0; round < 2; ++round) {
    std::string error;
    ASSERT_TRUE(service.start(&error)) << error;
    EXPECT_GT(service.port(), 0);
    EXPECT_TRUE(std::filesystem::is_directory(service.dataDir()));
    UserEnv user;
    const auto r =
        user.runProgram("curl", {"-s", "-o", "/dev/null", "-w", "%{http_code}", service.baseURL() + "/api/user/me"});
    EXPECT_EQ(r.out, "401") << "round " << round;
    service.stop();
    EXPECT_FALSE(std::filesystem::exists(service.dataDir())) << "a temporary data folder is removed on stop";
  }
}

// A Git upload is read for as long as it keeps coming, within two bounds:
// the whole request's time and the longest pause between its bytes. Either
// one, when hit, ends the request with an error and a line in the log that
// names the bound. (The bounds here are tiny; the client's pauses only make
// sure they are passed.)
TEST(SandboxGitBounds, BoundHitIsSaidInTheLog) {
  struct Case {
    const char* name;
    std::chrono::milliseconds longestRequest;
    std::chrono::seconds longestPause;
    std::chrono::milliseconds clientPause;  // longer than the bound it is to hit
    bool sendsTheRest;                      // after its pause; otherwise it stays silent
    const char* status;
    const char* logged;
  };
  const Case cases[] = {
      {"request too long", std::chrono::milliseconds(1), std::chrono::seconds(300), std::chrono::milliseconds(50), true,
       "HTTP/1.1 408", "a Git request may take 0 s at most"},
      {"pause too long", std::chrono::hours(1), std::chrono::seconds(1), std::chrono::seconds(2), false, "HTTP/1.1 400",
       "nothing came for 1 s, the longest pause allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mutex;
    std::vector<std::string> logged;
    sandbox::Options options;
    options.echoOtpToStdout = false;
    options.longestGitRequest = c.longestRequest;
    options.longestPause = c.longestPause;
    options.log = [&](const std::string& line) {
      std::lock_guard lock(mutex);
      logged.push_back(line);
    };
    sandbox::Sandbox service(options);
    std::string error;
    ASSERT_TRUE(service.start(&error)) << error;

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(service.port()));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string head =
        "POST /sop/handbook.git/git-receive-pack HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\n12345";
    ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    std::this_thread::sleep_for(c.clientPause);
    if (c.sendsTheRest) ASSERT_EQ(::write(fd, "67890", 5), 5);
    std::string reply;
    char buf[512];
    for (ssize_t n; reply.find("\r\n") == std::string::npos && (n = ::read(fd, buf, sizeof buf)) > 0;) {
      reply.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    EXPECT_TRUE(reply.starts_with(c.status)) << reply;
    service.stop();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged[0].starts_with("gave up on POST /sop/handbook.git/git-receive-pack after ")) << logged[0];
    EXPECT_NE(logged[0].find(c.logged), std::string::npos) << logged[0];
  }
}

TEST_F(SandboxTest, LoginIssuesAKeyThatIdentifiesTheAccount) {
  const auto wrong = http("POST", "/api/auth/login", R"({"password":"nope","username":"alice@example.com"})");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.envelope()["code"], 40101);

  const auto login = http("POST", "/api/auth/login", R"({"password":"bob-pass","username":"bob@example.com"})");
  ASSERT_EQ(login.status, 200) << login.body;
  EXPECT_EQ(login.envelope()["data"]["user"]["id"], "u2");
  const std::string session = login.envelope()["data"]["token"];

  const auto created =
      withKey(session, "POST", "/api/api-keys", R"({"expires_in_days":0,"name":"laptop","scopes":["repo"]})");
  ASSERT_EQ(created.status, 200) << created.body;
  const json key = created.envelope()["data"];
  const std::string token = key["token"];
  EXPECT_TRUE(std::regex_match(token, std::regex("qvk_[A-Za-z0-9]{32}"))) << token;
  EXPECT_EQ(key["prefix"], token.substr(0, 8));
  EXPECT_EQ(key["name"], "laptop");
  EXPECT_TRUE(
      std::regex_match(key["created_at"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)")))
      << key["created_at"];

  const auto me = withKey(token, "GET", "/api/user/me");
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.envelope()["data"],
            json({{"id", "u2"}, {"user_nickname", "Bob"}, {"user_email", "bob@example.com"}, {"role", "member"}}));
  EXPECT_EQ(withKey(token + "x", "GET", "/api/user/me").envelope()["code"], 40102);
}

TEST_F(SandboxTest, DocumentLibraryCreationRefusals) {
  const std::string key = service->issueApiKey(kAlice.email);
  ASSERT_EQ(withKey(key, "POST", "/api/sop-repos/create-simple",
                    R"({"code":"ABC123","description":"","displayName":"Docs","gitName":"docs"})")
                .status,
            200);
  struct Case {
    std::string body;
    int status;
    int code;
  };
  const Case cases[] = {
      {R"({"code":"","description":"","displayName":"Again","gitName":"docs"})", 409, 40902},
      {R"({"code":"ABC123","description":"","displayName":"Other","gitName":"other"})", 409, 40903},
      {R"({"code":"","description":"","displayName":"x","gitName":"  "})", 400, 40001},
      {R"({"code":"","description":"","displayName":"x","gitName":"../escape"})", 400, 40001},
      {R"({"gitName":7})", 400, 40001},
      {R"({"gitName":"docs")", 400, 40001},
  };
  for (const Case& c : cases) {
    const auto r = withKey(key, "POST", "/api/sop-repos/create-simple", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.envelope()["code"], c.code) << c.body;
  }
  const auto list = withKey(key, "GET", "/api/sop-repos").envelope()["data"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["display_name"], "Docs");
}

TEST_F(SandboxTest, ProgrammedRepliesReachTheClientAsProgrammed) {
  sandbox::ProgrammedReply down;
  down.status = 503;
  down.reason = "Closed For Testing";
  down.body = R"({"code":50301,"msg":"maintenance"})";
  down.headers = {{"Retry-After", "7"}};
  down.times = 1;
  service->program("GET", "/api/user/me", down);

  const auto first = http("GET", "/api/user/me?x=1");
  EXPECT_EQ(first.statusLine, "HTTP/1.1 503 Closed For Testing");
  EXPECT_NE(first.headers.find("Retry-After: 7"), std::string::npos) << first.headers;
  EXPECT_EQ(first.body, down.body);
  EXPECT_EQ(http("GET", "/api/user/me").status, 401) << "used up after one reply";

  sandbox::ProgrammedReply cut;
  cut.body = std::string(1000, 'x');
  cut.closeMidReply = true;
  service->program("GET", "/not/a/route", cut);
  const auto dropped = http("GET", "/not/a/route");
  EXPECT_EQ(dropped.curlExit, 18) << "curl: transfer closed with outstanding read data remaining";
  EXPECT_LT(dropped.body.size(), cut.body.size());

  const auto seen = service->requestsTo("GET", "/api/user/me");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].query, "x=1");
  EXPECT_TRUE(seen[0].header("User-Agent").has_value());
}

TEST_F(SandboxTest, GitPushNeedsAnApiKeyOfTheNamedAccount) {
  const std::string key = service->issueApiKey(kAlice.email);
  ASSERT_EQ(withKey(key, "POST", "/api/sop-repos/create-simple",
                    R"({"code":"","description":"","displayName":"Team Docs","gitName":"team docs"})")
                .status,
            200);
  const std::string url = service->baseURL() + "/sop/team%20docs.git";
  const std::string dir = commitIn("docs");
  const auto push = gitAs(kAlice.email, key, {"push", url, "HEAD:master"}, dir);
  ASSERT_EQ(push.exitCode, 0) << push.err;
  EXPECT_EQ(headOf(service->sopRepoPath("team docs")), git({"rev-parse", "HEAD"}, dir).out);

  const auto clone = gitAs("api-key", key, {"clone", "-q", url, user.work() + "/copy"});
  EXPECT_EQ(clone.exitCode, 0) << clone.err;
  EXPECT_TRUE(exists(user.work() + "/copy/guide.md"));

  const std::string session =
      http("POST", "/api/auth/login", R"({"password":"alice-pass","username":"alice@example.com"})")
          .envelope()["data"]["token"];
  struct Case {
    std::string userName;
    std::string password;
    int status;
  };
  const Case cases[] = {
      {kAlice.email, key, 200},     {"Alice", key, 200}, {"api-key", key, 200}, {kAlice.email, key + "x", 401},
      {kAlice.email, session, 401},  // a session is not a Git password
      {kBob.email, key, 401},       {"", key, 401},
  };
  for (const Case& c : cases) {
    const auto r =
        user.runProgram("curl", {"-s", "-o", "/dev/null", "-w", "%{http_code}", "-u", c.userName + ":" + c.password,
                                 url + "/info/refs?service=git-receive-pack"});
    EXPECT_EQ(r.out, std::to_string(c.status)) << c.userName << ":" << c.password;
  }
  const auto challenge = http("GET", "/sop/team%20docs.git/info/refs?service=git-upload-pack");
  EXPECT_EQ(challenge.status, 401);
  EXPECT_NE(challenge.headers.find("WWW-Authenticate: Basic realm=\"quorvel\""), std::string::npos);
}

TEST_F(SandboxTest, PlainRepositoryIsTheOwnersUntilShared) {
  const std::string aliceKey = service->issueApiKey(kAlice.email);
  const std::string bobKey = service->issueApiKey(kBob.email);
  const auto created =
      withKey(aliceKey, "POST", "/api/repos", R"({"description":"","name":"notes","private":true,"tags":[]})");
  ASSERT_EQ(created.status, 200) << created.body;
  EXPECT_EQ(created.envelope()["data"]["description"], "Empty repository created");
  const std::string url = service->baseURL() + "/u1/notes.git";
  const std::string dir = commitIn("notes");

  EXPECT_EQ(withKey(bobKey, "GET", "/api/repos").envelope()["data"], json::array());
  EXPECT_NE(gitAs(kBob.email, bobKey, {"push", url, "HEAD:master"}, dir).exitCode, 0);
  EXPECT_EQ(headOf(service->repoPath("u1", "notes")), "");

  ASSERT_TRUE(service->grantCollaborator("u1", "notes", kBob.email));
  const auto shared = withKey(bobKey, "GET", "/api/repos").envelope()["data"];
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(shared[0]["owner_name"], "Alice");
  EXPECT_EQ(shared[0]["user_role"], "collaborator");
  const auto push = gitAs(kBob.email, bobKey, {"push", url, "HEAD:master"}, dir);
  EXPECT_EQ(push.exitCode, 0) << push.err;
  EXPECT_EQ(headOf(service->repoPath("u1", "notes")), git({"rev-parse", "HEAD"}, dir).out);
}

TEST_F(SandboxTest, DocumentUpdateKeepsFragmentsOfDocumentsWithContentChanges) {
  const std::string key = service->issueApiKey(kAlice.email);
  // Hunks are read by their counts: "--- x" inside one is a removed line.
  const std::string diff =
      "diff --git a/guide.md b/guide.md\n--- a/guide.md\n+++ b/guide.md\n@@ -1,2 +1 @@\n # Guide\n---- old rule\n"
      "diff --git a/blank.md b/blank.md\n--- a/blank.md\n+++ b/blank.md\n@@ -1 +1,2 @@\n text\n+   \n"
      "diff --git a/UPDATE-RULE.md b/UPDATE-RULE.md\n--- a/UPDATE-RULE.md\n+++ b/UPDATE-RULE.md\n@@ -1 +1 @@\n-a\n+b\n"
      "diff --git \"a/\\346\\226\\207.md\" \"b/\\346\\226\\207.md\"\n--- \"a/\\346\\226\\207.md\"\n+++ "
      "\"b/\\346\\226\\207.md\"\n"
      "@@ -0,0 +1 @@\n+内容\n";
  for (const bool dryRun : {false, true}) {
    const json request = {{"message", "m"},
                          {"repository", "docs"},
                          {"commit_hash", "abc"},
                          {"changed_files", {"guide.md", "blank.md", "UPDATE-RULE.md", "文.md", "image.png"}},
                          {"diff", diff},
                          {"update_rule", ""},
                          {"surface", "cli"},
                          {"target_model", "quorvel-cli"},
                          {"options", {{"dry_run", dryRun}}}};
    const auto r = withKey(key, "POST", "/api/experience/document-update", request.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    const json data = r.envelope()["data"];
    EXPECT_EQ(data["model_status"], "ok");
    std::vector<std::string> statuses;
    for (const auto& f : data["applied_fragments"]) statuses.push_back(f["status"]);
    const std::string kept = dryRun ? "dry_run" : "saved";
    EXPECT_EQ(statuses, (std::vector<std::string>{kept, "skipped", kept})) << data.dump();
  }
  const auto stored = service->experiences();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].saved, (std::vector<std::string>{"guide.md", "文.md"}));
  EXPECT_TRUE(stored[1].saved.empty()) << "a dry run saves nothing";
}
