// Every captured prompt reaches the service exactly once: through kills of
// the detached uploader, a service that stores and never answers, one that is
// down and comes back, many hooks at once; `capture sync` and later hooks
// deliver what was kept. Verdicts count what the service stores; waiting is
// polling with a generous bound, never a timed assertion.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#if defined(__linux__)
#include <sys/sysmacros.h>
#endif
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "capture/spool.h"
#include "service_fixture.h"

using namespace quorvel::e2e;
using quorvel::sandbox::ProgrammedReply;

namespace {

constexpr const char* kDeadRoot = "http://127.0.0.1:1";
constexpr const char* kCapturePath = "/api/prompts/capture";

std::string promptJson(const std::string& prompt) {
  return R"({"session_id":"s","turn_id":"t","hook_event_name":"UserPromptSubmit","prompt":")" + prompt + R"("})";
}

// An event as events.jsonl keeps it, line feed included.
std::string keptLine(const std::string& prompt) {
  return R"({"captured_at":"2026-12-01T10:00:00Z","tool":"codex","source":"UserPromptSubmit","prompt":")" + prompt +
         "\"}\n";
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The prompt text of an upload body or an events.jsonl line.
std::string promptOf(const std::string& json) {
  static const std::regex prompt(R"re("prompt":"([^"]*)")re");
  std::smatch m;
  return std::regex_search(json, m, prompt) ? m[1].str() : "";
}

// bench/delay_relay.py in front of the sandbox, losing traffic as a bad link
// does: connections refused, cut or reset part-way through a request or a
// reply, stalled and then carried on or cut. heal() makes it carry every
// later connection whole.
class LossyRelay {
 public:
  LossyRelay(int upstreamPort, unsigned seed) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string script = std::string(QUORVEL_SOURCE_DIR) + "/bench/delay_relay.py";
    std::vector<std::string> args = {"python3", script,    std::to_string(upstreamPort),
                                     "0",       "--lossy", std::to_string(seed)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
    const std::string first = line();
    if (first.starts_with("listening ")) port_ = std::stoi(first.substr(10));
  }
  ~LossyRelay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  LossyRelay(const LossyRelay&) = delete;
  LossyRelay& operator=(const LossyRelay&) = delete;

  bool running() const { return port_ > 0; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Heals the link; how many of the connections so far met a fault.
  int heal() {
    if (pid_ <= 0 || ::kill(pid_, SIGUSR1) != 0) return -1;
    const auto words = line();
    int faulted = -1, connections = 0;
    return std::sscanf(words.c_str(), "healed %d %d", &faulted, &connections) == 2 ? faulted : -1;
  }

 private:
  // The relay's next line of output, waiting up to a minute for it.
  std::string line() {
    std::string text;
    char c = 0;
    pollfd ready{out_, POLLIN, 0};
    while (out_ >= 0 && ::poll(&ready, 1, 60000) == 1 && ::read(out_, &c, 1) == 1 && c != '\n') text += c;
    return text;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int port_ = 0;
};

// What the program wrote to its piped stream up to `marker` (or a minute).
std::string piped(const PtyRun& run, const std::string& marker) {
  std::string text;
  char c = 0;
  pollfd ready{run.piped, POLLIN, 0};
  while (text.find(marker) == std::string::npos && ::poll(&ready, 1, 60000) == 1 && ::read(run.piped, &c, 1) == 1) {
    text += c;
  }
  return text;
}

class CaptureDeliveryTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    alice.vars()["QUORVEL_API_KEY"] = service->issueApiKey(kAlice.email);
    alice.vars()["QUORVEL_CAPTURE_ACTIVE"] = "1";
  }

  std::string captures() const { return alice.home() + "/.quorvel/prompt-captures"; }
  std::string events() const { return captures() + "/events.jsonl"; }
  std::string pending() const { return captures() + "/pending"; }

  RunResult hook(const std::string& prompt, const std::map<std::string, std::string>& env = {}) const {
    RunOptions options;
    options.stdinText = promptJson(prompt);
    options.env = env;
    return alice.run({"capture-hook", "codex"}, options);
  }
  RunResult sync(const std::map<std::string, std::string>& env = {}) const {
    RunOptions options;
    options.env = env;
    return alice.run({"capture", "sync"}, options);
  }
  // Runs `count` hooks one after the other in one shell, prompts tag-0, tag-1, ...
  void hooksInShell(const std::string& tag, int count, const std::map<std::string, std::string>& env) const {
    RunOptions options;
    options.env = env;
    const std::string script = "i=0; while [ $i -lt " + std::to_string(count) + " ]; do printf '%s' '" +
                               promptJson(tag + "-'\"$i\"'") +
                               "' | quorvel capture-hook codex || exit 1; i=$((i+1)); done";
    options.env["PATH"] = std::filesystem::path(quorvelBinary()).parent_path().string() + ":" + std::getenv("PATH");
    const auto r = alice.runProgram("/bin/sh", {"-c", script}, options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  std::vector<std::string> pendingFiles() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(pending(), ec)) {
      if (e.path().extension() == ".event") out.push_back(e.path().string());
    }
    return out;
  }

  // The processes holding a lock on a file in the pending folder (an event,
  // or the kept events' turn), as /proc/locks shows them: exactly this
  // test's uploaders at work.
  std::vector<pid_t> uploaders() const {
    std::set<std::string> held;
    std::vector<std::string> files = pendingFiles();
    files.push_back(pending() + "/kept.lock");
    for (const auto& file : files) {
      struct stat st {};
      if (::stat(file.c_str(), &st) != 0) continue;
      char id[64];
      std::snprintf(id, sizeof id, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                    static_cast<unsigned long>(st.st_ino));
      held.insert(id);
    }
    std::vector<pid_t> out;
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
      std::istringstream fields(line);
      std::string number, kind, advisory, mode, pid, file;
      fields >> number >> kind >> advisory >> mode >> pid >> file;
      if (kind == "FLOCK" && held.contains(file)) out.push_back(std::stoi(pid));
    }
    return out;
  }

  // Nothing in flight: no pending event left, or none held by a process.
  bool settled() const { return pendingFiles().empty(); }

  // How often the service stored each prompt.
  std::map<std::string, int> stored() const {
    std::map<std::string, int> out;
    for (const auto& p : service->prompts()) ++out[promptOf(p.body)];
    return out;
  }
  // Every prompt tag-0 .. tag-(count-1) stored exactly once; the first fault.
  std::string exactlyOnce(const std::string& tag, int count) const {
    const auto counts = stored();
    for (int i = 0; i < count; ++i) {
      const std::string name = tag + "-" + std::to_string(i);
      const auto it = counts.find(name);
      const int n = it == counts.end() ? 0 : it->second;
      if (n != 1) return name + " stored " + std::to_string(n) + " times";
    }
    return "";
  }
};

TEST_F(CaptureDeliveryTest, TheEventIsSpooledMaskedAndNamedByItsId) {
  if (!exists("/proc/locks")) GTEST_SKIP() << "finding the uploader needs /proc/locks";
  // A peer that never answers keeps the upload in flight.
  LoopbackListener listener;
  const auto r = hook("token=s3cr3t-value please", {{"QUORVEL_GIT_BASE_URL", listener.url()}});
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out + r.err, "");
  const auto files = pendingFiles();
  ASSERT_EQ(files.size(), 1u);
  const std::string line = readFile(files[0]);
  EXPECT_TRUE(line.ends_with("\"prompt\":\"token=[REDACTED] please\",\"redacted\":true}\n")) << line;
  EXPECT_EQ(line.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(fileMode(files[0]), 0600u);
  EXPECT_EQ(fileMode(pending()), 0700u);
  EXPECT_TRUE(std::regex_match(std::filesystem::path(files[0]).stem().string(), std::regex("[0-9a-f]{32}")));

  // The uploader holds it, cannot dump core, and works from the pending folder.
  ASSERT_TRUE(eventually([&] { return uploaders().size() == 1; }));
  const pid_t pid = uploaders()[0];
  const std::string limits = readFile("/proc/" + std::to_string(pid) + "/limits");
  EXPECT_TRUE(std::regex_search(limits, std::regex(R"(Max core file size\s+0\s+0\s)"))) << limits;
  std::error_code ec;
  const auto cwd = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec);
  if (!ec) {
    EXPECT_EQ(cwd.string(), pending());
  } else {
    // A non-dumpable process's folder is hidden from its own user.
    EXPECT_EQ(ec, std::errc::permission_denied);
  }

  // SIGTERM (a logout) keeps the event before the process ends.
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  ASSERT_TRUE(eventually([&] { return settled() && exists(events()); }));
  EXPECT_EQ(readFile(events()), line);
  EXPECT_EQ(fileMode(events()), 0600u);
}

TEST_F(CaptureDeliveryTest, KilledUploadersLoseNothingAndDuplicateNothing) {
  if (!exists("/proc/locks")) GTEST_SKIP() << "finding the uploaders needs /proc/locks";
  // The service takes its time, so kills land before, during and after uploads.
  ProgrammedReply slow;
  slow.delayOnly = true;
  slow.delay = std::chrono::milliseconds(15);
  service->program("POST", kCapturePath, slow);
  std::mt19937 random(20261216);
  int killed = 0;
  const int runs = 40;
  for (const int sig : {SIGKILL, SIGTERM}) {
    const std::string tag = sig == SIGKILL ? "kill" : "term";
    for (int i = 0; i < runs; ++i) {
      ASSERT_EQ(hook(tag + "-" + std::to_string(i)).exitCode, 0);
      const auto pause = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(random));
      std::this_thread::sleep_for(pause);
      for (const pid_t pid : uploaders()) killed += ::kill(pid, sig) == 0 ? 1 : 0;
    }
  }
  service->clearPrograms();
  ASSERT_TRUE(eventually([&] { return uploaders().empty(); }));
  const auto r = sync();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(settled());
  EXPECT_EQ(exactlyOnce("kill", runs), "");
  EXPECT_EQ(exactlyOnce("term", runs), "");
  EXPECT_EQ(service->prompts().size(), 2u * runs);
  // Whether the loop caught uploaders at work is a question about the test,
  // not a verdict on the program: on a slow build (sanitizers, a loaded
  // machine) every upload may be over before a kill lands. The verdicts
  // above stand either way; the run is then reported as not having tested
  // the kills.
  if (killed == 0) GTEST_SKIP() << "no uploader was caught at work: the kills were not exercised";
}

