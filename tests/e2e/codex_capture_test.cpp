// Prompt capture with the real Codex CLI (the pinned version), its model
// played by a stand-in on loopback, against the sandbox service.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "codex_cli.h"
#include "service_fixture.h"

using namespace quorvel::e2e;

namespace {

constexpr const char* kSecretPrompt = "deploy with password=hunter2 and Authorization: Bearer abc.def";
constexpr const char* kMaskedPrompt = "deploy with password=[REDACTED] and Authorization: Bearer [REDACTED]";
constexpr const char* kNotRun = "但 prompt 捕获 hook 没有运行，这些 prompt 没有被捕获";
constexpr const char* kUntrusted = "Quorvel：Codex 尚未信任 prompt 捕获 hook";
// Codex's own review screen.
constexpr const char* kReview = "Hooks need review";
constexpr const char* kTrustAll = "Trust all and continue";

class RealCodexTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    codex = codexBinary();
    ASSERT_FALSE(codex.empty()) << codexMissingHint();
    model = std::make_unique<ModelStandIn>();
    writeFile(codexHome() + "/config.toml", codexConfigFor(*model));
    // Codex on PATH as npm installs it; quorvel is not on it: the hook must
    // name the program by its path.
    const std::string bin = alice.home() + "/bin";
    std::filesystem::create_directories(bin);
    std::filesystem::create_symlink(codex, bin + "/codex");
    alice.vars()["PATH"] = bin + ":/usr/bin:/bin";
    alice.vars()["QUORVEL_API_KEY"] = service->issueApiKey(kAlice.email);
  }

  std::string codexHome() const { return alice.home() + "/.codex"; }

  RunResult capture(const std::vector<std::string>& codexArgs) const {
    std::vector<std::string> args = {"capture", "--", "codex"};
    args.insert(args.end(), codexArgs.begin(), codexArgs.end());
    return alice.run(args);
  }

  // The upload's body, once the detached uploader has sent it.
  std::string uploaded(std::size_t index) const {
    EXPECT_TRUE(eventually([&] { return service->prompts().size() > index; })) << "no upload #" << index;
    const auto prompts = service->prompts();
    return prompts.size() > index ? prompts[index].body : std::string();
  }

  // The pid in one of the background server's pid files; 0 when there is none.
  static int pidIn(const std::string& file) {
    std::smatch m;
    const std::string text = readFile(file);
    return std::regex_search(text, m, std::regex(R"("pid":(\d+))")) ? std::stoi(m[1]) : 0;
  }

  // A plain codex leaves its background server running: ended here, the
  // server by Codex's own command, its updater (which that leaves running)
  // by its pid.
  void TearDown() override {
    if (!codex.empty() && exists(codexHome() + "/app-server-daemon")) {
      const int updater = pidIn(codexHome() + "/app-server-daemon/daemon-updater.pid");
      const int daemon = pidIn(codexHome() + "/app-server-daemon/daemon.pid");
      alice.runProgram("codex", {"app-server", "daemon", "stop"});
      for (const int pid : {updater, daemon}) {
        const std::string command = pid > 0 ? readFile("/proc/" + std::to_string(pid) + "/cmdline") : "";
        if (command.find("codex") != std::string::npos) ::kill(pid, SIGTERM);
      }
    }
    ServiceTest::TearDown();
  }

  std::string codex;
  std::unique_ptr<ModelStandIn> model;
};

