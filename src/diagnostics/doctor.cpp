/*
 * Runs a fixed sequence of checks on the local setup, the service and the Codex integration, then
 * prints them as lines or as one JSON document. Each helper turns what it finds, its own errors
 * included, into rows of name, state and detail, so one broken thing does not hide the rest.
 * doctorCmd at the bottom drives them, and rows are printed in the order it calls them. Two
 * helpers also hand back a flag, and the question about hook trust is asked only when both are
 * set. A single failed row makes the whole command return an error.
 */
#include "diagnostics/doctor.h"

#include <fmt/format.h>

#include <algorithm>

#include "api/account_calls.h"
#include "base/json.h"
#include "base/text.h"
#include "base/url.h"
#include "capture/codex_hooks.h"
#include "capture/codex_session.h"
#include "capture/hook.h"
#include "capture/spool.h"
#include "cli/flags.h"
#include "cli/service_flags.h"
#include "config/config.h"
#include "git/runner.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/proxy.h"
#include "platform/terminal.h"

namespace quorvel {

namespace {

// kInfo is for what is absent without being broken, or could not be judged, such as a key the
// service never got to check. It leaves the command's result alone.
enum class State { kOk, kFail, kInfo };

struct Check {
  std::string name;
  State state;
  std::string detail;
};

std::string_view mark(State s) { return s == State::kOk ? "✔" : s == State::kFail ? "✘" : "·"; }
// These words become the "status" values of the JSON form, so changing one changes what scripts
// read.
std::string_view word(State s) { return s == State::kOk ? "ok" : s == State::kFail ? "fail" : "info"; }

Check gitCheck() {
  auto out = gitOutput("", {"--version"});
  if (!out) {
    // Any failure other than a missing program shows git's own message. It is trimmed because
    // gitFailure ends in a newline when git printed nothing.
    return {"git", State::kFail,
            isGitMissing(out.error()) ? "not found on PATH: install Git (publish, clone, update and pull run it)"
                                      : trim(out.error().message())};
  }
  return {"git", State::kOk, trim(*out)};
}

// The file and its folder: present, readable, and changeable by the user
// alone (anyone else who can change them decides where the key is sent).
std::vector<Check> configChecks(const std::string& path) {
  std::vector<Check> checks;
  auto kind = platform::entryKind(path);
  if (!kind || *kind == platform::EntryKind::Missing) {
    checks.push_back({"configuration", State::kInfo, fmt::format("{} does not exist; quorvel login creates it", path)});
    // Without a file there is nothing to load or to check access on, and a user who has not logged
    // in yet gets no failure from this.
    return checks;
  }
  // The load in doctorCmd yields a plain cliConfig with no error to show, so the file is loaded
  // again here for its message.
  if (auto cfg = loadConfig(); !cfg) {
    checks.push_back({"configuration", State::kFail, cfg.error().message()});
  } else {
    checks.push_back({"configuration", State::kOk, path});
  }
  // The folder counts as much as the file: whoever can write to it can put another file in its
  // place.
  for (const auto& [what, where] :
       {std::pair{"configuration folder", platform::dirName(path)}, std::pair{"configuration file", path}}) {
    auto access = platform::writeAccess(where);
    // A place whose access cannot be read gets no row at all, neither good nor bad.
    if (!access || !access->exists) continue;
    // Ownership matters even when others have no write permission, since an owner can grant it
    // again at will.
    if (access->othersCanWrite || !access->ownedByUser) {
      checks.push_back({what, State::kFail,
                        fmt::format("{} can be changed by others; make it yours alone (chmod go-w {})", where, where)});
    } else {
      checks.push_back({what, State::kOk, fmt::format("{}: only you can change it", where)});
    }
  }
  return checks;
}

std::string trustOf(const std::string& root) {
  if (!toLower(root).starts_with("https://")) return "plain HTTP, no TLS";
  // A blank value counts as unset. With both variables set, only the file is named.
  if (const std::string f = trim(platform::env("SSL_CERT_FILE")); !f.empty()) {
    return "TLS, certificates checked against SSL_CERT_FILE=" + f;
  }
  if (const std::string d = trim(platform::env("SSL_CERT_DIR")); !d.empty()) {
    return "TLS, certificates checked against SSL_CERT_DIR=" + d;
  }
  return "TLS, certificates checked against the system's store";
}

// The service and the key, with one request: any answer of the service's
// own means it is reachable; a refusal names where the key came from.
std::vector<Check> serviceChecks(const cliConfig& cfg, const std::string& baseURL, std::string apiKey) {
  std::vector<Check> checks;
  const std::string root = normalizeBaseURL(baseURL);
  // The second argument is true when the key differs from the default for cfg, so a key given as a
  // flag that equals the default passes false.
  std::string from = apiKeySource(cfg, apiKey != defaultConfigAPIKey(cfg));
  if (from == "QUORVEL_API_KEY") from += " in the environment (it overrides a saved key)";
  // This text is printed and may be passed on to support, so a user name or password in the URL is
  // taken out first.
  const std::string address = fmt::format("{} (from {}; {})", withoutUserinfo(root),
                                          baseURLSource(cfg, baseURL != defaultConfigBaseURL(cfg)), trustOf(root));
  // The call returns only a status and apiKey is what gets used as the key afterwards, so `from`
  // is worked out before it, from the value as given.
  const Status keyFound = resolveAPIKey(cfg, apiKey);
  apiClient client = newAPIClient(baseURL, keyFound ? apiKey : std::string());
  auto user = fetchCurrentUser(client);
  if (!keyFound) {
    // Asked without a key all the same: any answer of the service's own shows it is there.
    const bool answered = user || user.error().api();
    checks.push_back({"service", answered ? State::kOk : State::kFail,
                      answered ? address : address + ": " + user.error().message()});
    checks.push_back({"API key", State::kFail, keyFound.error().message()});
  } else if (user) {
    checks.push_back({"service", State::kOk, address});
    checks.push_back({"API key", State::kOk,
                      fmt::format("from {}, accepted for {} <{}>", from, user->UserNickName, user->UserEmail)});
  } else if (user.error().api()) {
    const ApiError& api = *user.error().api();
    // A 401 or 403 proves the service is up and puts the blame on the key: service ok, key fail.
    // Any other error status, say 500, says nothing about the key: service fail, key info.
    const bool refused = api.status == 401 || api.status == 403;
    checks.push_back({"service", refused ? State::kOk : State::kFail, address + (refused ? "" : ": " + api.text())});
    checks.push_back({"API key", refused ? State::kFail : State::kInfo,
                      refused ? fmt::format("from {}, refused by the service: {}", from, api.text())
                              : fmt::format("from {}, not checked", from)});
  } else {
    // Nothing of the service's own came back, so the key stays unjudged rather than failed.
    checks.push_back({"service", State::kFail, address + ": " + user.error().message()});
    checks.push_back({"API key", State::kInfo, fmt::format("from {}, not checked", from)});
  }
  return checks;
}

// The one decision both the API client and git are given for the root.
Check proxyCheck(const std::string& baseURL) {
  const std::string root = normalizeBaseURL(baseURL);
  // gitAuthEnvironment writes proxyFor's answer for the service root into git's settings, an empty
  // one included, which is why one row can speak for both.
  const std::string proxy = platform::proxyFor(root);
  const std::string shown = withoutUserinfo(root);
  if (proxy.empty()) return {"proxy", State::kOk, fmt::format("none for {}: the API and git connect directly", shown)};
  return {"proxy", State::kOk, fmt::format("{} for {}, for the API and for git alike", withoutUserinfo(proxy), shown)};
}

Check codexCheck(bool& found) {
  auto out = platform::runCaptured("codex", {"--version"}, {});
  // Set only when the program ran and succeeded; doctorCmd relies on it before asking Codex about
  // trust.
  found = out.ok;
  if (!out.ok) {
    return {"Codex", State::kInfo,
            out.failure.starts_with("exec: ") ? "not found on PATH; quorvel capture -- codex starts it from there"
                                              : trim(out.failure)};
  }
  // Its version line; Codex may warn about its setup on the other stream.
  for (const std::string& line : split(out.output, '\n')) {
    // The first line with this prefix wins, so a warning printed ahead of it is left out. With no
    // such line, the whole output is shown.
    if (line.starts_with("codex-cli ")) return {"Codex", State::kOk, trim(line)};
  }
  return {"Codex", State::kOk, trim(out.output)};
}

bool onPath(const std::string& name) {
  // Judged by the failure text, not by success: a program that starts and then exits with an error
  // still counts as being on PATH.
  return platform::runCaptured(name, {"--version"}, {}).failure.find("not found") == std::string::npos;
}

Check hookCheck(bool& installed) {
  installed = false;
  auto command = installedPromptCaptureHookCommand();
  if (!command) return {"Codex hook", State::kFail, command.error().message()};
  // Two layers: the outer result fails when the lookup itself went wrong, the inner value is empty
  // when no hook is installed.
  if (!*command) return {"Codex hook", State::kInfo, "not installed; quorvel capture -- codex installs it"};
  // Set before the command is examined, so trust is still asked about when the hook's program
  // turns out to be missing.
  installed = true;
  const std::string& text = **command;
  // This form names the program without a path, so it works only if PATH leads to it. Other forms
  // are checked by the program file they name.
  if (trim(text) == kPromptCaptureHookCommand) {
    if (onPath("quorvel"))
      return {"Codex hook", State::kOk, fmt::format("installed: {} (quorvel found on PATH)", text)};
    return {"Codex hook", State::kFail,
            fmt::format("installed: {}, but quorvel is not on PATH, so Codex cannot run it; quorvel capture -- codex "
                        "replaces it with this program's path",
                        text)};
  }
  // When no program can be read out of the command, the file check is skipped and the row below
  // just shows the text.
  if (const auto program = promptCaptureHookProgram(text, hostHookShells())) {
    const auto kind = platform::entryKind(*program);
    if (!kind || *kind != platform::EntryKind::File) {
      return {"Codex hook", State::kFail,
              fmt::format("installed: {}, but {} is gone; quorvel capture -- codex writes this program's path", text,
                          *program)};
    }
  }
  return {"Codex hook", State::kOk, "installed: " + text};
}

// Codex's own answer, for the folder doctor runs in: what its /hooks shows.
Check trustCheck() {
  // Falls back to the relative folder if the absolute one cannot be had; the messages use the
  // folder named in the report.
  auto cwd = platform::absolutePath(".");
  const HookTrustReport report = askCodexHookTrust("codex", cwd ? *cwd : ".", platform::environment());
  const std::string& in = report.folder;
  // There is no default case, so a compiler can warn when a state is added without a message.
  // Unknown leaves the switch for the info row at the end.
  switch (report.state) {
    case HookTrust::trusted: return {"Codex hook trust", State::kOk, "trusted in " + in};
    case HookTrust::managed: return {"Codex hook trust", State::kOk, "trusted by managed policy in " + in};
    case HookTrust::untrusted:
      return {"Codex hook trust", State::kFail,
              "untrusted in " + in +
                  ": Codex skips it and nothing is captured; in Codex choose “Trust all and continue” when it shows "
                  "“Hooks need review”, or trust it in /hooks"};
    case HookTrust::modified:
      return {"Codex hook trust", State::kFail,
              "changed since it was trusted, so untrusted in " + in + ": review and trust it again in Codex's /hooks"};
    case HookTrust::disabled: return {"Codex hook trust", State::kFail, "switched off in Codex's /hooks in " + in};
    case HookTrust::notListed:
      return {"Codex hook trust", State::kFail,
              "Codex does not load it in " + in + " (are hooks switched off in its configuration?)"};
    case HookTrust::unknown: break;
  }
  return {"Codex hook trust", State::kInfo, fmt::format("unknown in {}: {}", in, report.detail)};
}

// Codex's shared background server keeps the environment of the Codex that
// started it: started under capture, it would capture every session that
// uses it.
std::optional<Check> codexServerCheck() {
  auto home = codexHomeDir();
  if (!home) return std::nullopt;
  auto text = platform::readFile(platform::joinPath(*home, "app-server-daemon/daemon.pid"));
  if (!text) return std::nullopt;
  auto doc = parseJson(*text);
  // The object test comes first because indexing another kind of JSON value by name throws. A
  // missing pid reads as null and fails the integer test.
  if (!doc || !doc->is_object() || !(*doc)["pid"].is_number_integer()) return std::nullopt;
  const long pid = (*doc)["pid"].get<long>();
  const auto environment = platform::processEnvironment(pid);
  // No row when the process is gone or its environment cannot be read, as with each step above:
  // there is no server to judge.
  if (!environment) return std::nullopt;
  // Only the variable's presence counts; its value, even an empty one, is not looked at.
  const bool captured =
      std::ranges::any_of(*environment, [](const std::string& e) { return e.starts_with("QUORVEL_CAPTURE_ACTIVE="); });
  if (!captured) return Check{"Codex server", State::kOk, fmt::format("pid {}, without capture's variables", pid)};
  return Check{"Codex server", State::kFail,
               fmt::format("pid {} runs with capture's variables, so every Codex session that uses it is captured; "
                           "stop it with: codex app-server daemon stop",
                           pid)};
}

Check fallbackCheck() {
  auto dir = resolvePromptCaptureDir("");
  if (!dir) return {"kept prompts", State::kFail, dir.error().message()};
  const auto backlog = promptCaptureBacklog(*dir);
  if (!backlog) return {"kept prompts", State::kFail, backlog.error().message()};
  // A suffix for either row below. With 2 waiting and 1 refused, the text reads "2 waiting in …
  // sends them; 1 refused by the service for good, set aside in …".
  const std::string refused = backlog->refused == 0
                                  ? ""
                                  : fmt::format("; {} refused by the service for good, set aside in {}",
                                                backlog->refused, refusedEventsPath(*dir));
  if (backlog->waiting == 0) {
    // Refused prompts alone are only information, since sending again would not help. Waiting ones
    // fail the check because a command can still clear them.
    return {"kept prompts", backlog->refused == 0 ? State::kOk : State::kInfo, "none waiting" + refused};
  }
  return {
      "kept prompts", State::kFail,
      fmt::format("{} waiting in {} to be sent; quorvel capture sync sends them{}", backlog->waiting, *dir, refused)};
}

}  // namespace

Status doctorCmd(const std::vector<std::string>& args) {
  const cliConfig cfg = loadConfigQuiet();
  FlagSet flags("doctor");
  const ServiceFlags service = defineServiceFlags(flags, cfg);
  // The flag pointers hold the user's choices only after the parse below, so nothing reads them
  // before it.
  bool* json = flags.boolFlag("json", false, "print one JSON document instead of lines");
  flags.parseInterspersedOrExit(args);

  std::vector<Check> checks;
  checks.push_back({"quorvel", State::kOk, fmt::format("{} on {}", QUORVEL_VERSION, platform::platformName())});
  checks.push_back(gitCheck());
  if (auto path = configFilePath()) {
    for (auto& c : configChecks(*path)) checks.push_back(std::move(c));
  } else {
    checks.push_back({"configuration", State::kFail, path.error().message()});
  }
  for (auto& c : serviceChecks(cfg, *service.baseURL, *service.apiKey)) checks.push_back(std::move(c));
  checks.push_back(proxyCheck(*service.baseURL));
  bool codexFound = false, hookInstalled = false;
  checks.push_back(codexCheck(codexFound));
  checks.push_back(hookCheck(hookInstalled));
  if (codexFound && hookInstalled) checks.push_back(trustCheck());
  // Not tied to the two flags above: the server is found through its pid file, not through the
  // codex program.
  if (auto server = codexServerCheck()) checks.push_back(std::move(*server));
  checks.push_back(fallbackCheck());

  const bool ok = std::ranges::none_of(checks, [](const Check& c) { return c.state == State::kFail; });
  if (*json) {
    Json list = Json::array();
    for (const auto& c : checks) {
      Json entry = Json::object();
      entry["check"] = c.name;
      entry["status"] = std::string(word(c.state));
      entry["detail"] = c.detail;
      list.push_back(std::move(entry));
    }
    Json doc = Json::object();
    doc["ok"] = ok;
    doc["checks"] = std::move(list);
    platform::writeStdout(writeJson(sortedKeys(doc), JsonStyle::Indent2) + "\n");
  } else {
    std::string out;
    for (const auto& c : checks) out += fmt::format("{} {}: {}\n", mark(c.state), c.name, c.detail);
    platform::writeStdout(out);
  }
  // Comes after the report is written in either form, so a caller gets every detail along with the
  // failure.
  if (!ok) return fail("some checks failed (marked ✘ above)");
  return {};
}

}  // namespace quorvel
