// Input that once crashed the program or lost a prompt: hostile hook files,
// odd hook input, planted links and full disks.
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/json.h"
#include "service_fixture.h"

using namespace quorvel::e2e;

namespace {

// Feeds the quorvel binary malformed input and awkward files, then checks its exit status, its
// messages and what is left on disk or sent to the service. SetUp signs alice in first, so a test
// begins with a saved configuration that holds a key. hook() talks to the running service, while
// failingHook() aims at a dead port, so that its event has to be looked for in the local file
// named by eventsPath().
class HostileInputTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    loginAs(alice, kAlice);
  }
  // Without the debug switch the upload may end after the hook has returned, so a caller polls the
  // service with eventually().
  RunResult hook(const std::string& input) const {
    RunOptions options;
    options.stdinText = input;
    options.env = {{"QUORVEL_CAPTURE_ACTIVE", "1"}};
    return alice.run({"capture-hook", "codex"}, options);
  }
  // A hook whose upload fails at once (nothing listens there) and which waits
  // for its own delivery (the debug switch), so the file is final when it ends.
  RunResult failingHook(const std::string& prompt, const std::string& shellPrefix = "") const {
    RunOptions options;
    // The prompt goes into the JSON unescaped: it must hold no quote, backslash or control
    // character.
    options.stdinText = R"({"session_id":"s","hook_event_name":"UserPromptSubmit","prompt":")" + prompt + R"("})";
    options.env = {{"QUORVEL_CAPTURE_ACTIVE", "1"},
                   {"QUORVEL_CAPTURE_DEBUG", "1"},
                   {"QUORVEL_GIT_BASE_URL", "http://127.0.0.1:1"}};
    // sh takes the first word after the script as $0, so the binary's path needs no quoting. exec
    // puts the hook in the shell's place: limits set by shellPrefix apply to it, and the exit
    // status is its own.
    return alice.runProgram("sh", {"-c", shellPrefix + "exec \"$0\" capture-hook codex", quorvelBinary()}, options);
  }
  std::string eventsPath() const { return alice.home() + "/.quorvel/prompt-captures/events.jsonl"; }
  std::vector<std::string> entries(const std::string& dir) const {
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list, not a failure.
    if (DIR* d = ::opendir(dir.c_str())) {
      while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      ::closedir(d);
    }
    // readdir promises no order, so the names are sorted to compare with a sorted list.
    std::sort(names.begin(), names.end());
    return names;
  }
};

}  // namespace

TEST_F(HostileInputTest, DeeplyNestedHookFileIsAParseErrorNotACrash) {
  const std::string codexHome = alice.home() + "/.codex";
  const std::string hooks = codexHome + "/hooks.json";
  // The brackets balance, so only the depth is wrong with this JSON.
  writeFile(hooks, "{\"hooks\":" + std::string(50000, '[') + std::string(50000, ']') + "}");
  RunOptions options;
  options.env = {{"CODEX_HOME", codexHome}};
  const auto r = alice.run({"capture", "--", "codex"}, options);
  // A crash would show as 128+N, such as 139 for SIGSEGV.
  EXPECT_EQ(r.exitCode, 1);
  // The text before the brackets takes 9 columns, so column 521 is the 512th bracket. The outer
  // object is level 1, which makes that bracket level 513, the first one too deep.
  EXPECT_EQ(r.err, "quorvel: failed to parse " + hooks +
                       ": parse error at line 1, column 521: nested deeper than 512 levels\n");
}

TEST_F(HostileInputTest, ALoneSurrogateInAPromptIsKept) {
  const auto r = hook(R"({"session_id":"s","hook_event_name":"UserPromptSubmit","prompt":"half \ud800 a pair"})");
  EXPECT_EQ(r.exitCode, 0);
  ASSERT_TRUE(eventually([&] { return !service->prompts().empty(); }));
  // EF BF BD is U+FFFD in UTF-8: the half pair is replaced and the text around it survives.
  EXPECT_NE(service->prompts()[0].body.find("\"prompt\":\"half \xEF\xBF\xBD a pair\""), std::string::npos)
      << service->prompts()[0].body;
}

TEST_F(HostileInputTest, StaleTemporariesGoOnTheNextWriteAndOnLogout) {
  const std::string dir = alice.home() + "/.quorvel";
  const std::vector<std::vector<std::string>> commands = {{"key", "set", "--skip-verify", "qvk_next"}, {"logout"}};
  for (const auto& command : commands) {
    // Left by killed runs: one of a process that is gone, one of an earlier
    // version (no process id). Kept: a writer still at work, and what is not ours.
    writeFile(dir + "/.config.json.99999999-deadbeef.tmp", "{\"api_key\": \"qvk_old\"}\n");
    writeFile(dir + "/.config.json.0badf00d.tmp", "{\"api_key\": \"qvk_old\"}\n");
    // The test's own process id stands for the live writer, as it is sure to be running during the
    // command.
    const std::string live = ".config.json." + std::to_string(::getpid()) + "-00000000.tmp";
    writeFile(dir + "/" + live, "in progress");
    writeFile(dir + "/.config.json.notes", "mine");
    const auto r = alice.run(command);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> want = {".config.json.notes", live};
    // Only the key command leaves a configuration; logout removes it.
    if (command[0] == "key") want.push_back("config.json");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(entries(dir), want) << command[0];
    ::unlink((dir + "/" + live).c_str());
  }
}

