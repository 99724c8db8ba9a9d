// What a person at a terminal sees, against the sandbox: tables that line up
// on the screen, and git's own progress during a push. The same commands
// through pipes are checked byte for byte elsewhere.
#include <poll.h>
#include <unistd.h>

#include <future>
#include <sstream>

#include "base/text.h"
#include "service_fixture.h"

using namespace quorvel::e2e;
using quorvel::sandbox::ProgrammedReply;

namespace {

// Standard output and standard error on a fresh pseudo-terminal, standard
// input on /dev/null, the bytes as written.
RunResult runOnTerminal(const UserEnv& user, const std::vector<std::string>& args, const std::string& cwd) {
  return finishOnPty(startOnPty(user, args, {.cwd = cwd, .raw = true, .stdinFromNull = true}));
}

class TerminalOutputTest : public ServiceTest {};

// Reads the screen until `marker` shows (or a minute passes: a loaded
// machine may be slow to get there).
std::string readScreenUntil(int master, const std::string& marker) {
  std::string seen;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (seen.find(marker) == std::string::npos && std::chrono::steady_clock::now() < giveUp) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
  }
  return seen;
}

}  // namespace

TEST_F(TerminalOutputTest, ListLinesUpWideNamesOnAScreen) {
  ProgrammedReply listing;
  listing.body = R"({"code":0,"data":[)"
                 R"({"id":"1","name":"运维手册 v2","code":"OPS","description":"值班"},)"
                 R"({"id":"2","name":"Guide","code":"GD","description":"How to"}]})";
  service->program("GET", "/api/sop-repos", listing);
  ProgrammedReply plain;
  plain.body = R"({"code":0,"data":[{"name":"工具","owner":"u1","owner_name":"Alice","private":true},)"
               R"({"name":"tools","owner":"u1","owner_name":"Alice","private":false}]})";
  service->program("GET", "/api/repos", plain);
  alice.vars()["QUORVEL_API_KEY"] = service->issueApiKey(kAlice.email);

  // Eleven columns for the wide name, so "Guide" gets six more.
  auto r = runOnTerminal(alice, {"list"}, alice.work());
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out,
            "#  CODE  名称         描述\n"
            "1  OPS   运维手册 v2  值班\n"
            "2  GD    Guide        How to\n");
  r = runOnTerminal(alice, {"list", "--kind", "repo"}, alice.work());
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_EQ(r.out,
            " 1. 工具                             private  owner=Alice\n"
            " 2. tools                            public   owner=Alice\n");
}