TEST_F(CaptureDeliveryTest, ALinkThatLosesTrafficLosesNoPromptAndDuplicatesNone) {
  if (!exists("/proc/locks")) GTEST_SKIP() << "finding the uploaders needs /proc/locks";
  LossyRelay relay(service->port(), 20261216);
  ASSERT_TRUE(relay.running()) << "python3 bench/delay_relay.py did not start";
  const std::map<std::string, std::string> through = {{"QUORVEL_GIT_BASE_URL", relay.url()}};
  // Hooks one after the other, and a burst at once; their uploaders (and
  // the kept events each successful one sends along) all cross the bad link.
  const int inRow = 60, atOnce = 20;
  hooksInShell("lossy", inRow, through);
  std::string script;
  for (int i = 0; i < atOnce; ++i) {
    const std::string file = alice.work() + "/in" + std::to_string(i) + ".json";
    writeFile(file, promptJson("burst-" + std::to_string(i)));
    script += "quorvel capture-hook codex < '" + file + "' &\n";
  }
  script += "wait\n";
  RunOptions options;
  options.env = through;
  options.env["PATH"] = std::filesystem::path(quorvelBinary()).parent_path().string() + ":" + std::getenv("PATH");
  ASSERT_EQ(alice.runProgram("/bin/sh", {"-c", script}, options).exitCode, 0);
  // Stalls end, cuts are seen: every uploader gives up or succeeds.
  ASSERT_TRUE(eventually([&] { return settled() && uploaders().empty(); }));
  EXPECT_LE(service->prompts().size(), static_cast<std::size_t>(inRow + atOnce));

  const int faulted = relay.heal();
  const auto r = sync(through);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("剩余 0 条\n")) << r.out;
  EXPECT_EQ(exactlyOnce("lossy", inRow), "");
  EXPECT_EQ(exactlyOnce("burst", atOnce), "");
  EXPECT_EQ(service->prompts().size(), static_cast<std::size_t>(inRow + atOnce));
  // The link did lose traffic, and some requests the service took were
  // sent again (their replies were lost): the ids kept those out.
  EXPECT_GT(faulted, 0);
  EXPECT_GT(service->requestsTo("POST", kCapturePath).size(), service->prompts().size());
}

