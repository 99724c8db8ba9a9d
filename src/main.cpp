// quorvel: one command per run. The command word picks a handler; the
// handler's error, if any, is printed here once and becomes exit status 1.

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/commands.h"
#include "account/git_credential.h"
#include "api/client.h"
#include "base/error.h"
#include "build_info.h"
#include "capture/capture.h"
#include "capture/hook.h"
#include "catalog/commands.h"
#include "cli/flags.h"
#include "config/config.h"
#include "diagnostics/doctor.h"
#include "git/runner.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "publishing/commands.h"

namespace quorvel {

using Handler = Status (*)(const std::vector<std::string>& args);

// Declared ahead because kCommands takes its address before the definition below.
Status versionCmd(const std::vector<std::string>& args);

// Ties a command word to the function that runs it. Handlers receive only the arguments after the
// word, and report failure through the returned Status instead of printing it themselves.
struct Command {
  std::string_view word;
  Handler handler;
};

// The commands that exist, compared byte for byte with the command word.
constexpr Command kCommands[] = {
    {"publish", publishCmd},
    {"update", updateCmd},
    {"pull", pullCmd},
    {"list", listCmd},
    {"clone", cloneCmd},
    {"rename", renameCmd},
    {"key", keyCmd},
    {"login", loginCmd},
    {"logout", logoutCmd},
    {"whoami", whoamiCmd},
    {"capture", captureCmd},
    {"capture-hook", captureHookCmd},
    // Run by git as a credential helper; not in the usage text.
    {"git-credential", gitCredentialCmd},
    {"version", versionCmd},
    {"doctor", doctorCmd},
};

// Serves both "version" and "--version"; main maps the second form here, as it has no entry in
// kCommands.
Status versionCmd(const std::vector<std::string>& args) {
  exitOnHelpRequest("version", args);
  platform::writeStdout(
      fmt::format("quorvel {} (commit {}, {})\n", QUORVEL_VERSION, QUORVEL_COMMIT, platform::platformName()));
  return {};
}

// `quorvel help <command>`: the command's usage and purpose, its flags as its
// own flag set lists them, and examples.
struct CommandHelp {
  std::string_view words;  // "publish", "key create"
  std::string_view synopsis;
  std::string_view description;
  // One example per line, without indentation, which is added on printing. May be empty, and
  // helpCmd then leaves out the Examples heading.
  std::string_view examples;
};

// Apart from the two-word entries, each words value must also be in kCommands: helpCmd calls what
// handlerFor returns without a null check. A new two-word page needs its own handling in helpCmd,
// both where the words are joined and where the call is made.
constexpr CommandHelp kHelp[] = {
    {"login", "quorvel login [flags]",
     "Signs in with e-mail and password (or an e-mailed code with --otp) and saves a new personal API key.",
     "quorvel login --email ada@example.com\nquorvel login --otp --email ada@example.com"},
    {"logout", "quorvel logout", "Deletes the saved configuration and key (the same as quorvel key clear).",
     "quorvel logout"},
    {"whoami", "quorvel whoami [flags]", "Shows the account the key belongs to.",
     "quorvel whoami\nquorvel whoami --json"},
    {"key", "quorvel key create|set|show|clear [flags]",
     "Manages personal API keys: quorvel help key create (set, show, clear) for each.",
     "quorvel key create --name ci-runner --save=false\nquorvel key show"},
    {"key create", "quorvel key create [flags]", "Creates an API key on the service, prints it once and saves it.",
     "quorvel key create --name ci-runner --save=false\nquorvel key create --json --save=false"},
    {"key set", "quorvel key set [flags] <api-key>", "Saves an API key you already have, after checking it.",
     "quorvel key set qvk_3f9a0c2e71d84b56"},
    {"key show", "quorvel key show", "Shows the saved service root, key (masked) and account.", "quorvel key show"},
    {"key clear", "quorvel key clear", "Deletes the saved configuration and key (also: key unset, key remove, logout).",
     "quorvel key clear"},
    {"publish", "quorvel publish [path] [flags]",
     "Turns a folder into a document library (or a plain repository) on the service: commits it and pushes it.\n"
     "Run again in the same folder, it publishes to the same library.",
     "quorvel publish ./handbook --name 运维手册 --code OPS1\nquorvel publish --kind repo --private=false ./scripts"},
    {"update", "quorvel update [path] [flags]",
     "Commits every change of a working copy, pushes it to the branch it tracks and reports it to the service.",
     "quorvel update --message \"Explain the restart order\"\nquorvel update ./handbook --skip-fragments"},
    {"pull", "quorvel pull [path] [flags]",
     "Brings a working copy up to date from the service and refreshes UPDATE-RULE.md.",
     "quorvel pull ./handbook\nquorvel pull --merge"},
    {"list", "quorvel list [flags]", "Lists the document libraries (or plain repositories) you can reach.",
     "quorvel list\nquorvel list --kind repo --json"},
    {"clone", "quorvel clone [code] [destination] [flags]",
     "Clones a document library by its code (or a repository by name); without one, asks which.",
     "quorvel clone OPS1\nquorvel clone tools ./tools --kind repo"},
    {"rename", "quorvel rename <code|git-name> --name <new name> [flags]",
     "Renames a document library, and optionally changes its description.",
     "quorvel rename OPS1 --name \"运维手册 v2\""},
    {"capture", "quorvel capture [flags] -- codex [codex-arguments]",
     "Installs the prompt-capture hook into Codex (naming this program by its path) and starts Codex with\n"
     "--no-daemon, so capture is on in this session only; prompts are masked and uploaded.\n"
     "Codex runs the hook only once you trust it: when Codex shows \"Hooks need review\", choose\n"
     "\"Trust all and continue\" (在 Codex 显示“Hooks need review”时选择“Trust all and continue”), or trust it\n"
     "under /hooks. codex exec never asks: trust the hook once in an interactive session first, or add\n"
     "--dangerously-bypass-hook-trust for a single run. quorvel says before the session when Codex will not\n"
     "run the hook, and after it when prompts were not captured; quorvel doctor shows whether it works.",
     "quorvel capture -- codex\nquorvel capture -- codex exec \"explain the build\"\nquorvel doctor"},
    {"capture sync", "quorvel capture sync [flags]",
     "Sends the prompts kept locally while the service could not be reached, oldest first, and says what is left.",
     "quorvel capture sync"},
    {"capture-hook", "quorvel capture-hook [flags] [tool]",
     "Run by Codex for each prompt: masks it and uploads it (or keeps it locally). Not for running by hand.", ""},
    {"git-credential", "quorvel git-credential get|store|erase",
     "Git's credential helper for the service: answers git with your e-mail and API key.",
     "git config --global credential.http://127.0.0.1:8716.helper \"\"\n"
     "git config --global --add credential.http://127.0.0.1:8716.helper \"/path/to/quorvel git-credential\""},
    {"version", "quorvel version", "Shows the version, the commit it was built from and the platform.",
     "quorvel --version"},
    {"doctor", "quorvel doctor [flags]",
     "Checks what quorvel needs (git, the configuration, the key, the service, the proxy, Codex, the Codex hook "
     "and whether Codex trusts it here, prompts kept locally) and prints one line per check.",
     "quorvel doctor\nquorvel doctor --json"},
};

// Puts two spaces before each line and ends each with a newline: "a\nb" becomes "  a\n  b\n".
// Empty text stays empty.
std::string indented(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    // find returns npos on the last line; min turns that into the text's length, so substr takes
    // the rest and the next position lies past the end, which stops the loop.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    out += "  " + std::string(text.substr(at, end - at)) + "\n";
    at = end + 1;
  }
  return out;
}

