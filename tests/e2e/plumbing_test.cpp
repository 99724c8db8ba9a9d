// What people expect of a command-line tool beside its commands: the
// version, help per command, JSON for scripts, errors that say what to do at
// a terminal, and doctor. Through the binary, against the sandbox.
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "base/json.h"
#include "service_fixture.h"

using namespace quorvel::e2e;
using quorvel::Json;

namespace {

// Checks what scripts and people at a terminal rely on, by running the real binary against the
// sandbox service. SetUp signs alice in, and later steps build on her saved configuration and on
// alice.vars(), which reaches each of her runs until it is changed back. Where output depends on
// the reader, run() gives the piped form and startOnPty() with finishOnPty() the terminal form, in
// which both streams arrive together in out. jsonOf() turns a successful run into a document, and
// savedKey() supplies the secret that doctor's output must not contain.
class PlumbingTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    loginAs(alice, kAlice);
  }
  // Cuts the value out of the text without parsing it: 12 is the length of the marker, quotes,
  // colon and space included, so the file must keep exactly that spacing. A line with "api_key":
  // "qvk_abc" gives qvk_abc.
  std::string savedKey() const {
    const std::string c = readFile(configPath(alice));
    const auto s = c.find("\"api_key\": \"") + 12;
    return c.substr(s, c.find('"', s) - s);
  }
  // Uses EXPECT, because ASSERT can only return from a void function. On output that does not
  // parse, the failure is recorded and an empty document returned.
  Json jsonOf(const RunResult& r) {
    EXPECT_EQ(r.exitCode, 0) << r.err;
    auto parsed = quorvel::parseJson(r.out);
    EXPECT_TRUE(parsed.has_value()) << r.out;
    return parsed ? *parsed : Json();
  }
};

}  // namespace