TEST_F(CaptureDeliveryTest, AServiceThatStoresAndNeverAnswersGetsEachPromptOnce) {
  ProgrammedReply hang;
  hang.dropAfterEffect = true;
  hang.delay = std::chrono::milliseconds(200);
  hang.times = 5;
  service->program("POST", kCapturePath, hang);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(hook("hung-" + std::to_string(i)).exitCode, 0);
  // Each uploader saw no answer, or on a loaded machine none at all, and
  // kept its event; what reached the service was stored.
  ASSERT_TRUE(eventually([&] { return settled() && lines(readFile(events())).size() == 5; }));
  const std::size_t reached = service->requestsTo("POST", kCapturePath).size();
  EXPECT_GE(reached, 1u);
  EXPECT_EQ(service->prompts().size(), reached);
  service->clearPrograms();  // the service answers again

  const std::string kept = readFile(events());
  const auto r = sync();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "已上传 5 条 prompt 捕获事件，剩余 0 条\n");
  EXPECT_EQ(exactlyOnce("hung", 5), "");
  EXPECT_EQ(service->prompts().size(), 5u);
  // The second upload of each event carried the first one's id; the body is
  // the contract's, the id rides in a header.
  std::map<std::string, std::set<std::string>> ids;
  for (const auto& request : service->requestsTo("POST", kCapturePath)) {
    const auto id = request.header("idempotency-key");
    ASSERT_TRUE(id.has_value());
    EXPECT_TRUE(std::regex_match(*id, std::regex("[0-9a-f]{32}"))) << *id;
    EXPECT_EQ(request.body.find(*id), std::string::npos);
    ids[promptOf(request.body)].insert(*id);
  }
  ASSERT_EQ(ids.size(), 5u);
  for (const auto& [prompt, set] : ids) EXPECT_EQ(set.size(), 1u) << prompt;
  EXPECT_EQ(service->requestsTo("POST", kCapturePath).size(), reached + 5);
  // events.jsonl is never rewritten; what was sent is recorded beside it.
  EXPECT_EQ(readFile(events()), kept);
  EXPECT_EQ(lines(readFile(captures() + "/events.sent")).size(), 5u);
  EXPECT_EQ(fileMode(captures() + "/events.sent"), 0600u);
}

