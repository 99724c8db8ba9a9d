// The command word, the usage text and exit statuses, through the binary.
#include <gtest/gtest.h>

#include "harness.h"

using namespace quorvel::e2e;

namespace {

std::string expectedUsage() {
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
         "  QUORVEL_GIT_BASE_URL   Git service root URL, default " QUORVEL_DEFAULT_BASE_URL "\n"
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
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"help"}, {"-h"}, {"--help"}, {"help", "login"}, {"--help", "--bogus"}}) {
    const auto r = user.run(args);
    EXPECT_EQ(r.exitCode, 0) << args[0];
    EXPECT_EQ(r.out, expectedUsage()) << args[0];
    EXPECT_EQ(r.err, "");
  }
}

TEST(Entry, UnknownCommandWordsAreErrors) {
  UserEnv user;
  for (const std::string word : {"Login", "-help", " login", "login ", "", "--h", "capture_hook"}) {
    const auto r = user.run({word});
    EXPECT_EQ(r.exitCode, 1) << word;
    EXPECT_EQ(r.out, "") << word;
    EXPECT_EQ(r.err, "quorvel: unknown command: " + word + "\n");
  }
}
