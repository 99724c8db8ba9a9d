// quorvel: one command per run. The command word picks a handler; the
// handler's error, if any, is printed here once and becomes exit status 1.

#include <fmt/format.h>

#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "account/commands.h"
#include "account/git_credential.h"
#include "base/error.h"
#include "capture/capture.h"
#include "capture/hook.h"
#include "catalog/commands.h"
#include "config/config.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "publishing/commands.h"

namespace quorvel {

using Handler = Status (*)(const std::vector<std::string>& args);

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
};

void usage() {
  platform::writeStdout(fmt::format(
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
      defaultBaseURL));
}

}  // namespace quorvel

int main(int argc, char** argv) {
  using namespace quorvel;
  platform::ignoreFileSizeSignal();
  platform::initConsole();
  std::vector<std::string> args = platform::arguments(argc, argv);
  if (args.size() < 2) {
    usage();
    return 2;
  }
  const std::string word = args[1];
  args.erase(args.begin(), args.begin() + 2);
  Status result;
  if (word == "-h" || word == "help" || word == "--help") {
    usage();
    return 0;
  }
  const Command* command = nullptr;
  for (const auto& c : kCommands) {
    if (c.handler != nullptr && c.word == word) command = &c;
  }
  if (command != nullptr) {
    // Nothing a reply or a file holds may end the program in an abort: what
    // escapes a command is its error like any other.
    try {
      result = command->handler(args);
    } catch (const std::bad_alloc&) {
      result = fail("out of memory");
    } catch (const std::exception& e) {
      result = fail(e.what());
    }
  } else {
    result = fail(fmt::format("unknown command: {}", word));
  }
  if (!result) {
    platform::writeStderr(fmt::format("quorvel: {}\n", result.error().message()));
    return 1;
  }
  return 0;
}