TEST_F(CaptureDeliveryTest, ADayOfflineThenSync) {
  hooksInShell("day", 200, {{"QUORVEL_GIT_BASE_URL", kDeadRoot}});
  ASSERT_TRUE(eventually([&] { return settled() && lines(readFile(events())).size() == 200; }));
  const std::string kept = readFile(events());

  // Still offline: nothing sent, all of it left, the file untouched.
  auto r = sync({{"QUORVEL_GIT_BASE_URL", kDeadRoot}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "已上传 0 条 prompt 捕获事件，剩余 200 条\n");
  EXPECT_TRUE(r.err.starts_with(
      "quorvel: 仍有 200 条 prompt 捕获事件未上传：Post \"http://127.0.0.1:1/api/prompts/capture\": "))
      << r.err;
  EXPECT_EQ(readFile(events()), kept);

  // Back online.
  r = sync();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "已上传 200 条 prompt 捕获事件，剩余 0 条\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(exactlyOnce("day", 200), "");
  EXPECT_EQ(service->prompts().size(), 200u);
  // In the order they were kept.
  const auto requests = service->requestsTo("POST", kCapturePath);
  const auto keptLines = lines(kept);
  ASSERT_EQ(requests.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(promptOf(requests[i].body), promptOf(keptLines[i]));

  // Nothing twice.
  r = sync();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "已上传 0 条 prompt 捕获事件，剩余 0 条\n");
  EXPECT_EQ(service->requestsTo("POST", kCapturePath).size(), 200u);
  EXPECT_EQ(readFile(events()), kept);
}

TEST_F(CaptureDeliveryTest, ADayOfflineThenLaterHooksDeliverIt) {
  hooksInShell("day", 200, {{"QUORVEL_GIT_BASE_URL", kDeadRoot}});
  ASSERT_TRUE(eventually([&] { return settled() && lines(readFile(events())).size() == 200; }));
  // Each successful hook's uploader sends a bounded share of the backlog.
  int later = 0;
  while (later < 20 && service->prompts().size() < 200u + later) {
    ASSERT_EQ(hook("later-" + std::to_string(later)).exitCode, 0);
    ++later;
    ASSERT_TRUE(eventually([&] { return stored().contains("later-" + std::to_string(later - 1)) && settled(); }));
    ASSERT_TRUE(eventually([&] { return uploaders().empty(); }));
  }
  ASSERT_TRUE(eventually([&] { return service->prompts().size() == 200u + later; }));
  EXPECT_EQ(exactlyOnce("day", 200), "");
  EXPECT_EQ(exactlyOnce("later", later), "");
  // Bounded: one hook does not send the whole day at once.
  EXPECT_GT(later, 1);
  EXPECT_EQ(sync().out, "已上传 0 条 prompt 捕获事件，剩余 0 条\n");
}

TEST_F(CaptureDeliveryTest, ManyHooksAtOnceAgainstAFlakyServiceDeliverEachOnce) {
  // The first ten uploads are stored and never answered; the uploads that go
  // through then send what those kept.
  ProgrammedReply hang;
  hang.dropAfterEffect = true;
  hang.delay = std::chrono::milliseconds(100);
  hang.times = 10;
  service->program("POST", kCapturePath, hang);
  std::string script;
  for (int i = 0; i < 50; ++i) {
    const std::string file = alice.work() + "/in" + std::to_string(i) + ".json";
    writeFile(file, promptJson("many-" + std::to_string(i)));
    script += "quorvel capture-hook codex < '" + file + "' &\n";
  }
  script += "wait\n";
  RunOptions options;
  options.env["PATH"] = std::filesystem::path(quorvelBinary()).parent_path().string() + ":" + std::getenv("PATH");
  ASSERT_EQ(alice.runProgram("/bin/sh", {"-c", script}, options).exitCode, 0);
  ASSERT_TRUE(eventually([&] { return settled() && uploaders().empty(); }));
  // Whatever the uploaders left kept, sync sends; nothing arrives twice.
  const auto r = sync();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(exactlyOnce("many", 50), "");
  EXPECT_EQ(service->prompts().size(), 50u);
}

// A live uploader's claim is waited for, a bounded time, with a line on the
// screen: when the claim never ends, sync says how many are left and why,
// and fails; when the uploader finishes meanwhile, sync delivers what it
// kept.
TEST_F(CaptureDeliveryTest, SyncWaitsABoundedTimeForEventsAnotherProcessHolds) {
  if (!exists("/proc/locks")) GTEST_SKIP() << "finding the uploader needs /proc/locks";
  // A peer that never answers keeps the uploader at work, holding its event.
  LoopbackListener listener;
  ASSERT_EQ(hook("held", {{"QUORVEL_GIT_BASE_URL", listener.url()}}).exitCode, 0);
  ASSERT_TRUE(eventually([&] { return uploaders().size() == 1; }));

  auto r = sync();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "已上传 0 条 prompt 捕获事件，剩余 1 条\n");
  EXPECT_EQ(r.err,
            "quorvel: 另一进程正在上传 prompt 捕获事件，最多等待 10 秒（Ctrl-C 可停止）……\n"
            "quorvel: 仍有 1 条 prompt 捕获事件未上传：另一进程正在上传\n");
  EXPECT_TRUE(service->prompts().empty());

  // Again, and the uploader gives up while sync waits: it keeps the event,
  // which sync then sends.
  PtyOptions options;
  options.pipedStream = 2;
  PtyRun run = startOnPty(alice, {"capture", "sync"}, options);
  ASSERT_GT(run.pid, 0);
  const std::string err = piped(run, "最多等待");
  ASSERT_NE(err.find("最多等待"), std::string::npos) << err;
  listener.close();
  r = finishOnPty(std::move(run));
  EXPECT_EQ(r.exitCode, 0) << err << r.err;
  EXPECT_NE(r.out.find("已上传 1 条 prompt 捕获事件，剩余 0 条"), std::string::npos) << r.out;
  ASSERT_EQ(service->prompts().size(), 1u);
  EXPECT_EQ(promptOf(service->prompts()[0].body), "held");
  EXPECT_TRUE(settled());
}