TEST_F(PlumbingTest, VersionNamesTheBuildAndThePlatform) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"--version"}, {"version"}}) {
    const auto r = alice.run(args);
    EXPECT_EQ(r.exitCode, 0);
    // regex_match has to cover the whole output, and the raw string ends with a real line break,
    // so exactly one line is accepted. For example, "quorvel 1.2.3 (commit 0123456789ab,
    // linux-x86_64)" and its newline match; a commit shortened to 7 digits does not.
    EXPECT_TRUE(std::regex_match(r.out, std::regex(R"(quorvel \d+\.\d+\.\d+ \(commit ([0-9a-f]{12}|unknown), \w+-\w+\)
)"))) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(PlumbingTest, HelpForACommandShowsItsUsageFlagsAndExamples) {
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{{"publish"},
                                                                                     {"update"},
                                                                                     {"pull"},
                                                                                     {"list"},
                                                                                     {"clone"},
                                                                                     {"rename"},
                                                                                     {"login"},
                                                                                     {"logout"},
                                                                                     {"whoami"},
                                                                                     {"capture"},
                                                                                     {"capture", "sync"},
                                                                                     {"key", "create"},
                                                                                     {"key", "set"},
                                                                                     {"key", "show"},
                                                                                     {"key", "clear"},
                                                                                     {"doctor"},
                                                                                     {"version"},
                                                                                     {"git-credential"}}) {
    std::vector<std::string> args = {"help"};
    args.insert(args.end(), words.begin(), words.end());
    const auto r = alice.run(args);
    // Two-word commands are joined with a space, as the usage line prints them: {"key", "set"}
    // becomes "key set".
    const std::string name = words.size() == 2 ? words[0] + " " + words[1] : words[0];
    EXPECT_EQ(r.exitCode, 0) << name << r.err;
    EXPECT_TRUE(r.out.starts_with("Usage: quorvel " + name)) << r.out;
    EXPECT_NE(r.out.find("\nFlags:\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nExamples:\n  "), std::string::npos) << name << "\n" << r.out;
    EXPECT_EQ(r.err, "") << name;
  }
  // The flags shown are the command's own listing.
  const auto publish = alice.run({"help", "publish"});
  // The -h listing goes to standard error, while the help command prints to standard output.
  const auto listing = alice.run({"publish", "-h"});
  // The listing's first line is its own heading, so it is dropped; the rest must appear in the
  // help text unchanged, which keeps the two from drifting apart.
  EXPECT_NE(publish.out.find(listing.err.substr(listing.err.find('\n') + 1)), std::string::npos);
  // Without a command, or with a word that is none, the general usage as before.
  EXPECT_EQ(alice.run({"help", "no-such"}).out, alice.run({"help"}).out);
  EXPECT_TRUE(alice.run({"help"}).out.starts_with("Quorvel Git CLI\n"));
  // On a screen the usage text also names the commands it has no line for.
  const auto screen = finishOnPty(startOnPty(alice, {"--help"}));
  EXPECT_NE(screen.out.find("  quorvel doctor [--json]"), std::string::npos) << screen.out;
  // The piped text must stay without doctor, as it is the form that scripts read.
  EXPECT_EQ(alice.run({"--help"}).out.find("doctor"), std::string::npos);
}

// Every spelling of a help request: at the top the three help words and no
// variant of them; in a command's arguments one or two dashes, the short or
// the long name, with or without a value. Whatever the command, asking for
// help runs nothing and changes nothing.
TEST_F(PlumbingTest, EachHelpSpellingWhereItCountsAndNowhereElse) {
  const std::string usage = alice.run({"--help"}).out;
  ASSERT_TRUE(usage.starts_with("Quorvel Git CLI\n")) << usage;
  // Words after -h or --help are ignored, so "-h publish" still gives the general usage. "help
  // publish" is left out because it has a text of its own.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-h"}, {"--help"}, {"help"}, {"-h", "publish"}, {"--help", "--version"}, {"help", "no-such"}}) {
    const auto r = alice.run(args);
    EXPECT_EQ(r.exitCode, 0) << args[0];
    EXPECT_EQ(r.out, usage) << args[0];
    EXPECT_EQ(r.err, "") << args[0];
  }
  const auto bare = alice.run({});
  // Status 2 sets a missing command apart from a help request, which prints the same text with
  // status 0.
  EXPECT_EQ(bare.exitCode, 2);
  EXPECT_EQ(bare.out, usage);
  // The word is compared exactly: case is not folded, spaces are not trimmed and no value is
  // accepted. Each of these is therefore an unknown command, quoted back as typed.
  for (const std::string word :
       {"-help", "--h", "-H", "HELP", "Help", "help ", " help", "--help=1", "---help", "h", "-h=1", "--Help", "-?"}) {
    const auto r = alice.run({word});
    EXPECT_EQ(r.exitCode, 1) << word;
    EXPECT_EQ(r.out, "") << word;
    EXPECT_EQ(r.err, "quorvel: unknown command: " + word + "\n") << word;
  }

  // Taken before the loop as the reference for every run in it.
  const std::string config = readFile(configPath(alice));
  const struct {
    // What the user types; it differs from the listing for unset and remove, which are shown as
    // "key clear".
    std::vector<std::string> words;
    std::string listing;  // the flag set's name
  } commands[] = {
      {{"publish"}, "publish"},
      {{"update"}, "update"},
      {{"pull"}, "pull"},
      {{"list"}, "list"},
      {{"clone"}, "clone"},
      {{"rename"}, "rename"},
      {{"login"}, "login"},
      {{"logout"}, "logout"},
      {{"whoami"}, "whoami"},
      {{"capture"}, "capture"},
      {{"capture", "sync"}, "capture sync"},
      {{"capture-hook"}, "capture-hook"},
      {{"key", "create"}, "key create"},
      {{"key", "set"}, "key set"},
      {{"key", "show"}, "key show"},
      {{"key", "clear"}, "key clear"},
      {{"key", "unset"}, "key clear"},
      {{"key", "remove"}, "key clear"},
      {{"doctor"}, "doctor"},
      {{"version"}, "version"},
      {{"git-credential"}, "git-credential"},
  };
  for (const auto& command : commands) {
    const std::string& name = command.listing;
    for (const std::string spelling : {"-h", "--h", "-help", "--help", "-h=1", "--help=true"}) {
      std::vector<std::string> args = command.words;
      args.push_back(spelling);
      // Cleared before each run, so that a request found afterwards belongs to this command and
      // spelling.
      service->clearRequests();
      const auto r = alice.run(args);
      EXPECT_EQ(r.exitCode, 0) << name << " " << spelling << "\n" << r.err;
      // Help asked for in a command's arguments goes to standard error, unlike the top-level help,
      // so standard output stays empty.
      EXPECT_EQ(r.out, "") << name << " " << spelling;
      EXPECT_TRUE(r.err.starts_with("Usage of " + name + ":\n")) << name << " " << spelling << "\n" << r.err;
      EXPECT_TRUE(service->requests().empty()) << name << " " << spelling;
      // This matters most for logout and the key commands, which would remove or replace the
      // configuration if help did not stop them.
      EXPECT_EQ(readFile(configPath(alice)), config) << name << " " << spelling;
    }
  }
  // After "--" it is an argument like any other; `key -h` names no key command.
  EXPECT_EQ(alice.run({"key", "-h"}).err, "quorvel: unknown key command: -h\n");
  // Here logout really runs and deletes the configuration, so this step has to come after all
  // those that compare it.
  const auto afterDashes = alice.run({"logout", "--", "-h"});
  EXPECT_EQ(afterDashes.exitCode, 0) << afterDashes.err;
  EXPECT_FALSE(exists(configPath(alice)));
}