// helpCmd needs these two before their definitions further down.
void usage();
Handler handlerFor(std::string_view word);

// Runs the command's own help request, which prints the page through its
// flag set; a word without a page gets the general usage.
Status helpCmd(const std::vector<std::string>& args) {
  std::string words = args.empty() ? "" : args[0];
  // The second word is joined on whatever it is, so "help key create" finds its own page, while
  // "help key foo" matches none and shows the general usage. For commands other than key and
  // capture, further words are ignored.
  if (words == "key" && args.size() > 1) words += " " + args[1];
  if (words == "capture" && args.size() > 1 && args[1] == "sync") words += " sync";
  const CommandHelp* page = nullptr;
  for (const auto& h : kHelp) {
    if (h.words == words) page = &h;
  }
  if (page == nullptr) {
    usage();
    return {};
  }
  // Has to run before the handler is called with -h below, since that call is what prints the
  // page. The two strings are the text before the flag list and the text after it.
  showHelpPageOnRequest({fmt::format("Usage: {}\n\n{}\n\n", page->synopsis, page->description),
                         page->examples.empty() ? "" : "\nExamples:\n" + indented(page->examples)});
  // The key page covers a group of subcommands and has no single flag list to show, so it is
  // printed whole here without calling keyCmd.
  if (words == "key") {
    platform::writeStdout(
        fmt::format("Usage: {}\n\n{}\n\nExamples:\n{}", page->synopsis, page->description, indented(page->examples)));
    return {};
  }
  // substr(4) drops "key ", so "key create" runs keyCmd with "create" and "-h", just as if the
  // user had typed quorvel key create -h.
  if (words.starts_with("key ")) return keyCmd({words.substr(4), "-h"});
  if (words == "capture sync") return handlerFor("capture")({"sync", "-h"});
  // handlerFor cannot return null at this point: the page was found, and the pages left by now all
  // carry a word from kCommands.
  return handlerFor(words)({"-h"});
}

