// The command word, the usage text and exit statuses, through the binary.
#include <gtest/gtest.h>

#include "harness.h"

using namespace quorvel::e2e;

namespace {

// Tests compare this text whole, so a change to the program's usage, even in spacing, has to be
// repeated here.
std::string expectedUsage() {
  // The literals around QUORVEL_DEFAULT_BASE_URL join at compile time, which works only while that
  // macro expands to a string literal. The default shown thus comes from the build, not from the
  // environment.
  return std::string("Quorvel Git CLI\n\nUsage:\n") +
         "  quorvel login [--email <email>] [--password <password>] [--otp] [--code <code>] [--name quorvel-cli]\n"
         "  quorvel key create --email <email> --password <password> [--name local-agent]\n"
         "  quorvel key set <api-key>\n"
         "  quorvel key show\n"
         "  quorvel key clear\n"
         "  quorvel logout\n"
         "  quorvel publish [path] [--name document-name] [--description \"...\"] [--code ABC123]\n"
         "  quorvel update [path] [--message \"update docs\"] [--skip-fragments]\n"
         "  quorvel pull [path]\n"
         "  quorvel rename <code|git-name> --name \"new document name\"\n"
         "  quorvel list [--kind sop|repo]\n"
         "  quorvel clone [code] [destination] [--kind sop|repo]\n"
         "  quorvel capture -- codex [codex-args...]\n"
         "  quorvel whoami\n"
         "\n"
         "Environment:\n"
         "  QUORVEL_GIT_BASE_URL   Git service root URL, default " QUORVEL_DEFAULT_BASE_URL
         "\n"
         "  QUORVEL_API_KEY        API key used by publish/update/pull/list/clone/whoami; overrides saved key\n"
         "  QUORVEL_EMAIL          Email used by key create or as Git Basic username\n"
         "  QUORVEL_PASSWORD       Password used by key create\n"
         "  QUORVEL_OTP_CODE       Email verification code used by login --otp\n"
         "  QUORVEL_CAPTURE_DIR    Local fallback dir when remote prompt capture fails\n"
         "\n"
         "Local config:\n"
         "  quorvel login saves a personal API key to ~/.quorvel/config.json.\n"
         "  Git HTTP uses your account email as username and the saved API key as password.\n";
}

}  // namespace

// The usage goes to standard output although the status is 2; only the status tells this run apart
// from a request for help.
TEST(Entry, NoCommandWordPrintsUsageWithStatus2) {
  UserEnv user;
  const auto r = user.run({});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, expectedUsage());
  EXPECT_EQ(r.err, "");
}

TEST(Entry, HelpWordsPrintUsageWithStatus0) {
  UserEnv user;
  // The built-in root is shown even when the environment names another.
  user.vars()["QUORVEL_GIT_BASE_URL"] = "http://elsewhere.example:1";
  // The first element spells out its type so that the braced list can be deduced; the others
  // convert to it. The last two cases show that an extra word naming no command, or an unknown
  // flag, still gives the general usage and status 0.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"help"}, {"-h"}, {"--help"}, {"help", "no-such-command"}, {"--help", "--bogus"}}) {
    const auto r = user.run(args);
    EXPECT_EQ(r.exitCode, 0) << args[0];
    EXPECT_EQ(r.out, expectedUsage()) << args[0];
    EXPECT_EQ(r.err, "");
  }
  // Help for a command that exists is that command's own page.
  const auto login = user.run({"help", "login"});
  EXPECT_EQ(login.exitCode, 0);
  // Only the opening line is pinned, so the flags listed below it can change freely.
  EXPECT_TRUE(login.out.starts_with("Usage: quorvel login [flags]\n")) << login.out;
}

TEST(Entry, UnknownCommandWordsAreErrors) {
  UserEnv user;
  // Command words must match exactly: case counts, surrounding spaces are not trimmed, and near
  // misses of the help flags such as -help and --h are refused too.
  for (const std::string word : {"Login", "-help", " login", "login ", "", "--h", "capture_hook"}) {
    const auto r = user.run({word});
    EXPECT_EQ(r.exitCode, 1) << word;
    EXPECT_EQ(r.out, "") << word;
    // The word is echoed untouched, so " login" leaves two spaces after the colon.
    EXPECT_EQ(r.err, "quorvel: unknown command: " + word + "\n");
  }
}

// Every command that talks to the service lists --base-url with its default
// from the environment and --api-key with none, under the same help texts
// (capture and key create word theirs differently).
TEST(Entry, ServiceFlagsListTheSameInEveryCommand) {
  UserEnv user;
  user.vars()["QUORVEL_GIT_BASE_URL"] = "http://svc.example:9";
  // Set so that a page printing the key from the environment would be caught by the last check in
  // the loop.
  user.vars()["QUORVEL_API_KEY"] = "qvk_secret";
  const std::string baseURL = "  -base-url string\n    \tGit service root URL (default \"http://svc.example:9\")\n";
  // The newline right after the help text matters: a "(default ...)" suffix would come before it
  // and break the match.
  const std::string apiKey = "  -api-key string\n    \tQuorvel API key\n";
  struct Case {
    std::vector<std::string> args;
    std::string baseURLEntry;
    std::string apiKeyEntry;  // empty: the command has no --api-key
  };
  const std::vector<Case> cases = {
      {{"list", "-h"}, baseURL, apiKey},
      {{"clone", "-h"}, baseURL, apiKey},
      {{"pull", "-h"}, baseURL, apiKey},
      {{"rename", "-h"}, baseURL, apiKey},
      {{"publish", "-h"}, baseURL, apiKey},
      {{"update", "-h"}, baseURL, apiKey},
      {{"whoami", "-h"}, baseURL, apiKey},
      {{"capture", "-h"},
       "  -base-url string\n    \tQuorvel Git service root URL (default \"http://svc.example:9\")\n",
       apiKey},
      {{"key", "create", "-h"}, baseURL, "  -api-key string\n    \texisting API key\n"},
      {{"key", "set", "-h"}, baseURL, ""},
      {{"login", "-h"}, baseURL, ""},
  };
  for (const Case& c : cases) {
    const auto r = user.run(c.args);
    EXPECT_EQ(r.exitCode, 0) << c.args[0];
    // A command's -h page arrives on standard error, unlike the page from "help login". Searching
    // for the entry leaves other flags and their order open.
    EXPECT_NE(r.err.find(c.baseURLEntry), std::string::npos) << r.err;
    if (c.apiKeyEntry.empty()) {
      // The leading dash keeps an argument written as <api-key> from matching.
      EXPECT_EQ(r.err.find("-api-key"), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find(c.apiKeyEntry), std::string::npos) << r.err;
    }
    EXPECT_EQ(r.err.find("qvk_secret"), std::string::npos) << r.err;
  }
}
