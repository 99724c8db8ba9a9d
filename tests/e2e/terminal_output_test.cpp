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
