// quorvel-sandbox: the sandbox service as a program, for people and `make demo`.
#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox.h"

using quorvel::sandbox::Account;
using quorvel::sandbox::CollaboratorGrant;
using quorvel::sandbox::Options;
using quorvel::sandbox::Sandbox;

namespace {

// The help text spells this number out as well, so the two change together.
constexpr int kDefaultPort = 8716;

// The literal has its own delimiter because the text holds a closing parenthesis followed by a
// quote, after "data DIR", which would end a plain raw string. The text also repeats the ready
// line printed in main and the option names tested in parseOptions, so a change there belongs here
// too.
const char* const kUsage = R"usage(Usage: quorvel-sandbox [options]

A local stand-in for the quorvel document-library service: its JSON API and a
Git server (git http-backend behind HTTP Basic authentication), listening on
127.0.0.1 only. It prints "quorvel-sandbox listening on URL (data DIR)" when
ready and runs until Ctrl-C (SIGINT) or SIGTERM. A client may pause for up to
5 minutes between the bytes of a request, and a Git request (a push) may take
an hour; a request given up on at either bound is said on standard error.

Options:
  --port N        Listen on port N. Default 8716, where quorvel looks when no
                  --base-url, QUORVEL_GIT_BASE_URL or saved setting names
                  another; 0 picks a free port (read it from the printed URL).
  --data DIR      Keep everything in DIR (created if missing): the bare
                  repositories and state.json (accounts, API keys, sessions,
                  the catalogue, grants, captured prompts and update reports)
                  with state.json.journal, the changes since, each on disk
                  before its request is answered. A later run with the same
                  DIR carries on where this one stopped, also after a kill.
                  Default: a new temporary folder, removed on exit.
  --user EMAIL:PASSWORD[:NICKNAME]
                  An account; repeatable. Ids are u1, u2, ... in the order
                  given. The nickname defaults to the part of EMAIL before
                  "@". The password cannot contain ":" (the nickname can).
                  Without --user there is one account:
                    e-mail demo@quorvel.local, password demo-password,
                    nickname Demo, id u1.
  --otp-code CODE Hand out CODE as every e-mail verification code (default:
                  six random digits per request).
  --grant OWNER-EMAIL:REPO:COLLABORATOR-EMAIL
                  Give the account COLLABORATOR-EMAIL access to the plain
                  repository REPO of OWNER-EMAIL, as soon as it exists;
                  repeatable.
  --tls           Serve HTTPS (API and Git) instead of HTTP, with a
                  certificate made at start-up for 127.0.0.1, ::1 and
                  localhost. It is signed by a certificate authority made
                  for this run, written to DIR/ca.pem and printed at start;
                  give that file to clients, e.g. SSL_CERT_FILE=DIR/ca.pem
                  for quorvel (which passes it on to git for the service).
  --tls-name NAME Name the host NAME in the certificate too, for clients
                  that reach the sandbox under another name (through a
                  proxy); repeatable.
  -h, --help      Show this help and exit.

Signing in:
  quorvel login --email EMAIL --password PASSWORD signs in and saves a new API
  key (keys start with qvk_). For quorvel login --otp the verification code is
  printed on this program's standard output, as
    [sandbox] verification code for EMAIL: CODE
  instead of being e-mailed.

Sharing:
  Document libraries (quorvel publish, kind sop) belong to the whole team:
  every account lists, clones, pulls, updates and renames all of them.
  Plain repositories (quorvel publish --kind repo) belong to their owner:
  only the owner and the collaborators the owner granted see them in
  quorvel list --kind repo and may fetch or push; anyone else gets 403.
  Besides --grant, an owner grants access while the service runs with
    curl -H "Authorization: Bearer KEY" -d '{"repo":"REPO","email":"EMAIL"}' URL/api/sandbox/grants

Git:
  URL/sop/GIT-NAME.git for a document library, URL/OWNER-ID/NAME.git for a
  plain repository. HTTP Basic authentication: the user name is the account's
  e-mail, its nickname or "api-key"; the password is one of its API keys (a
  login session token is not accepted).

Reading what the service received (your own records only):
  curl -H "Authorization: Bearer KEY" URL/api/sandbox/prompts
      prompts captured from Codex by quorvel capture, as uploaded
  curl -H "Authorization: Bearer KEY" URL/api/sandbox/experiences
      update reports of quorvel update: the request, and the Markdown files a
      fragment was saved for (a changed document whose diff adds or removes
      more than white space; UPDATE-RULE.md is never one)
  URL is the address printed at start; KEY is your API key (quorvel key show,
  or ~/.quorvel/config.json). With --data both lists are in DIR/state.json too.
)usage";

// Exits with status 2, which sets a bad command line apart from the 1 that main returns when the
// start fails. As it never returns, the parsers below can use their values right after a check.
[[noreturn]] void usageError(const std::string& message) {
  std::fprintf(stderr, "quorvel-sandbox: %s\nRun quorvel-sandbox --help for the options.\n", message.c_str());
  std::exit(2);
}

