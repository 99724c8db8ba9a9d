#include "account/git_credential.h"

#include <fmt/format.h>

#include "api/account_calls.h"
#include "base/text.h"
#include "base/url.h"
#include "cli/flags.h"
#include "config/config.h"
#include "git/runner.h"
#include "platform/env.h"
#include "platform/terminal.h"

namespace quorvel {

namespace {

// A value that would end its line early would let a key or a user name add
// attributes of its own to the answer.
bool fitsOnALine(const std::string& value) {
  return value.find_first_of(std::string("\n\r\0", 3)) == std::string::npos;
}

// Far beyond any request git sends (a URL's parts and a few headers); a
// writer that goes on past it is not git.
constexpr std::size_t kMaxRequestBytes = 1 << 20;

Result<gitCredentialRequest> readRequest() {
  std::string text;
  char chunk[16384];
  for (;;) {
    // git ends a request with a blank line and may keep the pipe open.
    if (text.starts_with('\n') || text.starts_with("\r\n") || text.find("\n\n") != std::string::npos ||
        text.find("\n\r\n") != std::string::npos) {
      break;
    }
    if (text.size() > kMaxRequestBytes) return fail("git-credential: request larger than 1 MiB");
    auto n = platform::readStdinSome(chunk, sizeof chunk);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    text.append(chunk, *n);
  }
  return parseGitCredentialRequest(text);
}

// Makes quorvel the only credential helper git asks for the service root: an
// empty helper entry first resets the list, so the helpers a user already has
// (credential.helper=store, say) never see the key, since git offers what a
// helper answered to every helper on the list. The root's section is written
// anew at the end of the global file, after any helper configured before it.
Status setupHelper(const std::string& root) {
  // The section's name would put a password into ~/.gitconfig, which others may read.
  if (auto s = checkServiceRoot(root); !s) return s;
  const std::string section = "credential." + root;
  (void)runGit("", {"config", "--global", "--remove-section", section});
  if (auto s = runGit("", {"config", "--global", "--add", section + ".helper", ""}); !s) return s;
  if (auto s = runGit("", {"config", "--global", "--add", section + ".helper", "!quorvel git-credential"}); !s) {
    return s;
  }
  const auto url = parseUrl(root);
  if (url && url->path.find_first_not_of('/') != std::string::npos) {
    // git sends the path, which tells this root from others on its host, only when asked to.
    if (auto s = runGit("", {"config", "--global", section + ".useHttpPath", "true"}); !s) return s;
  }
  platform::writeStdout(fmt::format("git asks only quorvel for credentials for {}\n", withoutUserinfo(root)));
  return {};
}

// The user name pushes use: the saved account e-mail stands for the account
// the saved key belongs to, so only a key from elsewhere needs the service.
std::string gitUserName(const cliConfig& cfg, const std::string& root, const std::string& key, bool keyFromFile) {
  // A command of ours that runs git says whom it signs in as.
  if (std::string fromRun = trim(platform::env(kGitUsernameVariable)); !fromRun.empty()) return fromRun;
  if (std::string fromEnv = trim(platform::env("QUORVEL_EMAIL")); !fromEnv.empty()) return fromEnv;
  if (keyFromFile && !isBlank(cfg.UserEmail)) return trim(cfg.UserEmail);
  apiClient client = newAPIClient(root, key);
  auto user = fetchCurrentUser(client);
  return preferredGitUsername(user ? *user : currentUser{});
}

}  // namespace

gitCredentialRequest parseGitCredentialRequest(std::string_view text) {
  gitCredentialRequest request;
  for (const auto& raw : split(std::string(text), '\n')) {
    std::string_view line = raw;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    const std::string value(line.substr(eq + 1));
    if (key == "protocol") {
      request.protocol = value;
    } else if (key == "host") {
      request.host = value;
    } else if (key == "path") {
      request.path = value;
      request.hasPath = true;
    }
  }
  return request;
}

bool gitCredentialRequestMatches(const gitCredentialRequest& request, const std::string& root) {
  // git sends the parts of the URL it is about to use; put together, they are
  // judged by the same rule as every other URL. A host or path holding what
  // would end its part early is no part git could have sent.
  if (request.host.empty() || request.host.find_first_of("/?#@\\") != std::string::npos) return false;
  const std::string path = request.hasPath ? request.path : std::string();
  if (path.find_first_of("?#") != std::string::npos) return false;
  const std::string url = request.protocol + "://" + request.host + "/" + path;
  if (underRoot(url, root)) {
    // A root with a path shares its host with other things: without the path
    // (git sends it only with credential.useHttpPath) the request is not ours.
    const auto parsedRoot = parseUrl(root);
    const bool rootHasPath = parsedRoot && parsedRoot->path.find_first_not_of('/') != std::string::npos;
    return !rootHasPath || request.hasPath;
  }
  return false;
}

Status gitCredentialCmd(const std::vector<std::string>& args) {
  exitOnHelpRequest("git-credential", args);
  if (args.empty()) return fail("usage: quorvel git-credential setup|get|store|erase");
  if (args[0] == "setup") return setupHelper(normalizeBaseURL(defaultConfigBaseURL(loadConfigQuiet())));
  // Read whatever git sends for every action, so git never writes to a
  // closed pipe.
  auto request = readRequest();
  if (!request) return fail(request.error());
  // The key is kept by login and the key commands: what git would store or
  // erase is not ours to change, and unknown actions are ignored as git asks.
  if (args[0] != "get") return {};

  const cliConfig cfg = loadConfigQuiet();
  const std::string root = normalizeBaseURL(defaultConfigBaseURL(cfg));
  if (!gitCredentialRequestMatches(*request, root)) return {};

  const bool keyFromEnv = !isBlank(platform::env("QUORVEL_API_KEY"));
  std::string key = defaultConfigAPIKey(cfg);
  if (isBlank(key)) {
    auto saved = savedAPIKey(cfg);
    if (!saved) return fail(saved.error());
    key = *saved;
  }
  key = trim(key);
  // Nothing to offer: git goes on to the user's other helpers or a prompt.
  if (key.empty()) return {};
  const std::string user = gitUserName(cfg, root, key, !keyFromEnv);
  if (!fitsOnALine(user) || !fitsOnALine(key)) return {};
  platform::writeStdout(fmt::format("username={}\npassword={}\n", user, key));
  return {};
}

}  // namespace quorvel