TEST_F(CaptureDeliveryTest, SyncReadsPastTornAndInvalidLines) {
  const std::string valid1 =
      R"({"captured_at":"2026-12-01T10:00:00Z","tool":"codex","source":"UserPromptSubmit","prompt":"kept-0"})";
  const std::string valid2 =
      R"({"captured_at":"2026-12-01T10:00:01Z","tool":"codex","source":"UserPromptSubmit","prompt":"kept-1","redacted":true})";
  const std::string valid3 =
      R"({"captured_at":"2026-12-01T10:00:02Z","tool":"codex","source":"UserPromptSubmit","prompt":"kept-2"})";
  const std::string file = valid1 + "\n" + R"({"captured_at":"2026-12-01T10:00:0)" + "\n" + valid2 + "\n" +
                           "not json\n" + R"({"tool":"codex","prompt":7})" + "\n\n" + valid3;
  writeFile(events(), file);
  const auto r = sync();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "已上传 3 条 prompt 捕获事件，剩余 0 条\n");
  const std::string warn = "quorvel: 警告：" + events() + " 第 ";
  EXPECT_EQ(r.err, warn + "2 行不是完整的捕获事件，已跳过\n" + warn + "4 行不是完整的捕获事件，已跳过\n" + warn +
                       "5 行不是完整的捕获事件，已跳过\n");
  EXPECT_EQ(exactlyOnce("kept", 3), "");
  const auto requests = service->requestsTo("POST", kCapturePath);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_TRUE(requests[1].body.ends_with(R"("redacted":true})")) << requests[1].body;
  EXPECT_EQ(readFile(events()), file);

  // A hook appending after the unterminated last line starts a line of its own.
  ASSERT_EQ(hook("after", {{"QUORVEL_GIT_BASE_URL", kDeadRoot}}).exitCode, 0);
  ASSERT_TRUE(eventually([&] { return settled() && readFile(events()).size() > file.size(); }));
  EXPECT_EQ(sync().out, "已上传 1 条 prompt 捕获事件，剩余 0 条\n");
  EXPECT_EQ(stored()["after"], 1);
}

