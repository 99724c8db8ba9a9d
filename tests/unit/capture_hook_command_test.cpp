// The hook's command line for Codex: the program by its path, read back the
// same by every shell Codex runs hooks with.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "capture/codex_hooks.h"
#include "capture/codex_session.h"

using namespace quorvel;

namespace {

struct Parsed {
  std::string program;
  std::string rest;
};

bool isSmartDoubleQuote(std::string_view s, std::size_t i) {
  return s.substr(i, 3) == "\u201c" || s.substr(i, 3) == "\u201d" || s.substr(i, 3) == "\u201e";
}

// How cmd.exe /C reads a command line: a leading quote would be stripped
// with the last one; % and ! expand even inside quotes; outside quotes the
// operators split commands; quotes toggle, and are removed from the program
// name when it is looked up.
std::optional<Parsed> readAsCmd(std::string_view line) {
  if (line.empty() || line[0] == '"') return std::nullopt;
  if (line.find_first_of("%!") != std::string_view::npos) return std::nullopt;
  Parsed out;
  bool quoted = false;
  std::size_t i = 0;
  for (; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == ' ') {
      break;
    } else if (!quoted && std::string_view("&|<>^()").find(c) != std::string_view::npos) {
      return std::nullopt;
    } else {
      out.program += c;
    }
  }
  if (quoted) return std::nullopt;
  out.rest = std::string(line.substr(i < line.size() ? i + 1 : i));
  return out;
}

// How PowerShell reads a command: a line starting with a quote is a string,
// not a command; a bare word may hold quoted parts, where " expands $ and `
// (and ends at any double quotation mark, the typographic ones too) and '
// takes everything literally; outside quotes a list of characters is syntax.
std::optional<Parsed> readAsPowerShell(std::string_view line) {
  if (line.empty() || line[0] == '"' || line[0] == '\'' || line.starts_with("\u2018") || line.starts_with("\u201c")) {
    return std::nullopt;
  }
  Parsed out;
  std::size_t i = 0;
  while (i < line.size() && line[i] != ' ') {
    const char c = line[i];
    if (c == '"') {
      ++i;
      for (;; ++i) {
        if (i >= line.size()) return std::nullopt;
        if (line[i] == '"' || isSmartDoubleQuote(line, i)) break;
        if (line[i] == '$' || line[i] == '`') return std::nullopt;
        out.program += line[i];
      }
      i += line[i] == '"' ? 1 : 3;
    } else if (c == '\'') {
      const std::size_t end = line.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      out.program += line.substr(i + 1, end - i - 1);
      i = end + 1;
    } else if (std::string_view("`$&|;,(){}@#<>[]").find(c) != std::string_view::npos || isSmartDoubleQuote(line, i)) {
      return std::nullopt;
    } else {
      out.program += c;
      ++i;
    }
  }
  out.rest = std::string(line.substr(i < line.size() ? i + 1 : i));
  return out;
}