TEST_F(PlumbingTest, JsonDocumentsForScripts) {
  auto whoami = jsonOf(alice.run({"whoami", "--json"}));
  EXPECT_EQ(whoami["id"], "u1");
  EXPECT_EQ(whoami["nickname"], "Alice");
  EXPECT_EQ(whoami["email"], "alice@example.com");
  // Only the presence of the field is checked, not its value.
  EXPECT_TRUE(whoami.contains("role"));

  const std::string dir = makeDocs(alice, "runbook");
  // The flags follow the folder here, so parsing must not stop at the first plain argument.
  auto published = jsonOf(alice.run({"publish", dir, "--json", "--code", "RB1"}));
  EXPECT_EQ(published["kind"], "sop");
  EXPECT_EQ(published["git_name"], "runbook");
  EXPECT_EQ(published["display_name"], "runbook");
  EXPECT_EQ(published["code"], "RB1");
  EXPECT_EQ(published["remote"], "quorvel");
  EXPECT_EQ(published["remote_url"], service->baseURL() + "/sop/runbook.git");
  EXPECT_EQ(published["committed"], true);
  // The word to hand to clone, here the code; bob uses it below.
  EXPECT_EQ(published["clone"], "RB1");

  auto listed = jsonOf(alice.run({"list", "--json"}));
  EXPECT_EQ(listed["kind"], "sop");
  // An ASSERT, since the lines below index the first entry.
  ASSERT_EQ(listed["repositories"].size(), 1u);
  EXPECT_EQ(listed["repositories"][0]["code"], "RB1");
  EXPECT_EQ(listed["repositories"][0]["git_name"], "runbook");
  EXPECT_EQ(listed["repositories"][0]["display_name"], "runbook");

  RunOptions in;
  in.cwd = bob.work();
  // bob has a home of his own, so alice's sign-in does not serve him.
  loginAs(bob, kBob);
  auto cloned = jsonOf(bob.run({"clone", "RB1", "--json"}, in));
  EXPECT_EQ(cloned["kind"], "sop");
  EXPECT_EQ(cloned["code"], "RB1");
  EXPECT_EQ(cloned["url"], service->baseURL() + "/sop/runbook.git");
  // The destination is relative to the folder the command ran in, which is why the file is looked
  // for under bob.work().
  EXPECT_EQ(cloned["destination"], "runbook");
  EXPECT_EQ(cloned["update_rule_added"], false);
  EXPECT_TRUE(exists(bob.work() + "/runbook/guide.md"));

  // With --save=false the new key exists only in this output, so the document has to carry the
  // token itself.
  auto created = jsonOf(alice.run({"key", "create", "--json", "--save=false", "--name", "ci"}));
  EXPECT_EQ(created["name"], "ci");
  EXPECT_TRUE(created["token"].get<std::string>().starts_with("qvk_"));
  EXPECT_EQ(created["saved"], false);
  // The field is present but empty when nothing was saved.
  EXPECT_EQ(created["config_file"], "");
}

