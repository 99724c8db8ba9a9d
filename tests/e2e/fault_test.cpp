// Faults and hostile peers: the client fails clearly, loses nothing, and
// keeps working files intact.
#include <unistd.h>

#include <chrono>
#include <thread>

#include "service_fixture.h"

using namespace quorvel::e2e;
using quorvel::sandbox::ProgrammedReply;

namespace {

// Runs the quorvel binary against broken, looping, slow, huge and garbled replies, a TLS server
// with a self-signed certificate, an environment without git or a home directory, and writes that
// cannot grow a file. SetUp signs alice in first, so the tests start from a configuration file
// that already exists. Reply tests program GET /api/user/me and read the result through whoami;
// the others change the child's environment or its limits. Checks cover the exit code together
// with the text printed, and the file tests compare contents before and after.
class FaultTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    loginAs(alice, kAlice);
  }
  void programMe(ProgrammedReply reply) { service->program("GET", "/api/user/me", std::move(reply)); }
};

// Runs quorvel under a shell with a file-size limit of zero blocks, so any
// write that would grow a file fails part-way (SIGXFSZ ignored, so the
// process sees the write error instead of being killed).
RunResult runWithNoFileGrowth(const UserEnv& user, const std::vector<std::string>& args) {
  // With sh -c, the first operand after the script becomes $0, so the binary is "$0" and args
  // start at "$1": two args give exec "$0" "$1" "$2". The quotes keep arguments with spaces whole,
  // and an ignored signal stays ignored across exec.
  std::string command = "trap '' XFSZ; ulimit -f 0; exec \"$0\"";
  for (std::size_t i = 0; i < args.size(); ++i) command += " \"$" + std::to_string(i + 1) + "\"";
  std::vector<std::string> shArgs = {"-c", command, quorvelBinary()};
  shArgs.insert(shArgs.end(), args.begin(), args.end());
  return user.runProgram("sh", shArgs);
}

// The listener is a temporary destroyed as the statement ends, so only the port number outlives
// the call, for a server started later to bind.
int freePort() { return LoopbackListener().port(); }

}  // namespace