// Returns null for an unknown word, which main reports as an error. "help" and "--version" are not
// in the table, so main deals with them before asking here.
Handler handlerFor(std::string_view word) {
  for (const auto& c : kCommands) {
    if (c.word == word) return c.handler;
  }
  return nullptr;
}

// The value of a flag among a command's arguments (before "--"), if given.
std::optional<std::string> flagValue(const std::vector<std::string>& args, std::string_view name) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    // What follows "--" belongs to the program being started, such as codex, and its flags must
    // not be taken for ours.
    if (a == "--") break;
    if (!a.starts_with('-')) continue;
    a.remove_prefix(a.starts_with("--") ? 2 : 1);
    if (a == name && i + 1 < args.size()) return args[i + 1];
    // The length test comes before the index, so a[name.size()] stays in range, and the "=" test
    // stops "--api-keys=x" from matching api-key. "--api-key=" yields an empty string, which still
    // counts as given, unlike nullopt.
    if (a.starts_with(name) && a.size() > name.size() && a[name.size()] == '=') {
      return std::string(a.substr(name.size() + 1));
    }
  }
  return std::nullopt;
}

// At a terminal, one line after a common failure: what caused it and what to
// do next. Through a pipe the error stays the one line it always was.
std::string inChinese(const std::string& source) {
  if (source == "the configuration file") return "配置文件";
  if (source == "the built-in default") return "内置默认值";
  if (source == "the system credential store") return "系统凭据存储";
  // Any other source, such as the name of an environment variable, comes back unchanged. nextStep
  // relies on this when it compares the result with QUORVEL_API_KEY.
  return source;
}

// Whether the command signs in with an e-mail address and a password or
// code (rather than with a key): a refusal then is of those.
bool signsInWithPassword(const std::string& word, const std::vector<std::string>& args) {
  if (word == "login") return true;
  // Of the key subcommands only create can sign in with a password; the others fall under the key
  // hint.
  if (word != "key" || args.empty() || args[0] != "create") return false;
  // Either flag supplies a credential that replaces e-mail and password, so a refusal is then not
  // about those.
  return !flagValue(args, "jwt") && !flagValue(args, "api-key");
}

// Picks at most one hint, tested in this order: git missing, a 401 from the service, a reply that
// could not be parsed, and a request that failed without an API reply. An empty string means there
// is nothing to add, and main then prints only the error.
std::string nextStep(const std::string& word, const Error& error, const std::vector<std::string>& args) {
  const cliConfig cfg = loadConfigQuiet();
  // The failed command's arguments are searched again, so that the hint names the address given
  // with --base-url rather than the configured one.
  const auto baseFlag = flagValue(args, "base-url");
  const std::string root = normalizeBaseURL(baseFlag ? *baseFlag : defaultConfigBaseURL(cfg));
  const std::string rootFrom = inChinese(baseURLSource(cfg, baseFlag.has_value()));
  const std::string& text = error.message();
  if (isGitMissing(error)) return "提示：没有找到 git。请安装 Git，并确认它在 PATH 里，再重试。";
  // Other API statuses get no hint here: the tests further down apply only to errors that carry no
  // API part.
  if (const auto& api = error.api(); api && api->status == 401) {
    if (signsInWithPassword(word, args)) {
      return "提示：服务拒绝了登录：邮箱或密码不对（用 --otp 时是验证码不对或已过期）。请检查后再试。";
    }
    const std::string keyFrom = inChinese(apiKeySource(cfg, flagValue(args, "api-key").has_value()));
    // The variable overrides the saved key, so this hint names it and says how to unset it; saving
    // a new key alone would not change which one is used.
    if (keyFrom == "QUORVEL_API_KEY") {
      return "提示：服务拒绝了 API Key。它来自环境变量 QUORVEL_API_KEY，会盖过已保存的 key；"
             "不用它时请 unset QUORVEL_API_KEY，或运行 quorvel login 换一个。";
    }
    return fmt::format("提示：服务拒绝了 API Key（来自 {}）。运行 quorvel login 或 quorvel key set 换一个。", keyFrom);
  }
  // This test and the next go by how the message begins. If the wording of those errors changes,
  // the hint silently disappears, so keep them in step.
  if (!error.api() && text.starts_with("failed to parse response")) {
    return fmt::format("提示：{} 的回答不是本服务的（像是网页）；地址可能不对（来自 {}），可用 --base-url 指定。", root,
                       rootFrom);
  }
  for (const std::string_view method : {"Get \"", "Post \"", "Put \"", "Patch \"", "Delete \""}) {
    if (!error.api() && text.starts_with(method)) {
      return fmt::format("提示：连不上服务 {}（地址来自 {}）。请检查地址和网络，或用 --base-url 指定。", root,
                         rootFrom);
    }
  }
  return "";
}

