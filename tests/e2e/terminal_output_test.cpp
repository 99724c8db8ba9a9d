// What a person at a terminal sees, against the sandbox: tables that line up
// on the screen, and git's own progress during a push. The same commands
// through pipes are checked byte for byte elsewhere.
#include <sstream>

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