TEST(HookCommand, WindowsPathsReadTheSameInPowerShellAndCmd) {
  struct Case {
    const char* path;
    std::optional<std::string> command;
  };
  const Case cases[] = {
      {R"(C:\tools\quorvel.exe)", R"(C:\tools\quorvel capture-hook codex)"},
      {R"(C:\Program Files\Quorvel\quorvel.exe)", R"(C:\"Program Files\Quorvel\"quorvel capture-hook codex)"},
      {"C:\\Users\\\u674e\u96f7\\AppData\\Local\\Programs\\quorvel\\quorvel.exe",
       "C:\\\"Users\\\u674e\u96f7\\AppData\\Local\\Programs\\quorvel\\\"quorvel capture-hook codex"},
      {"D:\\\u5de5\u5177 \u5305 (x86)\\O'Neil & Co\\QUORVEL.EXE",
       "D:\\\"\u5de5\u5177 \u5305 (x86)\\O'Neil & Co\\\"quorvel capture-hook codex"},
      {R"(\\fileserver\apps\my tools\quorvel.exe)", R"(\\fileserver\apps\"my tools\"quorvel capture-hook codex)"},
      // What one of the shells would expand or end a quote at.
      {R"(C:\50% off\quorvel.exe)", std::nullopt},
      {R"(C:\Users\a$b\quorvel.exe)", std::nullopt},
      {R"(C:\Users\tick`s\quorvel.exe)", std::nullopt},
      {R"(C:\Wow!\quorvel.exe)", std::nullopt},
      {R"(C:\build[1]\quorvel.exe)", std::nullopt},
      {"C:\\\u201c\u5f15\u53f7\u201d\\quorvel.exe", std::nullopt},
      // Not this program by an absolute path.
      {R"(C:\tools\qv.exe)", std::nullopt},
      {R"(tools\quorvel.exe)", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto command = promptCaptureHookCommandFor(c.path, HookShells::windows);
    EXPECT_EQ(command, c.command) << c.path;
    if (!command) continue;
    EXPECT_NE(command->find(kPromptCaptureHookCommand), std::string::npos) << *command;
    const std::string path = c.path;
    const std::string folder = path.substr(0, path.rfind('\\') + 1);
    for (const auto& read : {readAsCmd(*command), readAsPowerShell(*command)}) {
      ASSERT_TRUE(read) << *command;
      // Both shells find quorvel.exe by the name without its extension.
      EXPECT_EQ(read->program, folder + "quorvel") << *command;
      EXPECT_EQ(read->rest, "capture-hook codex");
    }
    EXPECT_EQ(promptCaptureHookProgram(*command, HookShells::windows), folder + "quorvel.exe");
  }
}

// sh is here: each command runs for real, with a stand-in program at the
// path that prints how it was started.
TEST(HookCommand, PosixPathsRunInSh) {
  char templ[] = "/tmp/quorvel-hookcmd-XXXXXX";
  const std::string root = mkdtemp(templ);
  struct Case {
    std::string folder;
    std::string command;  // %s: root
  };
  const Case cases[] = {
      {"/bin", "%s/bin/quorvel capture-hook codex"},
      {"/my tools/\u674e\u96f7", "'%s/my tools/\u674e\u96f7/'quorvel capture-hook codex"},
      {"/o'neil $HOME `x` \"q\"", "'%s/o'\\''neil $HOME `x` \"q\"/'quorvel capture-hook codex"},
  };
  for (const Case& c : cases) {
    const std::string folder = root + c.folder;
    std::filesystem::create_directories(folder);
    const std::string program = folder + "/quorvel";
    std::ofstream(program) << "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\"\n";
    std::filesystem::permissions(program, std::filesystem::perms(0755));
    std::string expected = c.command;
    expected.replace(expected.find("%s"), 2, root);
    const auto command = promptCaptureHookCommandFor(program, HookShells::posix);
    ASSERT_EQ(command, expected);
    EXPECT_EQ(promptCaptureHookProgram(*command, HookShells::posix), program);
    // As Codex runs it: sh -c, in another folder, with PATH not leading there.
    const std::string script = root + "/run.sh";
    std::ofstream(script) << "cd / && PATH=/usr/bin:/bin exec sh -c \"$1\"\n";
    std::string shell = "sh " + script + " '";
    for (const char ch : *command) shell += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    shell += "'";
    FILE* pipe = ::popen(shell.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buf[512];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    EXPECT_EQ(::pclose(pipe), 0) << *command;
    EXPECT_EQ(out, program + "|capture-hook|codex|") << *command;
  }
  EXPECT_EQ(promptCaptureHookCommandFor(root + "/bin/qv", HookShells::posix), std::nullopt);
  EXPECT_EQ(promptCaptureHookCommandFor("bin/quorvel", HookShells::posix), std::nullopt);
  EXPECT_EQ(promptCaptureHookCommandFor("/line\nbreak/quorvel", HookShells::posix), std::nullopt);
  EXPECT_EQ(promptCaptureHookProgram("quorvel capture-hook codex", HookShells::posix), std::nullopt);
  EXPECT_EQ(promptCaptureHookProgram("/x/quorvel capture-hook codex; rm -rf /x/quorvel capture-hook codex",
                                     HookShells::posix),
            std::nullopt);
  std::filesystem::remove_all(root);
}

class HookEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/quorvel-hookentry-XXXXXX";
    root_ = mkdtemp(templ);
    setenv("CODEX_HOME", root_.c_str(), 1);
    program_ = root_ + "/bin/quorvel";
    std::filesystem::create_directories(root_ + "/bin");
    std::ofstream(program_) << "";
    command_ = *promptCaptureHookCommandFor(program_, HookShells::posix);
  }
  void TearDown() override {
    unsetenv("CODEX_HOME");
    std::filesystem::remove_all(root_);
  }
  void put(const std::string& text) const { std::ofstream(root_ + "/hooks.json") << text; }
  std::string read() const {
    std::ifstream in(root_ + "/hooks.json");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static std::string file(const std::string& command) {
    return R"({"hooks":{"UserPromptSubmit":[{"hooks":[{"command":")" + command +
           R"(","statusMessage":"mine","timeout":5,"type":"command"}]}]}})";
  }
  std::string root_, program_, command_;
};