// codex exec never shows the review: untrusted, the hook does not run, and
// quorvel says so before and after; with the run-once trust Codex documents
// for automation, the prompt reaches the service masked.
TEST_F(RealCodexTest, ExecIsCapturedOnlyWhenCodexRunsTheHookAndSaysSoOtherwise) {
  auto r = capture({"exec", "--skip-git-repo-check", kSecretPrompt});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("Quorvel 已安装 Codex prompt 捕获 hook。"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(std::string(kUntrusted) + "，信任之前 prompt 不会被捕获。codex exec 不会询问"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(kTrustAll), std::string::npos);
  EXPECT_NE(r.err.find(kNotRun), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("fixed reply"), std::string::npos) << r.out;
  EXPECT_EQ(model->calls().size(), 1u);
  EXPECT_TRUE(service->prompts().empty());

  // doctor tells the same, for the folder it asked about.
  const auto doctor = alice.run({"doctor"});
  EXPECT_NE(doctor.out.find("✘ Codex hook trust: untrusted in " + alice.work()), std::string::npos) << doctor.out;
  EXPECT_NE(doctor.out.find("✔ Codex: codex-cli " QUORVEL_CODEX_VERSION), std::string::npos) << doctor.out;

  r = capture({"exec", "--dangerously-bypass-hook-trust", "--skip-git-repo-check", kSecretPrompt});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err.find(kUntrusted), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(kNotRun), std::string::npos) << r.err;
  const std::string body = uploaded(0);
  EXPECT_TRUE(body.starts_with(std::string(R"({"prompt":")") + kMaskedPrompt +
                               R"(","source":"cli","surface":"cli","tool":"codex","target_model":"standin-model",)"))
      << body;
  EXPECT_NE(body.find(R"("cwd":")" + alice.work() + R"(","redacted":true})"), std::string::npos) << body;
  EXPECT_TRUE(std::regex_search(body, std::regex(R"("session_id":"[0-9a-f-]{36}","turn_id":"[0-9a-f-]{36}")"))) << body;
  EXPECT_EQ(service->prompts().size(), 1u);
}

// The interactive mode, typed into on a screen. The first captured session
// shows Codex's review, where the user trusts the hook; it is captured and
// leaves no background server behind. A plain codex afterwards is not
// captured (it starts Codex's background server, without capture); a
// captured session while that server runs is captured all the same; and the
// trust holds for codex exec.
TEST_F(RealCodexTest, InteractiveSessionsAreCapturedExactlyWhereAsked) {
  // The hook as quorvel installs it, in place before Codex first starts.
  ASSERT_EQ(capture({"--version"}).exitCode, 0);
  const std::string hooks = readFile(codexHome() + "/hooks.json");
  ASSERT_NE(hooks.find(std::string("\"command\": \"") + std::filesystem::path(quorvelBinary()).string() +
                       " capture-hook codex\""),
            std::string::npos)
      << hooks;

  // One prompt typed and answered, then Codex left. Codex takes keys that
  // come faster than a person types for a paste, and an Enter in a paste for
  // part of it: Enter waits until the prompt shows, and is pressed again
  // while no answer comes (on an empty composer it does nothing).
  const auto converse = [&](Screen& screen, const std::string& prompt) {
    ASSERT_TRUE(screen.waitFor("Ask Codex")) << screen.text();
    screen.type(prompt);
    ASSERT_TRUE(screen.waitFor(prompt)) << screen.text();
    bool answered = false;
    for (int i = 0; i < 20 && !answered; ++i) {
      screen.press("Enter");
      answered = screen.waitFor("fixed reply", std::chrono::seconds(3));
    }
    ASSERT_TRUE(answered) << screen.text();
    // The turn is over when the composer is empty again below the answer;
    // then Ctrl+C leaves Codex (pressed again while Codex still finishes
    // work of its own, when it asks what to do with it).
    ASSERT_TRUE(screen.waitFor("fixed reply", "Ask Codex")) << screen.text();
    bool ended = false;
    for (int i = 0; i < 20 && !ended; ++i) {
      if (screen.text().find("Stop the current task and exit Codex") != std::string::npos) {
        screen.press("Down");
        screen.press("Down");
        screen.press("Enter");
      } else {
        screen.press("C-c");
      }
      ended = screen.waitForExit(std::chrono::seconds(3)).has_value();
    }
    EXPECT_TRUE(ended) << screen.text();
  };

  const std::string daemonFile = codexHome() + "/app-server-daemon/daemon.pid";
  {
    Screen captured(alice, {quorvelBinary(), "capture", "--", "codex"}, alice.work());
    ASSERT_TRUE(captured.waitFor(kReview)) << captured.text();
    // As a person does: down to the choice, and Enter once it is marked.
    bool marked = false;
    for (int i = 0; i < 20 && !marked; ++i) {
      captured.press("Down");
      marked = captured.waitFor(std::string("› 2. ") + kTrustAll, std::chrono::seconds(2));
    }
    ASSERT_TRUE(marked) << captured.text();
    captured.press("Enter");
    converse(captured, kSecretPrompt);
    EXPECT_EQ(captured.text().find(kNotRun), std::string::npos) << captured.text();
  }
  EXPECT_TRUE(uploaded(0).starts_with(std::string(R"({"prompt":")") + kMaskedPrompt)) << uploaded(0);
  EXPECT_EQ(pidIn(daemonFile), 0) << "a captured session started Codex's background server";
  {
    Screen plain(alice, {"codex"}, alice.work());
    converse(plain, "plain after");
  }
  const int daemon = pidIn(daemonFile);
  ASSERT_GT(daemon, 0) << "the plain codex started no background server";
  EXPECT_EQ(readFile("/proc/" + std::to_string(daemon) + "/environ").find("QUORVEL_CAPTURE"), std::string::npos);
  {
    Screen captured(alice, {quorvelBinary(), "capture", "--", "codex"}, alice.work());
    converse(captured, "with the server running");
  }
  EXPECT_TRUE(uploaded(1).starts_with(R"({"prompt":"with the server running")")) << uploaded(1);

  const auto r = capture({"exec", "--skip-git-repo-check", "trusted once"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err.find(kUntrusted), std::string::npos) << r.err;
  EXPECT_TRUE(uploaded(2).starts_with(R"({"prompt":"trusted once")"));
  const auto doctor = alice.run({"doctor"});
  EXPECT_NE(doctor.out.find("✔ Codex hook trust: trusted in " + alice.work()), std::string::npos) << doctor.out;
  EXPECT_NE(doctor.out.find("✔ Codex server: pid " + std::to_string(daemon) + ", without capture's variables"),
            std::string::npos)
      << doctor.out;

  EXPECT_EQ(service->prompts().size(), 3u);
}

}  // namespace