// Cuts at the first maxFields - 1 colons and leaves the remainder whole in the last field: with 3,
// "a:b:c:d" gives "a", "b" and "c:d". Fewer colons give fewer fields, and empty text still gives
// one empty field, so callers check the count before they index.
std::vector<std::string> splitFields(std::string_view text, std::size_t maxFields) {
  std::vector<std::string> fields;
  while (fields.size() + 1 < maxFields) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) break;
    fields.emplace_back(text.substr(0, colon));
    text.remove_prefix(colon + 1);
  }
  fields.emplace_back(text);
  return fields;
}

// The limit of three fields is what lets a nickname hold colons while the password ends at the
// second one.
Account parseUser(const std::string& value) {
  const auto fields = splitFields(value, 3);
  if (fields.size() < 2 || fields[0].empty() || fields[1].empty()) {
    usageError("--user wants EMAIL:PASSWORD[:NICKNAME], got " + value);
  }
  // The values are given by position, so this line depends on the order of Account's members.
  Account account{fields[0], fields[1], fields.size() == 3 ? fields[2] : "", ""};
  // Covers a nickname left out and one left empty, as in "EMAIL:PASSWORD:". An e-mail without "@"
  // is used whole, because find then returns npos and substr takes everything.
  if (account.nickname.empty()) account.nickname = account.email.substr(0, account.email.find('@'));
  return account;
}

// Checks the shape only; whether the accounts or the repository exist is not looked at here. A
// colon beyond the second stays in the collaborator's field.
CollaboratorGrant parseGrant(const std::string& value) {
  const auto fields = splitFields(value, 3);
  if (fields.size() != 3 || fields[0].empty() || fields[1].empty() || fields[2].empty()) {
    usageError("--grant wants OWNER-EMAIL:REPO:COLLABORATOR-EMAIL, got " + value);
  }
  return {fields[0], fields[1], fields[2]};
}

// The whole text must be the number: "80x" reads as 80 but fails the end test, and "-1" parses but
// fails the range test. Empty text and numbers too large for an int are caught through ec.
int parsePort(const std::string& value) {
  int port = -1;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
  if (ec != std::errc() || end != value.data() + value.size() || port < 0 || port > 65535) {
    usageError("--port wants a number from 0 to 65535, got " + value);
  }
  return port;
}

// Reads the arguments from left to right and exits at the first mistake. --user, --grant and
// --tls-name add to a list, while for the other options with a value the last one given wins.
Options parseOptions(int argc, char** argv) {
  Options options;
  options.port = kDefaultPort;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Tested before the split at "=", so "--help=x" ends up as an unknown option. A mistake
    // earlier on the line is reported before help is reached.
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    std::optional<std::string> inlineValue;
    // Cuts at the first "=" only, so "--user=EMAIL:a=b" keeps the password "a=b". Without two
    // leading dashes the argument stays whole.
    if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      inlineValue = arg.substr(eq + 1);
      arg.resize(eq);
    }
    // Taking the next argument moves the loop's own i forward, so the value is not read again as
    // an option. Each branch must therefore call this at most once. The next argument is taken
    // even if it begins with dashes.
    auto value = [&]() -> std::string {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= argc) usageError(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--tls") {
      // Without this check "--tls=no" would turn TLS on, since only the name before "=" is
      // compared.
      if (inlineValue) usageError("--tls takes no value");
      options.tls = true;
    } else if (arg == "--tls-name") {
      options.tlsNames.push_back(value());
    } else if (arg == "--port") {
      options.port = parsePort(value());
    } else if (arg == "--data") {
      options.dataDir = value();
      // Reached by "--data=" as well as by an empty argument after --data.
      if (options.dataDir.empty()) usageError("--data needs a folder");
    } else if (arg == "--user") {
      options.accounts.push_back(parseUser(value()));
    } else if (arg == "--otp-code") {
      options.fixedOtpCode = value();
    } else if (arg == "--grant") {
      options.grants.push_back(parseGrant(value()));
    } else {
      usageError("unknown option: " + arg);
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parseOptions(argc, argv);

  // Blocked before any thread starts, so every thread inherits the mask and
  // the signals wait for sigwait below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  Sandbox sandbox(options);
  std::string error;
  // A failed start leaves before the ready line is printed, so a program waiting for that line
  // sees the exit instead.
  if (!sandbox.start(&error)) {
    std::fprintf(stderr, "quorvel-sandbox: %s\n", error.c_str());
    return 1;
  }
  std::printf("quorvel-sandbox listening on %s (data %s)\n", sandbox.baseURL().c_str(), sandbox.dataDir().c_str());
  if (!sandbox.caFile().empty()) std::printf("quorvel-sandbox CA certificate %s\n", sandbox.caFile().c_str());
  // Standard output to a pipe is buffered in full, so without the flush a program waiting for the
  // ready line would get nothing while this thread sits in sigwait.
  std::fflush(stdout);

  int received = 0;
  // sigwait returns 0 once it has taken one of the two signals, and an error is retried. Which
  // signal came makes no difference: both lead to the same stop and exit status 0.
  while (sigwait(&stopSignals, &received) != 0) {
  }
  // Runs as ordinary code on the main thread and not in a signal handler, so it is not limited to
  // async-signal-safe calls.
  sandbox.stop();
  return 0;
}