TEST_F(HookEntry, BareOrMovedEntriesBecomeThePathOthersStay) {
  struct Case {
    std::string before;
    std::string replaced;  // empty: the file stays as it was
  };
  const Case cases[] = {
      {"quorvel capture-hook codex", "quorvel capture-hook codex"},
      {"/gone/quorvel capture-hook codex", "/gone/quorvel capture-hook codex"},
      // Already this program; or a command of the user's own: left alone.
      {"COMMAND", ""},
      {"/bin/sh -c 'quorvel capture-hook codex --always'", ""},
  };
  for (Case c : cases) {
    if (c.before == "COMMAND") c.before = command_;
    put(file(c.before));
    auto r = ensureCodexPromptCaptureHookCommand(command_, HookShells::posix);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->written, !c.replaced.empty()) << c.before;
    EXPECT_EQ(r->replaced, c.replaced);
    if (c.replaced.empty()) {
      EXPECT_EQ(read(), file(c.before));
      continue;
    }
    // One entry still, with the user's other members kept.
    EXPECT_EQ(read(),
              "{\n  \"hooks\": {\n    \"UserPromptSubmit\": [\n      {\n        \"hooks\": [\n          {\n"
              "            \"command\": \"" +
                  command_ +
                  "\",\n            \"statusMessage\": \"mine\",\n            \"timeout\": 5,\n"
                  "            \"type\": \"command\"\n          }\n        ]\n      }\n    ]\n  }\n}\n");
  }
  // No entry: a group of its own, as a first installation adds it.
  put("{}");
  auto r = ensureCodexPromptCaptureHookCommand(command_, HookShells::posix);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->written);
  EXPECT_EQ(r->replaced, "");
  EXPECT_EQ(installedPromptCaptureHookCommand().value(), command_);
}

TEST(CodexArgs, NoDaemonGoesFirstAndServersAreRefused) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::vector<std::string>> launched;
  };
  const Case cases[] = {
      {{}, std::vector<std::string>{"--no-daemon"}},
      {{"exec", "hi"}, std::vector<std::string>{"--no-daemon", "exec", "hi"}},
      {{"-c", "model=\"o3\"", "resume", "--last"},
       std::vector<std::string>{"--no-daemon", "-c", "model=\"o3\"", "resume", "--last"}},
      {{"--no-daemon", "exec", "x"}, std::vector<std::string>{"--no-daemon", "exec", "x"}},
      // A prompt that merely mentions the words is a prompt.
      {{"-m", "app-server", "explain --remote"},
       std::vector<std::string>{"--no-daemon", "-m", "app-server", "explain --remote"}},
      {{"--remote", "ws://127.0.0.1:9"}, std::nullopt},
      {{"--remote=unix://"}, std::nullopt},
      {{"app-server", "daemon", "start"}, std::nullopt},
      {{"-p", "work", "remote-control"}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = codexCaptureArgs(c.args);
    EXPECT_EQ(r.has_value(), c.launched.has_value()) << (c.args.empty() ? "" : c.args[0]);
    if (r && c.launched) {
      EXPECT_EQ(*r, *c.launched);
    }
  }
  EXPECT_EQ(codexSubcommand({"-C", "exec", "exec", "x"}), "exec");
  EXPECT_EQ(codexSubcommand({"-C", "exec"}), "");
  EXPECT_TRUE(hasArgument({"exec", "--dangerously-bypass-hook-trust", "x"}, "--dangerously-bypass-hook-trust"));
  EXPECT_FALSE(hasArgument({"exec", "--", "--dangerously-bypass-hook-trust"}, "--dangerously-bypass-hook-trust"));
}

}  // namespace
