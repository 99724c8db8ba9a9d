#include "cli/flags.h"

#include <gtest/gtest.h>

#include "cli/input.h"

using namespace quorvel;

namespace {

struct Fixture {
  FlagSet set{"demo"};
  std::string* name = set.stringFlag("name", "quorvel-cli", "API key name");
  std::string* empty = set.stringFlag("base-url", "", "Git service root URL");
  std::string* secret = set.credentialFlag("api-key", "qvk_secret", "Quorvel API key");
  std::int64_t* days = set.intFlag("expires-in-days", 7, "expiration in days; 0 means never");
  std::int64_t* zero = set.intFlag("count", 0, "a count");
  bool* on = set.boolFlag("private", true, "create private repository");
  bool* off = set.boolFlag("otp", false, "login with an email verification code");
};

}  // namespace

TEST(Flags, ListingIsSortedTypedAndHidesCredentialDefaults) {
  Fixture f;
  EXPECT_EQ(f.set.listing(),
            "Usage of demo:\n"
            "  -api-key string\n    \tQuorvel API key\n"
            "  -base-url string\n    \tGit service root URL\n"
            "  -count int\n    \ta count\n"
            "  -expires-in-days int\n    \texpiration in days; 0 means never (default 7)\n"
            "  -name string\n    \tAPI key name (default \"quorvel-cli\")\n"
            "  -otp\n    \tlogin with an email verification code\n"
            "  -private\n    \tcreate private repository (default true)\n");
}

TEST(Flags, SyntaxAndValues) {
  Fixture f;
  auto r = f.set.parse({"--name=a=b", "-expires-in-days", "0x1F", "--private=false", "-otp", "rest", "--name", "x"});
  ASSERT_EQ(r.kind, FlagSet::Outcome::Ok);
  EXPECT_EQ(*f.name, "a=b");
  EXPECT_EQ(*f.days, 31);
  EXPECT_FALSE(*f.on);
  EXPECT_TRUE(*f.off);
  EXPECT_EQ(f.set.args(), (std::vector<std::string>{"rest", "--name", "x"}));

  Fixture g;
  // A value flag takes the next argument whatever it looks like; a bool never does.
  r = g.set.parse({"--name", "-dash", "--private", "false", "--otp"});
  ASSERT_EQ(r.kind, FlagSet::Outcome::Ok);
  EXPECT_EQ(*g.name, "-dash");
  EXPECT_TRUE(*g.on);
  EXPECT_EQ(g.set.args(), (std::vector<std::string>{"false", "--otp"}));

  Fixture h;
  r = h.set.parse({"--name=", "--", "--otp"});
  ASSERT_EQ(r.kind, FlagSet::Outcome::Ok);
  EXPECT_EQ(*h.name, "");
  EXPECT_FALSE(*h.off);
  EXPECT_EQ(h.set.args(), (std::vector<std::string>{"--otp"}));

  Fixture i;
  r = i.set.parse({"-", "--otp"});
  EXPECT_EQ(i.set.args(), (std::vector<std::string>{"-", "--otp"}));
}

TEST(Flags, ErrorsAndHelp) {
  struct Case {
    std::vector<std::string> args;
    FlagSet::Outcome::Kind kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--bogus"}, FlagSet::Outcome::Failed, "flag provided but not defined: -bogus"},
      {{"--name"}, FlagSet::Outcome::Failed, "flag needs an argument: -name"},
      {{"--count", "ten"}, FlagSet::Outcome::Failed, "invalid value \"ten\" for flag -count: parse error"},
      {{"--count=9223372036854775808"},
       FlagSet::Outcome::Failed,
       "invalid value \"9223372036854775808\" for flag -count: value out of range"},
      {{"--otp=yes"}, FlagSet::Outcome::Failed, "invalid boolean value \"yes\" for -otp: parse error"},
      {{"---x"}, FlagSet::Outcome::Failed, "bad flag syntax: ---x"},
      {{"-=x"}, FlagSet::Outcome::Failed, "bad flag syntax: -=x"},
      {{"-h"}, FlagSet::Outcome::Help, ""},
      {{"--help=1"}, FlagSet::Outcome::Help, ""},
      {{"-help"}, FlagSet::Outcome::Help, ""},
  };
  for (const auto& c : cases) {
    Fixture f;
    const auto r = f.set.parse(c.args);
    EXPECT_EQ(r.kind, c.kind) << c.args[0];
    EXPECT_EQ(r.message, c.message) << c.args[0];
  }
}

TEST(Flags, IntegerLiterals) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> value;
    bool range = false;
  };
  const std::vector<Case> cases = {
      {"0", 0},
      {"-12", -12},
      {"+7", 7},
      {"0x1f", 31},
      {"0X1F", 31},
      {"017", 15},
      {"0o17", 15},
      {"0b101", 5},
      {"1_000", 1000},
      {"0x_1f", 31},
      {"08", {}},
      {"1__0", {}},
      {"_1", {}},
      {"1_", {}},
      {"", {}},
      {"0x", {}},
      {"1.5", {}},
      {"abc", {}},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"-9223372036854775809", {}, true},
  };
  for (const auto& c : cases) {
    const auto r = parseIntLiteral(c.text);
    EXPECT_EQ(r.value, c.value) << c.text;
    EXPECT_EQ(r.outOfRange, c.range) << c.text;
  }
}

TEST(Flags, InterspersedSplitting) {
  // The path may stand before, between or after the flags.
  auto s = splitUpdateArgs({"docs", "--message", "fix", "--skip-fragments"});
  EXPECT_EQ(s.flags, (std::vector<std::string>{"--message", "fix", "--skip-fragments"}));
  EXPECT_EQ(s.positional, (std::vector<std::string>{"docs"}));
  // A value flag swallows the next argument even when it looks like a flag.
  s = splitUpdateArgs({"--message", "--kind", "repo"});
  EXPECT_EQ(s.flags, (std::vector<std::string>{"--message", "--kind"}));
  EXPECT_EQ(s.positional, (std::vector<std::string>{"repo"}));
  s = splitUpdateArgs({"--", "--odd-path", "x"});
  EXPECT_TRUE(s.flags.empty());
  EXPECT_EQ(s.positional, (std::vector<std::string>{"--odd-path", "x"}));
  s = splitKeySetArgs({"key", "--skip-verify", "--token=t", "-", "---"});
  EXPECT_EQ(s.flags, (std::vector<std::string>{"--skip-verify", "--token=t", "---"}));
  EXPECT_EQ(s.positional, (std::vector<std::string>{"key", "-"}));
  // A value flag at the very end stays alone and fails in the parser.
  s = splitInterspersedFlagArgs({"ab12", "--name"}, {"name"});
  EXPECT_EQ(s.flags, (std::vector<std::string>{"--name"}));
}

TEST(Input, SplitCSVAndFirstNonEmpty) {
  EXPECT_EQ(splitCSV(" api, ,repo:read ,,repo:write,"), (std::vector<std::string>{"api", "repo:read", "repo:write"}));
  EXPECT_TRUE(splitCSV("").empty());
  EXPECT_EQ(firstNonEmpty({" \t", "  Ada  ", "x"}), "Ada");
  EXPECT_EQ(firstNonEmpty({" ", ""}), "");
}