// Commands beyond the usage text's fixed lines: listed on a screen only, so
// the text stays byte for byte what scripts and pipes have always read.
constexpr std::string_view kMoreCommands =
    "\n"
    "More (quorvel help <command> for any command):\n"
    "  quorvel help <command>       a command's usage, flags and examples\n"
    "  quorvel doctor [--json]      check git, configuration, key, service, proxy, hook\n"
    "  quorvel version              version, commit and platform (also --version)\n"
    "  quorvel capture sync         send the prompts kept while the service was away\n"
    "  quorvel git-credential setup let plain git use your key for the service\n";

// Writes to standard output in every case, including when main then exits with status 2 because no
// command was given.
void usage() {
  const std::string_view more = platform::stdoutIsTerminal() ? kMoreCommands : std::string_view();
  // The text is a format string whose single {} takes defaultBaseURL, so a literal brace added to
  // it must be doubled. The extra commands are appended after formatting and need no such care.
  platform::writeStdout(
      fmt::format(
          "Quorvel Git CLI\n"
          "\n"
          "Usage:\n"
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
          "  QUORVEL_GIT_BASE_URL   Git service root URL, default {}\n"
          "  QUORVEL_API_KEY        API key used by publish/update/pull/list/clone/whoami; overrides saved key\n"
          "  QUORVEL_EMAIL          Email used by key create or as Git Basic username\n"
          "  QUORVEL_PASSWORD       Password used by key create\n"
          "  QUORVEL_OTP_CODE       Email verification code used by login --otp\n"
          "  QUORVEL_CAPTURE_DIR    Local fallback dir when remote prompt capture fails\n"
          "\n"
          "Local config:\n"
          "  quorvel login saves a personal API key to ~/.quorvel/config.json.\n"
          "  Git HTTP uses your account email as username and the saved API key as password.\n",
          defaultBaseURL) +
      std::string(more));
}

}  // namespace quorvel

// Runs one command and returns 0 on success or for help, 1 when the command fails or is unknown,
// and 2 when no command word is given. Handlers return their errors, and this is where they are
// printed.
int main(int argc, char** argv) {
  using namespace quorvel;
  platform::ignoreFileSizeSignal();
  platform::initConsole();
  std::vector<std::string> args = platform::arguments(argc, argv);
  // args[0] is the program's name, so fewer than two entries means there is no command word to
  // read.
  if (args.size() < 2) {
    usage();
    return 2;
  }
  // Copied out before the erase removes it. "quorvel pull ./docs" leaves word as "pull" and args
  // as just "./docs", the form handlers and nextStep expect.
  const std::string word = args[1];
  args.erase(args.begin(), args.begin() + 2);
  Status result;
  // "help" followed by a word is not caught here; it goes on to helpCmd. After -h or --help,
  // further arguments are ignored.
  if (word == "-h" || word == "--help" || (word == "help" && args.empty())) {
    usage();
    return 0;
  }
  // The two words missing from kCommands are mapped first; for the rest a null result means
  // unknown and is handled below.
  Handler handler = word == "help" ? helpCmd : word == "--version" ? versionCmd : handlerFor(word);
  // A person at the screen hears about a service that is slow to answer;
  // the hook runs inside Codex's screen and the credential helper inside
  // git's, where a line of ours would only be in the way.
  const bool runByAnother = word == "capture-hook" || word == "git-credential";
  if (platform::stderrIsTerminal() && !runByAnother) announceSlowReplies(true);
  if (handler != nullptr) {
    // Nothing a reply or a file holds may end the program in an abort: what
    // escapes a command is its error like any other.
    try {
      result = handler(args);
    } catch (const std::bad_alloc&) {
      // Caught ahead of std::exception, its base class, which would otherwise take it and show the
      // library's own what() text.
      result = fail("out of memory");
    } catch (const std::exception& e) {
      result = fail(e.what());
    }
  } else {
    // Becomes an ordinary failure, so an unknown word is printed with the same prefix and exits
    // with 1, not 2.
    result = fail(fmt::format("unknown command: {}", word));
  }
  if (!result) {
    // The error line is written wherever stderr leads, while the hint below needs a terminal;
    // scripts reading stderr therefore get the error alone.
    platform::writeStderr(fmt::format("quorvel: {}\n", result.error().message()));
    if (platform::stderrIsTerminal() && !runByAnother) {
      if (const std::string hint = nextStep(word, result.error(), args); !hint.empty())
        platform::writeStderr(hint + "\n");
    }
    return 1;
  }
  return 0;
}