TEST_F(TerminalOutputTest, PushShowsGitsProgressOnAScreen) {
  loginAs(alice, kAlice);
  const std::string dir = makeDocs(alice, "handbook");
  ASSERT_EQ(alice.run({"publish", dir}).exitCode, 0);
  writeFile(dir + "/guide.md", "# Guide\n\nHow we work, now.\n");
  const auto r = runOnTerminal(alice, {"update", "--skip-fragments"}, dir);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  EXPECT_NE(r.out.find("Writing objects: 100%"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("已提交并推送到远端 quorvel\n")) << r.out;
}

// Whether a stream is a terminal is asked of that stream alone. With one
// stream on the screen and the other piped (both ways round), service text
// goes inert only on the screen and byte for byte into the pipe, the hint
// after an error needs standard error on the screen, the usage text's extra
// lines standard output, and git's progress standard error.
TEST_F(TerminalOutputTest, EachStreamIsJudgedOnItsOwn) {
  ProgrammedReply listing;
  listing.body = R"({"code":0,"data":[{"id":"1","name":"\u001b[31mred","code":"RED","description":"d"},)"
                 R"({"id":"2","name":"运维手册","code":"OPS","description":"值班"}]})";
  service->program("GET", "/api/sop-repos", listing);
  ProgrammedReply refused;
  refused.status = 500;
  refused.body = R"({"code":500,"msg":"down \u001b[2J now"})";
  service->program("GET", "/api/repos", refused);
  alice.vars()["QUORVEL_API_KEY"] = service->issueApiKey(kAlice.email);
  loginAs(bob, kBob);
  const std::string docs = makeDocs(bob, "handbook");
  ASSERT_EQ(bob.run({"publish", docs}).exitCode, 0);

  for (const int piped : {1, 2}) {
    SCOPED_TRACE(piped == 1 ? "standard output piped" : "standard error piped");
    const bool outOnScreen = piped == 2;
    struct Streams {
      std::string out, err;
      int exitCode;
    };
    const auto run = [&](const UserEnv& user, const std::vector<std::string>& args, const std::string& cwd = "") {
      const RunResult r =
          finishOnPty(startOnPty(user, args, {.cwd = cwd, .raw = true, .stdinFromNull = true, .pipedStream = piped}));
      return outOnScreen ? Streams{r.out, r.err, r.exitCode} : Streams{r.err, r.out, r.exitCode};
    };

    Streams s = run(alice, {"list"});
    ASSERT_EQ(s.exitCode, 0) << s.err;
    EXPECT_EQ(s.out.find("\x1b[31m") != std::string::npos, !outOnScreen) << s.out;
    EXPECT_EQ(s.out.find("\\x1b[31mred") != std::string::npos, outOnScreen) << s.out;
    // Columns line up as the stream's reader counts them: by display width on
    // the screen, by code points in the pipe, as with both streams alike.
    EXPECT_EQ(s.out, outOnScreen ? runOnTerminal(alice, {"list"}, alice.work()).out : alice.run({"list"}).out);

    s = run(alice, {"list", "--kind", "repo"});
    EXPECT_EQ(s.exitCode, 1);
    EXPECT_EQ(s.err.find("\x1b[2J") != std::string::npos, outOnScreen) << s.err;
    EXPECT_EQ(s.err.find("down \\x1b[2J now") != std::string::npos, !outOnScreen) << s.err;

    s = run(alice, {"whoami", "--base-url", "http://127.0.0.1:1"});
    EXPECT_EQ(s.exitCode, 1);
    EXPECT_EQ(s.err.find("提示：连不上服务 http://127.0.0.1:1") != std::string::npos, !outOnScreen) << s.err;

    s = run(alice, {});
    EXPECT_EQ(s.exitCode, 2);
    EXPECT_TRUE(s.out.starts_with("Quorvel Git CLI\n")) << s.out;
    EXPECT_EQ(s.out.find("More (quorvel help <command>") != std::string::npos, outOnScreen) << s.out;

    writeFile(docs + "/guide.md", "# Guide\n\nHow we work, take " + std::to_string(piped) + ".\n");
    s = run(bob, {"update", "--skip-fragments"}, docs);
    ASSERT_EQ(s.exitCode, 0) << s.err;
    EXPECT_EQ(s.err.find("Writing objects") != std::string::npos, !outOnScreen) << s.err;
    EXPECT_EQ(s.out.find("Writing objects"), std::string::npos) << s.out;
  }
}

// A service that sits on its answer: at a terminal the person is told what
// the program waits for, and the line goes once the answer is in; through
// pipes the same wait writes nothing. Both runs wait on the same held reply,
// the piped one from before the terminal one started, so once the screen
// shows the line the piped run has waited at least as long.
TEST_F(TerminalOutputTest, SlowServiceIsNamedOnTheScreenOnly) {
  ProgrammedReply held;
  held.delayOnly = true;
  held.delay = std::chrono::minutes(10);
  service->program("GET", "/api/sop-repos", held);
  alice.vars()["QUORVEL_API_KEY"] = service->issueApiKey(kAlice.email);

  auto piped = std::async(std::launch::async, [&] { return alice.run({"list"}); });
  ASSERT_TRUE(eventually([&] { return !service->requestsTo("GET", "/api/sop-repos").empty(); }));
  PtyRun screen = startOnPty(alice, {"list"}, {.raw = true, .stdinFromNull = true});
  ASSERT_GE(screen.pid, 0);
  const std::string line = "quorvel: 正在等待服务 127.0.0.1:" + std::to_string(service->port()) +
                           " 回应（GET /api/sop-repos，最多 90 秒，Ctrl-C 可停止）……";
  std::string seen = readScreenUntil(screen.master, "……");
  service->releaseDelays();
  const RunResult rest = finishOnPty(screen);
  const RunResult pipedRun = piped.get();

  seen += rest.out;
  ASSERT_EQ(rest.exitCode, 0) << seen;
  ASSERT_TRUE(seen.starts_with(line)) << seen;
  // Erased in place (the screen is 200 columns wide), then the listing as
  // an unhurried run shows it (the held reply stays released).
  const std::string erased = "\r" + std::string(quorvel::displayWidth(line), ' ') + "\r";
  EXPECT_EQ(seen.substr(line.size()), erased + runOnTerminal(alice, {"list"}, alice.work()).out) << seen;

  EXPECT_EQ(pipedRun.exitCode, 0) << pipedRun.err;
  EXPECT_EQ(pipedRun.err, "");
  EXPECT_EQ(pipedRun.out, alice.run({"list"}).out);
}

// Between the answer to publish's question and git's own progress, the
// folder is read and staged: at a terminal that is said first.
TEST_F(TerminalOutputTest, StagingIsSaidBeforeGitsProgress) {
  loginAs(alice, kAlice);
  const std::string dir = makeDocs(alice, "handbook");
  const auto r = runOnTerminal(alice, {"publish", "--yes", dir}, alice.work());
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // The two documents and the UPDATE-RULE.md publish adds.
  const std::size_t staging = r.out.find("quorvel: 正在检查并暂存 3 个文件（");
  ASSERT_NE(staging, std::string::npos) << r.out;
  EXPECT_LT(staging, r.out.find("Writing objects")) << r.out;

  const std::string again = makeDocs(bob, "manual");
  loginAs(bob, kBob);
  const auto piped = bob.run({"publish", "--yes", again});
  ASSERT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_EQ(piped.err.find("暂存"), std::string::npos) << piped.err;
}