TEST_F(CaptureDeliveryTest, SyncChecksItsArgumentsAndKey) {
  RunOptions noKey;
  noKey.unset = {"QUORVEL_API_KEY"};
  auto r = alice.run({"capture", "sync"}, noKey);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.starts_with("quorvel: missing API key")) << r.err;
  r = alice.run({"capture", "sync", "extra"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "quorvel: usage: quorvel capture sync [--log-dir dir]\n");
  // Nothing kept anywhere: nothing to do, and no request.
  r = alice.run({"capture", "sync", "--log-dir", "elsewhere"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "已上传 0 条 prompt 捕获事件，剩余 0 条\n");
  EXPECT_TRUE(service->requestsTo("POST", kCapturePath).empty());
}

// The waiting events an uploader sends after its own: fifty, where fifty or
// more wait; the rest stay for the next uploader or sync.
TEST_F(CaptureDeliveryTest, AnUploaderSendsFiftyWaitingEventsAndNoMore) {
  if (!exists("/proc/locks")) GTEST_SKIP() << "finding the uploader needs /proc/locks";
  for (const int waiting : {50, 51}) {
    const std::string tag = "waiting" + std::to_string(waiting);
    std::string kept;
    for (int i = 0; i < waiting; ++i) kept += keptLine(tag + "-" + std::to_string(i));
    writeFile(events(), readFile(events()) + kept);
    const std::size_t before = service->prompts().size();
    ASSERT_EQ(hook(tag + "-own").exitCode, 0);
    // Its own and 49 more are in: it is at the kept events, or done with them.
    ASSERT_TRUE(eventually([&] { return service->prompts().size() >= before + 50; }));
    ASSERT_TRUE(eventually([&] { return settled() && uploaders().empty(); }));
    EXPECT_EQ(stored()[tag + "-own"], 1);
    EXPECT_EQ(service->prompts().size(), before + 51) << waiting << " waiting";
    const auto r = sync();
    EXPECT_EQ(r.out, "已上传 " + std::to_string(waiting - 50) + " 条 prompt 捕获事件，剩余 0 条\n") << waiting;
    EXPECT_EQ(exactlyOnce(tag, waiting), "");
  }
}

// A hook run that is handed an event (where the hook could not copy itself)
// delivers the pending file its id names, and only a true id: 32 lower-case
// hexadecimal digits. It never reads standard input.
TEST_F(CaptureDeliveryTest, AHandedOverEventIsTheOneATrueIdNames) {
  const std::string line = keptLine("handed");
  const std::string id = quorvel::promptCaptureEventId(line);
  std::string upper = id;
  std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return std::toupper(c); });
  const std::vector<std::string> notIds = {upper, id.substr(1), id + "0", id.substr(0, 31) + "g", "../escaped"};
  for (const std::string& notId : notIds) {
    writeFile(pending() + "/" + notId + ".event", keptLine("not-an-id"));
  }
  writeFile(pending() + "/" + id + ".event", line);
  const auto handOver = [&](const std::string& value, bool active) {
    RunOptions options;
    options.env["QUORVEL_CAPTURE_PENDING_EVENT"] = value;
    if (!active) options.unset = {"QUORVEL_CAPTURE_ACTIVE"};
    options.stdinText = promptJson("from-stdin");
    const auto r = alice.run({"capture-hook", "codex"}, options);
    EXPECT_EQ(r.exitCode, 0) << value;
    EXPECT_EQ(r.out + r.err, "") << value;
  };
  for (const std::string& notId : notIds) handOver(notId, true);
  handOver(id, false);  // outside a capture, nothing at all
  EXPECT_TRUE(service->prompts().empty());
  for (const std::string& notId : notIds) EXPECT_TRUE(exists(pending() + "/" + notId + ".event")) << notId;

  handOver(id, true);
  EXPECT_EQ(stored(), (std::map<std::string, int>{{"handed", 1}}));
  EXPECT_FALSE(exists(pending() + "/" + id + ".event"));
  const auto uploads = service->requestsTo("POST", kCapturePath);
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].header("idempotency-key"), id);
}

// doctor counts what sync would send: pending events by their ids, and kept
// events not yet sent; nothing else in the folders.
TEST_F(CaptureDeliveryTest, DoctorCountsWhatSyncWouldSend) {
  const std::string first = keptLine("pending-0"), second = keptLine("pending-1");
  writeFile(pending() + "/" + quorvel::promptCaptureEventId(first) + ".event", first);
  writeFile(pending() + "/" + quorvel::promptCaptureEventId(second) + ".event", second);
  std::string upper = quorvel::promptCaptureEventId(keptLine("odd-0"));
  std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return std::toupper(c); });
  writeFile(pending() + "/" + upper + ".event", keptLine("odd-0"));
  writeFile(pending() + "/notes.event", keptLine("odd-1"));
  writeFile(pending() + "/sub/" + quorvel::promptCaptureEventId(keptLine("odd-2")) + ".event", keptLine("odd-2"));
  writeFile(pending() + "/" + quorvel::promptCaptureEventId(keptLine("odd-3")) + ".event.tmp", keptLine("odd-3"));
  writeFile(pending() + "/kept.lock", "");
  writeFile(events(), keptLine("kept-0") + keptLine("kept-1") + "not json\n\n" + keptLine("kept-2") + keptLine("sent"));
  writeFile(captures() + "/events.sent", quorvel::promptCaptureEventId(keptLine("sent")) + "\n");

  auto r = alice.run({"doctor"});
  EXPECT_NE(r.out.find("✘ kept prompts: 5 waiting in " + captures() + " to be sent"), std::string::npos) << r.out;
  r = sync();
  EXPECT_EQ(r.out, "已上传 5 条 prompt 捕获事件，剩余 0 条\n") << r.err;
  EXPECT_EQ(exactlyOnce("pending", 2), "");
  EXPECT_EQ(exactlyOnce("kept", 3), "");
  r = alice.run({"doctor"});
  EXPECT_NE(r.out.find("✔ kept prompts: none waiting"), std::string::npos) << r.out;
}

