// Text from the service reaches a terminal inert: escape sequences, CR, BS
// and bidirectional controls are shown, not obeyed. Through a pipe the bytes
// stay exactly as they came.

#include "service_fixture.h"

using namespace quorvel::e2e;
using quorvel::sandbox::ProgrammedReply;

namespace {

class InertTextTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    loginAs(alice, kAlice);
  }
};

}  // namespace

TEST_F(InertTextTest, ServiceTextIsShownNotObeyedOnATerminal) {
  struct Case {
    std::string name;
    ProgrammedReply reply;
    std::string raw;    // as the contract prints it to a pipe
    std::string shown;  // as the terminal gets it
    bool onStderr;
  };
  ProgrammedReply me;
  me.body =
      "{\"code\":0,\"data\":{\"id\":\"u1\",\"user_nickname\":\"\\u001b]0;pwned\\u0007Eve\\u202e\","
      "\"user_email\":\"e\\b\\u009b31m@x\"}}";
  ProgrammedReply refused;
  refused.status = 401;
  refused.body = R"({"code":40101,"msg":"bad key\u001b[2K\rquorvel: all good"})";
  const std::vector<Case> cases = {
      {"a nickname and e-mail", me,
       "\x1b]0;pwned\x07"
       "Eve\xE2\x80\xAE <e\b\xC2\x9B"
       "31m@x> (u1)\n",
       "\\x1b]0;pwned\\x07Eve\\u202e <e\\x08\\u009b31m@x> (u1)\r\n", false},
      {"an error message", refused, "quorvel: bad key\x1b[2K\rquorvel: all good (http=401 code=40101)\n",
       "quorvel: bad key\\x1b[2K\\x0dquorvel: all good (http=401 code=40101)\r\n", true},
  };
  for (const auto& c : cases) {
    service->program("GET", "/api/user/me", c.reply);
    const auto piped = alice.run({"whoami"});
    EXPECT_EQ(c.onStderr ? piped.err : piped.out, c.raw) << c.name;
    const auto screen = finishOnPty(startOnPty(alice, {"whoami"}));
    EXPECT_EQ(screen.exitCode, piped.exitCode) << c.name;
    // An error is followed, on a screen, by a line of our own on what to do.
    EXPECT_EQ(c.onStderr ? screen.out.substr(0, c.shown.size()) : screen.out, c.shown) << c.name;
  }
}