// At a terminal a common failure gets one more line; through a pipe the
// error is the one line it always was.
TEST_F(PlumbingTest, ErrorsSayWhatToDoAtATerminalOnly) {
  // The environment overrides the saved key, so alice's good key does not help here.
  alice.vars()["QUORVEL_API_KEY"] = "qvk_notavalidkey123";
  auto piped = alice.run({"whoami"});
  EXPECT_EQ(piped.exitCode, 1);
  // One newline means the error line alone, with no advice after it.
  EXPECT_EQ(std::count(piped.err.begin(), piped.err.end(), '\n'), 1) << piped.err;
  auto screen = finishOnPty(startOnPty(alice, {"whoami"}));
  EXPECT_NE(screen.out.find("QUORVEL_API_KEY"), std::string::npos) << screen.out;
  EXPECT_NE(screen.out.find("unset QUORVEL_API_KEY"), std::string::npos) << screen.out;
  // The bad key must go before the next steps, which would otherwise fail because of it.
  alice.vars().erase("QUORVEL_API_KEY");

  // A refused sign-in is about the e-mail and password, not a key.
  screen = finishOnPty(startOnPty(alice, {"login", "--email", kAlice.email, "--password", "wrong"}));
  EXPECT_NE(screen.out.find("提示：服务拒绝了登录：邮箱或密码不对"), std::string::npos) << screen.out;
  // The advice for a refused key must not show up for a refused password, though both are refusals
  // by the service.
  EXPECT_EQ(screen.out.find("API Key"), std::string::npos) << screen.out;

  // Nothing listens on port 1, so the connection is refused at once instead of timing out.
  alice.vars()["QUORVEL_GIT_BASE_URL"] = "http://127.0.0.1:1";
  screen = finishOnPty(startOnPty(alice, {"list"}));
  EXPECT_NE(screen.out.find("连不上服务 http://127.0.0.1:1（地址来自 QUORVEL_GIT_BASE_URL）"), std::string::npos)
      << screen.out;
  piped = alice.run({"list"});
  EXPECT_EQ(piped.err.find("连不上"), std::string::npos);
  // Put back rather than erased, because this variable is how the binary learns the sandbox's
  // address.
  alice.vars()["QUORVEL_GIT_BASE_URL"] = service->baseURL();

  // A web page where the service should answer: the address is probably wrong.
  quorvel::sandbox::ProgrammedReply page;
  // HTML in place of the JSON answer, as a proxy or sign-in page would send it.
  page.body = "<!doctype html><title>Sign in</title>";
  page.headers = {{"Content-Type", "text/html"}};
  service->program("GET", "/api/user/me", page);
  screen = finishOnPty(startOnPty(alice, {"whoami"}));
  EXPECT_NE(screen.out.find("的回答不是本服务的（像是网页）"), std::string::npos) << screen.out;

  // No git on PATH.
  const std::string dir = makeDocs(alice, "docs");
  // The home folder holds no git program, so a search of this PATH finds none.
  alice.vars()["PATH"] = alice.home();
  PtyOptions in;
  // update is given no path, so it works on the folder it is started in.
  in.cwd = dir;
  screen = finishOnPty(startOnPty(alice, {"update"}, in));
  EXPECT_NE(screen.out.find("提示：没有找到 git"), std::string::npos) << screen.out;
}