TEST_F(FaultTest, BrokenRepliesFailClearly) {
  ProgrammedReply dropped;
  // The body alone would be a good answer, so the failure can come only from the connection
  // closing early.
  dropped.body = R"({"code":0,"data":{"id":"u1","user_nickname":"Alice","user_email":"alice@example.com"}})";
  dropped.closeMidReply = true;
  programMe(dropped);
  auto r = alice.run({"whoami"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.starts_with("quorvel: Get \"" + service->baseURL() + "/api/user/me\": ")) << r.err;
  EXPECT_EQ(r.out, "");

  ProgrammedReply loop;
  loop.status = 302;
  // Points back at the path that redirected, so following it leads to the same request again.
  loop.headers = {{"Location", "/api/user/me"}};
  programMe(loop);
  r = alice.run({"whoami"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("redirect"), std::string::npos) << r.err;

  // A slow answer is still an answer.
  ProgrammedReply slow;
  slow.body = R"({"code":0,"data":{"id":"u1","user_nickname":"Alice","user_email":"alice@example.com"}})";
  slow.delay = std::chrono::milliseconds(1500);
  programMe(slow);
  r = alice.run({"whoami"});
  EXPECT_EQ(r.out, "Alice <alice@example.com> (u1)\n") << r.err;
}

TEST_F(FaultTest, HugeAndInvalidTextReplies) {
  ProgrammedReply huge;
  // Large, but within the 32 MiB a reply may hold.
  huge.body = R"({"code":0,"data":{"id":"u1","user_nickname":"Alice","user_email":"a@b","padding":")" +
              std::string(30 * 1024 * 1024, 'x') + "\"}}";
  programMe(huge);
  auto r = alice.run({"whoami"});
  // The error text is capped at 200 characters so that a failure cannot flood the log with the
  // reply.
  EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 200);
  EXPECT_EQ(r.out, "Alice <a@b> (u1)\n");

  ProgrammedReply invalid;
  invalid.body =
      "{\"code\":0,\"data\":{\"id\":\"u1\",\"user_nickname\":\"Al\xff\xfe"
      "ice\",\"user_email\":\"a@b\"}}";
  programMe(invalid);
  r = alice.run({"whoami"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // 0xFF and 0xFE never occur in UTF-8, and each bad byte becomes its own U+FFFD, hence two.
  EXPECT_EQ(r.out, "Al\uFFFD\uFFFDice <a@b> (u1)\n");
}

TEST_F(FaultTest, SelfSignedCertificateIsRefused) {
  const TempDir tls("quorvel-tls");
  const std::string key = tls.file("key.pem"), cert = tls.file("cert.pem");
  ASSERT_EQ(alice
                .runProgram("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                                        "-days", "1", "-subj", "/CN=127.0.0.1"})
                .exitCode,
            0);
  const int port = freePort();
  const pid_t server = fork();
  if (server == 0) {
    execlp("openssl", "openssl", "s_server", "-quiet", "-accept", std::to_string(port).c_str(), "-cert", cert.c_str(),
           "-key", key.c_str(), "-www", static_cast<char*>(nullptr));
    // Reached only if execlp fails; _exit ends the child without running the test process's exit
    // handlers or flushing its copied buffers.
    _exit(127);
  }
  RunOptions options;
  options.env = {{"QUORVEL_GIT_BASE_URL", "https://127.0.0.1:" + std::to_string(port)}};
  RunResult r;
  // Until the server listens: a loaded machine may take its time to start it.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  do {
    r = alice.run({"whoami"}, options);
    // Matches both "Connect" and "connect": a failed connection means another try, while any other
    // outcome is kept for the checks below.
    if (r.err.find("onnect") == std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < giveUp);
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("certificate"), std::string::npos) << r.err;
}

TEST_F(FaultTest, MissingGitAndMissingHome) {
  const std::string dir = makeDocs(alice, "no-git");
  RunOptions noGit;
  noGit.env = {{"PATH", "/nonexistent"}};
  auto r = alice.run({"publish", dir}, noGit);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "quorvel: git init failed: exec: \"git\": executable file not found in $PATH\n\n");

  RunOptions noHome;
  noHome.unset = {"HOME", "USERPROFILE"};
  r = alice.run({"key", "show"}, noHome);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "quorvel: $HOME is not defined\n");
  // Nothing to read: commands that need a key say so; the hook loses nothing it could keep.
  r = alice.run({"whoami"}, noHome);
  EXPECT_TRUE(r.err.starts_with("quorvel: missing API key")) << r.err;
  // The same options still lack a home, so the key can come only from the environment; the keyless
  // whoami had to run before this.
  noHome.env = {{"QUORVEL_API_KEY", service->issueApiKey(kAlice.email)}};
  EXPECT_EQ(alice.run({"whoami"}, noHome).out, "Alice <alice@example.com> (u1)\n");
  noHome.stdinText = R"({"prompt":"hello"})";
  r = alice.run({"capture-hook", "--always"}, noHome);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  // Polled, since the prompt may be recorded after the hook has exited.
  EXPECT_TRUE(eventually([&] { return service->prompts().size() == 1; }));
}

TEST_F(FaultTest, AWriteCutShortKeepsConfigurationAndHookFile) {
  const std::string before = readFile(configPath(alice));
  auto r = runWithNoFileGrowth(alice, {"key", "set", "--skip-verify", "qvk_another_key_1234567890"});
  EXPECT_EQ(r.exitCode, 1);
  // This text shows the process met the write error itself rather than dying from the signal.
  EXPECT_NE(r.err.find("file too large"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(configPath(alice)), before);

  const std::string hooks = alice.home() + "/.codex/hooks.json";
  // Written by the test process, which the limit does not touch; only the capture run below is
  // restricted.
  writeFile(hooks, "{\"hooks\": {\"Stop\": []}}\n");
  r = runWithNoFileGrowth(alice, {"capture", "--", "codex"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("file too large"), std::string::npos) << r.err;
  EXPECT_EQ(readFile(hooks), "{\"hooks\": {\"Stop\": []}}\n");
}