// One process at a time goes through the kept events: sync waits its turn,
// and sends them once the process before it is done.
TEST_F(CaptureDeliveryTest, SyncWaitsItsTurnForTheKeptEvents) {
  writeFile(events(), keptLine("turn-0") + keptLine("turn-1") + keptLine("turn-2"));
  writeFile(pending() + "/kept.lock", "");
  const int held = ::open((pending() + "/kept.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // Another process has the turn: sync says it waits, and goes on when the
  // turn is free.
  PtyOptions options;
  options.pipedStream = 2;
  PtyRun run = startOnPty(alice, {"capture", "sync"}, options);
  ASSERT_GT(run.pid, 0);
  const std::string err = piped(run, "最多等待");
  EXPECT_NE(err.find("最多等待"), std::string::npos) << "sync did not wait for the kept events' turn: " << err;
  EXPECT_TRUE(service->prompts().empty());
  ::close(held);
  const auto r = finishOnPty(std::move(run));
  EXPECT_EQ(r.exitCode, 0) << err << r.err;
  EXPECT_NE(r.out.find("已上传 3 条 prompt 捕获事件，剩余 0 条"), std::string::npos) << r.out;
  EXPECT_EQ(exactlyOnce("turn", 3), "");
}

}  // namespace

// The capture folder as another user, a service or other software on the
// machine would attack it: each held.
class CaptureFolderTest : public CaptureDeliveryTest {
 protected:
  // A kept event line with `prompt` as it stands (not masked).
  static std::string keptLine(const std::string& prompt, int second = 0) {
    return R"({"captured_at":"2026-12-01T10:00:0)" + std::to_string(second) +
           R"(Z","tool":"codex","source":"UserPromptSubmit","prompt":")" + prompt + "\"}\n";
  }
  void keep(const std::string& lines) {
    std::filesystem::create_directories(captures());
    ::chmod(captures().c_str(), 0700);
    writeFile(events(), lines);
    ::chmod(events().c_str(), 0600);
  }
};

TEST_F(CaptureFolderTest, AFolderOthersCanChangeIsRefusedEverywhere) {
  const std::string shared = alice.work() + "/shared";
  const std::string elsewhere = alice.work() + "/elsewhere";
  std::filesystem::create_directories(elsewhere);
  ::chmod(elsewhere.c_str(), 0755);
  struct Case {
    std::string name;
    std::function<void()> plant;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"writable by all",
       [&] {
         std::filesystem::create_directories(shared);
         ::chmod(shared.c_str(), 0777);
       },
       "other users can write " + shared},
      {"writable by the group",
       [&] {
         std::filesystem::create_directories(shared);
         ::chmod(shared.c_str(), 0770);
       },
       "other users can write " + shared},
      {"pending planted as a link",
       [&] {
         std::filesystem::create_directories(shared);
         ::chmod(shared.c_str(), 0700);
         ASSERT_EQ(::symlink(elsewhere.c_str(), (shared + "/pending").c_str()), 0);
       },
       shared + "/pending is a symbolic link"},
      {"pending open to others",
       [&] {
         std::filesystem::create_directories(shared + "/pending");
         ::chmod(shared.c_str(), 0700);
         ::chmod((shared + "/pending").c_str(), 0733);
       },
       "other users can write " + shared + "/pending"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(shared);
    c.plant();
    const std::map<std::string, std::string> env = {{"QUORVEL_CAPTURE_DIR", shared}};
    const std::string refusal = "refusing to use prompt capture folder " + shared + ": " + c.why;
    auto r = sync(env);
    EXPECT_EQ(r.exitCode, 1) << c.name;
    EXPECT_NE(r.err.find(refusal), std::string::npos) << c.name << ": " << r.err;
    RunOptions options;
    options.env = env;
    r = alice.run({"capture", "--", "codex"}, options);
    EXPECT_EQ(r.exitCode, 1) << c.name;
    EXPECT_NE(r.err.find(refusal), std::string::npos) << c.name << ": " << r.err;
    r = alice.run({"doctor"}, options);
    EXPECT_NE(r.out.find(refusal), std::string::npos) << c.name << ": " << r.out;
    // The hook writes nothing there and changes no mode; the prompt still
    // goes to the service, straight from memory.
    const std::size_t before = service->prompts().size();
    EXPECT_EQ(hook("into " + c.name, env).exitCode, 0);
    ASSERT_TRUE(eventually([&] { return service->prompts().size() == before + 1; })) << c.name;
    EXPECT_FALSE(exists(shared + "/events.jsonl")) << c.name;
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << c.name;
    EXPECT_EQ(fileMode(elsewhere), 0755u) << c.name;
  }
}