TEST_F(PlumbingTest, ListFitsTheTerminal) {
  const std::string dir = makeDocs(alice, "wide");
  // Far wider than the terminal, so the line has to be cut.
  const std::string description(300, 'd');
  ASSERT_EQ(alice.run({"publish", dir, "--description", description}).exitCode, 0);
  PtyOptions raw;
  // Without this the terminal turns each "\n" into "\r\n", and the search below for an ellipsis
  // right before the newline would fail.
  raw.raw = true;
  const auto screen = finishOnPty(startOnPty(alice, {"list"}, raw));
  EXPECT_NE(screen.out.find("d…\n"), std::string::npos) << screen.out;
  EXPECT_EQ(screen.out.find(description), std::string::npos);
  // Through a pipe the description comes whole, so scripts lose nothing to the width of a screen.
  EXPECT_NE(alice.run({"list"}).out.find(description + "\n"), std::string::npos);
}

TEST_F(PlumbingTest, DoctorChecksWhatQuorvelNeedsAndNeverPrintsTheKey) {
  const std::string key = savedKey();
  auto r = alice.run({"doctor"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // These are beginnings or parts of lines, so details that vary by machine, such as the git
  // version number, stay out of the comparison.
  for (const std::string& line : std::vector<std::string>{
           "✔ git: git version", "✔ configuration: " + configPath(alice), "✔ configuration folder: ",
           "✔ service: " + service->baseURL() + " (from QUORVEL_GIT_BASE_URL; plain HTTP, no TLS)",
           "✔ API key: from the configuration file, accepted for Alice <alice@example.com>",
           "✔ proxy: none for " + service->baseURL() + ": the API and git connect directly", "✔ kept prompts: none"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
  EXPECT_EQ(r.out.find(key), std::string::npos);

  auto json = jsonOf(alice.run({"doctor", "--json"}));
  EXPECT_EQ(json["ok"], true);
  // Fixes git at index 1: a check added before it shifts the list and breaks this line.
  EXPECT_EQ(json["checks"][1]["check"], "git");
  EXPECT_EQ(json["checks"][1]["status"], "ok");

  struct Case {
    std::string name;
    // Settings for a single run, so unlike changes to alice.vars() they need no undoing before the
    // next case.
    RunOptions options;
    std::string line;
  };
  // Each case breaks one thing and leaves the others as they were, so the expected line can be
  // tied to its cause.
  std::vector<Case> cases(3);
  cases[0].name = "stopped service";
  cases[0].options.env["QUORVEL_GIT_BASE_URL"] = "http://127.0.0.1:1";
  cases[0].line = "✘ service: http://127.0.0.1:1";
  cases[1].name = "wrong key";
  cases[1].options.env["QUORVEL_API_KEY"] = "qvk_wrongwrongwrong";
  cases[1].line = "✘ API key: from QUORVEL_API_KEY in the environment (it overrides a saved key), refused";
  cases[2].name = "missing git";
  cases[2].options.env["PATH"] = alice.home();
  cases[2].line = "✘ git: not found on PATH";
  for (const auto& c : cases) {
    r = alice.run({"doctor"}, c.options);
    // One failed check is enough for status 1, which lets a script test the result without reading
    // the text.
    EXPECT_EQ(r.exitCode, 1) << c.name;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << c.name << "\n" << r.out;
    // The saved key must stay hidden in failing reports too, not just in the good one above.
    EXPECT_EQ(r.out.find(key), std::string::npos) << c.name;
    // The refused key from the environment is a secret as well: the report names the variable, not
    // the value.
    EXPECT_EQ(r.out.find("qvk_wrongwrongwrong"), std::string::npos) << c.name;
  }
  // A configuration others can change: refused, and named.
  ::chmod(configPath(alice).c_str(), 0666);
  // Mode 0666 lets the group and others write to the file, which doctor must report even though
  // its content is unchanged.
  r = alice.run({"doctor"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("✘ configuration file: " + configPath(alice) + " can be changed by others"), std::string::npos)
      << r.out;
  ::chmod(configPath(alice).c_str(), 0600);
}