TEST_F(HostileInputTest, KilledKeyWritesLeaveNoCopyOfTheKey) {
  const std::string dir = alice.home() + "/.quorvel";
  const std::string key = "qvk_killed_" + std::string(40, 'k');
  // envp and argv point into these strings, so both stores must outlive the loop and stay
  // unchanged.
  std::vector<std::string> envStore = alice.environment();
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string binary = quorvelBinary();
  std::vector<std::string> argStore = {binary, "key", "set", "--skip-verify", key};
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The delay runs from 0 to 1950 microseconds in steps of 50, so 200 rounds try each of the 40
  // delays five times.
  for (int i = 0; i < 200; ++i) {
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, binary.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    // Kills land at every point of the run, early and late.
    std::this_thread::sleep_for(std::chrono::microseconds(50 * (i % 40)));
    ::kill(pid, SIGKILL);
    // The status is not checked, since a run may finish before its kill. Reaping frees the process
    // id, which a zombie would still hold.
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  // Killed runs may leave temporaries behind; this complete write is what has to clear them.
  const auto r = alice.run({"key", "set", "--skip-verify", key});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const auto& name : entries(dir)) {
    if (name == "config.json") continue;
    EXPECT_EQ(readFile(dir + "/" + name).find(key), std::string::npos) << name;
  }
}

TEST_F(HostileInputTest, EventsFileIsNeverFollowedAsALink) {
  const std::string dir = alice.home() + "/.quorvel/prompt-captures";
  ::mkdir(dir.c_str(), 0700);
  const std::string target = alice.home() + "/precious";
  writeFile(target, "mine\n");
  ::chmod(target.c_str(), 0644);
  struct Case {
    std::string name, pointsTo;
  };
  // An existing target shows writes through the link; a dangling one shows creation through it,
  // which a plain open with O_CREAT would do.
  const std::vector<Case> cases = {{"existing file", target}, {"dangling", alice.home() + "/created-by-link"}};
  for (const auto& c : cases) {
    ::unlink(eventsPath().c_str());
    ASSERT_EQ(::symlink(c.pointsTo.c_str(), eventsPath().c_str()), 0);
    const auto r = failingHook("through a link");
    EXPECT_EQ(r.exitCode, 0) << c.name;
    EXPECT_EQ(readFile(target), "mine\n") << c.name;
    // The mode is compared too, as a chmod on the events path would also follow the link.
    EXPECT_EQ(fileMode(target), 0644u) << c.name;
    EXPECT_FALSE(exists(alice.home() + "/created-by-link")) << c.name;
  }
}

TEST_F(HostileInputTest, AFullDiskBetweenTwoHooksLeavesTheLaterEventWhole) {
  ASSERT_EQ(failingHook("first").exitCode, 0);
  // A file-size limit a little past what is there: the next line is cut
  // short; the one after finds no room at all, which must be an error the
  // hook survives, not a signal that kills it.
  const std::string before = readFile(eventsPath());
  // Adding 2 keeps the padding below positive: at least 513 bytes lie between the present size and
  // the limit.
  const std::size_t blocks = before.size() / 512 + 2;
  // This leaves 19 bytes under the limit. With 700 bytes there, blocks is 3 and the limit 1536;
  // 816 spaces and a newline bring the file to 1517.
  writeFile(eventsPath(), before + std::string(blocks * 512 - before.size() - 20, ' ') + "\n");
  const std::string limit = "ulimit -f " + std::to_string(blocks) + "; ";
  // A write starting at the limit raises SIGXFSZ, fatal by default; if that is ignored, the write
  // fails with EFBIG.
  for (const std::string prompt : {"cut short by the limit", "no room at all"}) {
    const auto r = failingHook(prompt, limit);
    EXPECT_EQ(r.exitCode, 0) << prompt << ": " << r.err;
  }
  // A size exactly at the limit proves that the first line was cut and the second added nothing.
  ASSERT_EQ(readFile(eventsPath()).size(), blocks * 512);

  ASSERT_EQ(failingHook("the later one").exitCode, 0);
  const std::string text = readFile(eventsPath());
  ASSERT_TRUE(text.ends_with("\n"));
  // The search starts before the final newline, so it finds the one that ends the previous line.
  const std::string lastLine = text.substr(text.rfind('\n', text.size() - 2) + 1);
  // Parsing fails if the event was joined to the cut line before it.
  EXPECT_EQ(quorvel::Json::parse(lastLine)["prompt"], "the later one");
}

TEST_F(HostileInputTest, ALinkedConfigurationIsWrittenAndRemovedWhereItPoints) {
  const std::string dotfiles = alice.home() + "/dotfiles";
  ::mkdir(dotfiles.c_str(), 0700);
  const std::string link = configPath(alice);
  const std::string target = dotfiles + "/quorvel.json";
  const std::string oldKey = readFile(link).substr(readFile(link).find("qvk_"), 20);
  ASSERT_EQ(::rename(link.c_str(), target.c_str()), 0);
  // A relative link is resolved from its own folder, not from the working folder.
  ASSERT_EQ(::symlink("../dotfiles/quorvel.json", link.c_str()), 0);

  auto r = alice.run({"key", "set", "--skip-verify", "qvk_replacement"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  struct stat st {};
  // lstat looks at the link itself; a file renamed over it would show here as a regular file.
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_NE(readFile(target).find("qvk_replacement"), std::string::npos);
  EXPECT_EQ(readFile(target).find(oldKey), std::string::npos);
  EXPECT_EQ(fileMode(target), 0600u);

  r = alice.run({"logout"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The message names the link, though the file removed is its target.
  EXPECT_EQ(r.out, "已删除本机配置：" + link + "\n");
  EXPECT_FALSE(exists(target));
  // The link stays for the next login, which writes through it again.
  loginAs(alice, kAlice);
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_TRUE(exists(target));
}