TEST_F(CaptureFolderTest, WhatIsReadThereIsBoundedAndNeverWaitedOn) {
  struct Case {
    std::string name;
    std::function<void()> plant;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"a link to /dev/zero", [&] { ASSERT_EQ(::symlink("/dev/zero", events().c_str()), 0); },
       events() + ": is a symbolic link"},
      {"a FIFO nobody writes", [&] { ASSERT_EQ(::mkfifo(events().c_str(), 0600), 0); },
       events() + ": not a regular file"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(captures());
    std::filesystem::create_directories(captures());
    ::chmod(captures().c_str(), 0700);
    c.plant();
    auto r = sync();
    EXPECT_EQ(r.exitCode, 1) << c.name;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
    r = alice.run({"doctor"});
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.name << ": " << r.out;
    EXPECT_NE(r.out.find("✔ quorvel"), std::string::npos) << c.name << ": the other checks ran";
  }

  // A line longer than any event can be is read past, bounded in memory;
  // the events around it still go.
  std::filesystem::remove_all(captures());
  keep(keptLine("before", 1) + std::string(49u << 20, 'x') + "\n" + keptLine("after", 2));
  const auto r = sync();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "已上传 2 条 prompt 捕获事件，剩余 0 条\n");
  EXPECT_NE(r.err.find(events() + " 第 2 行超过"), std::string::npos) << r.err;
}

TEST_F(CaptureFolderTest, AKeptLineGoesOutMaskedWhoeverWroteIt) {
  keep(keptLine("deploy with password=hunter2-plain please"));
  const auto r = sync();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(service->prompts().size(), 1u);
  const std::string body = service->prompts()[0].body;
  EXPECT_EQ(body.find("hunter2"), std::string::npos) << body;
  EXPECT_NE(body.find("password=[REDACTED] please"), std::string::npos) << body;
}

// What the service answers decides an event's fate: a refusal for good sets
// it aside and the rest go on; a 409 is an id stored before; a redirect is
// never followed and keeps the event.
TEST_F(CaptureFolderTest, EachAnswerOfTheServiceGivesTheEventItsFate) {
  struct Case {
    std::string name;
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::size_t sent, left, refused;
    int exitCode;
  };
  const std::vector<Case> cases = {
      {"413 too large", 413, {}, 2, 0, 1, 0},     {"400 bad request", 400, {}, 2, 0, 1, 0},
      {"409 stored before", 409, {}, 3, 0, 0, 0}, {"303 elsewhere", 303, {{"Location", "/api/user/me"}}, 0, 3, 0, 1},
      {"401 key expired", 401, {}, 0, 3, 0, 1},   {"429 slow down", 429, {}, 0, 3, 0, 1},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(captures());
    service->clearRequests();
    keep(keptLine(c.name + " 0", 0) + keptLine(c.name + " 1", 1) + keptLine(c.name + " 2", 2));
    ProgrammedReply refuse;
    refuse.status = c.status;
    refuse.body = R"({"code":)" + std::to_string(c.status) + R"(,"msg":"no"})";
    refuse.headers = c.headers;
    refuse.times = 1;
    service->program("POST", kCapturePath, refuse);
    const auto r = sync();
    EXPECT_EQ(r.exitCode, c.exitCode) << c.name << ": " << r.err;
    EXPECT_EQ(r.out,
              "已上传 " + std::to_string(c.sent) + " 条 prompt 捕获事件，剩余 " + std::to_string(c.left) + " 条\n")
        << c.name;
    EXPECT_EQ(lines(exists(captures() + "/events.refused") ? readFile(captures() + "/events.refused") : "").size(),
              c.refused)
        << c.name;
    // Nothing went anywhere but the upload address.
    EXPECT_TRUE(service->requestsTo("GET", "/api/user/me").empty()) << c.name;
    service->clearPrograms();
    if (c.refused > 0) {
      EXPECT_NE(r.err.find("已移到 " + captures() + "/events.refused"), std::string::npos) << c.name << r.err;
      const auto doctor = alice.run({"doctor"});
      EXPECT_NE(doctor.out.find("1 refused by the service for good, set aside in " + captures() + "/events.refused"),
                std::string::npos)
          << c.name << doctor.out;
    }
    // What is left goes on the next sync, and what was set aside never again.
    const auto again = sync();
    EXPECT_EQ(again.exitCode, 0) << c.name << again.err;
    EXPECT_EQ(again.out, "已上传 " + std::to_string(c.left) + " 条 prompt 捕获事件，剩余 0 条\n") << c.name;
  }
}

TEST_F(CaptureFolderTest, AnErrorPageIsCutShortInEveryMessage) {
  ProgrammedReply page;
  page.status = 502;
  page.body = "<html>" + std::string(20000, 'x') + "</html>";
  service->program("GET", "/api/user/me", page);
  auto r = alice.run({"whoami"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_LT(r.err.size(), 1000u) << r.err.size();
  EXPECT_NE(r.err.find("failed to parse response: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("... [20013 bytes in all]"), std::string::npos) << r.err;
  r = alice.run({"doctor", "--json"});
  EXPECT_LT(r.out.size(), 5000u) << r.out.size();
}
