#include "git/runner.h"

#include <fmt/format.h>

#include <optional>
#include <string_view>

#include "base/encoding.h"
#include "base/terminal_text.h"
#include "base/text.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "records/user.h"

namespace quorvel {

namespace {

Error gitFailure(const std::vector<std::string>& shownArgs, const platform::Captured& run) {
  return Error(fmt::format("git {} failed: {}\n{}", join(shownArgs, " "), run.failure, trim(run.output)));
}

// Paths in git's messages as they are rather than octal escapes, and none of
// git's advice on what to run next: the commands that run git say that
// themselves, once. The patch a report sends is read without these, so that
// it is what `git show` gives.
std::vector<std::string> withSettings(const std::vector<std::string>& args) {
  std::vector<std::string> out = {"-c", "core.quotePath=false",  "-c", "advice.pushUpdateRejected=false",
                                  "-c", "advice.diverging=false"};
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

}  // namespace

Status runGit(const std::string& dir, const std::vector<std::string>& args) {
  auto out = gitOutput(dir, args);
  if (!out) return fail(out.error());
  return {};
}

Result<std::string> gitOutput(const std::string& dir, const std::vector<std::string>& args) {
  const platform::Captured run = platform::runCaptured("git", withSettings(args), {dir, std::nullopt});
  if (!run.ok) return fail(gitFailure(args, run));
  return run.output;
}

Result<std::string> gitOutputUntil(const std::string& dir, const std::vector<std::string>& args,
                                   const std::function<bool(std::string_view soFar)>& enough) {
  std::string output;
  platform::Captured run = platform::runStreamed("git", args, {dir, std::nullopt}, [&](std::string_view chunk) {
    output.append(chunk);
    return !enough(output);
  });
  if (!run.ok) {
    run.output = std::move(output);
    return fail(gitFailure(args, run));
  }
  return output;
}

std::string basicAuthHeader(const std::string& username, const std::string& token) {
  const std::string user = username.empty() ? "api-key" : username;
  return "Authorization: Basic " + base64Encode(user + ":" + token);
}

std::vector<std::string> gitAuthEnvironment(const std::vector<std::string>& base, const std::string& serviceRoot,
                                            const std::string& header) {
  // Keep the user's own GIT_CONFIG_* entries and add ours after them.
  long count = 0;
  for (const auto& entry : base) {
    if (entry.starts_with("GIT_CONFIG_COUNT=")) {
      char* end = nullptr;
      const std::string value = entry.substr(17);
      const long n = std::strtol(value.c_str(), &end, 10);
      count = (!value.empty() && end != nullptr && *end == '\0' && n >= 0 && n < 100000) ? n : 0;
    }
  }
  // Git's own URL matching decides where the header goes; a redirect is not
  // followed there, since git would carry the header on to where it points.
  std::vector<std::pair<std::string, std::string>> ours = {
      {"http." + serviceRoot + ".extraHeader", header},
      {"http." + serviceRoot + ".followRedirects", "false"},
  };
  // The roots we trust for the service (a company CA, say) are the ones git
  // trusts for it too; git's TLS library may not read these variables itself.
  for (const auto& entry : base) {
    if (entry.starts_with("SSL_CERT_FILE=") && entry.size() > 14) {
      ours.emplace_back("http." + serviceRoot + ".sslCAInfo", entry.substr(14));
    } else if (entry.starts_with("SSL_CERT_DIR=") && entry.size() > 13) {
      ours.emplace_back("http." + serviceRoot + ".sslCAPath", entry.substr(13));
    }
  }
  const auto isOurSlot = [&](const std::string& entry) {
    for (long i = count; i < count + static_cast<long>(ours.size()); ++i) {
      if (entry.starts_with(fmt::format("GIT_CONFIG_KEY_{}=", i)) ||
          entry.starts_with(fmt::format("GIT_CONFIG_VALUE_{}=", i))) {
        return true;
      }
    }
    return false;
  };
  std::vector<std::string> env;
  env.reserve(base.size() + 1 + 2 * ours.size());
  for (const auto& entry : base) {
    if (entry.starts_with("GIT_CONFIG_COUNT=") || isOurSlot(entry)) continue;
    env.push_back(entry);
  }
  env.push_back(fmt::format("GIT_CONFIG_COUNT={}", count + static_cast<long>(ours.size())));
  for (const auto& [key, value] : ours) {
    env.push_back(fmt::format("GIT_CONFIG_KEY_{}={}", count, key));
    env.push_back(fmt::format("GIT_CONFIG_VALUE_{}={}", count, value));
    ++count;
  }
  return env;
}

bool isGitMissing(const Error& error) {
  // Both platforms word a program missing from the search path this way.
  return error.message().find(": executable file not found in ") != std::string::npos;
}

Error gitMissingError(const Error& cause) {
  return Error(fmt::format("git was not found: install Git and make sure it is on PATH ({})", trim(cause.message())));
}

Status gitWithAuth(const std::string& dir, const std::string& serviceRoot, const std::string& username,
                   const std::string& token, const std::vector<std::string>& args, std::string* output) {
  platform::RunOptions options;
  options.directory = dir;
  options.environment = gitAuthEnvironment(platform::environment(), serviceRoot, basicAuthHeader(username, token));
  // People waiting on a clone, a pull or a push at a terminal see git's own
  // progress; through pipes the output stays as it always was.
  const bool transfers = !args.empty() && (args[0] == "clone" || args[0] == "pull" || args[0] == "push");
  if (transfers && platform::stderrIsTerminal()) {
    std::vector<std::string> withProgress = args;
    withProgress.insert(withProgress.begin() + 1, "--progress");
    std::string shownOutput;
    platform::Captured run =
        platform::runStreamed("git", withSettings(withProgress), options, [&](std::string_view chunk) {
          // Progress redraws its line with carriage returns, which must act;
          // anything else in it (a server's "remote:" text) is shown inert.
          std::string shown;
          std::size_t start = 0;
          for (std::size_t cr = chunk.find('\r'); cr != std::string_view::npos; cr = chunk.find('\r', start)) {
            shown += inertForTerminal(chunk.substr(start, cr - start));
            shown += '\r';
            start = cr + 1;
          }
          shown += inertForTerminal(chunk.substr(start));
          platform::writeStderrRaw(shown);
          shownOutput.append(chunk);
          return true;
        });
    if (output != nullptr) *output = shownOutput;
    // git's own words are on the screen already: the error does not repeat them.
    if (!run.ok) return fail(gitFailure(args, run));
    return {};
  }
  const platform::Captured run = platform::runCaptured("git", withSettings(args), options);
  if (output != nullptr) *output = run.output;
  if (!run.ok) return fail(gitFailure(args, run));
  return {};
}

namespace {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case, brackets kept
  std::string port;    // empty for the scheme's default
  std::string path;    // without trailing slashes, query or fragment
};

std::optional<UrlParts> splitHttpURL(std::string_view url) {
  const std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return std::nullopt;
  UrlParts p;
  p.scheme = toLower(url.substr(0, schemeEnd));
  if (p.scheme != "http" && p.scheme != "https") return std::nullopt;
  std::string_view rest = url.substr(schemeEnd + 3);
  const std::size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view authority = rest.substr(0, authorityEnd);
  rest.remove_prefix(authorityEnd);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  const std::size_t bracket = authority.rfind(']');
  const std::size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    p.port = std::string(authority.substr(colon + 1));
    authority = authority.substr(0, colon);
    while (p.port.size() > 1 && p.port.front() == '0') p.port.erase(0, 1);
    if (p.port == (p.scheme == "https" ? "443" : "80")) p.port.clear();
  }
  p.host = toLower(authority);
  if (p.host.empty()) return std::nullopt;
  std::string_view path = rest.substr(0, rest.find_first_of("?#"));
  while (path.ends_with('/')) path.remove_suffix(1);
  p.path = std::string(path);
  return p;
}

}  // namespace

bool underServiceRoot(std::string_view url, std::string_view serviceRoot) {
  const auto u = splitHttpURL(url);
  const auto r = splitHttpURL(serviceRoot);
  if (!u || !r || u->scheme != r->scheme || u->host != r->host || u->port != r->port) return false;
  return u->path == r->path || (u->path.starts_with(r->path) && u->path[r->path.size()] == '/');
}

std::string preferredGitUsername(const currentUser& user) {
  if (std::string email = trim(platform::env("QUORVEL_EMAIL")); !email.empty()) return email;
  if (!isBlank(user.UserEmail)) return user.UserEmail;
  if (!isBlank(user.UserNickName)) return user.UserNickName;
  return "api-key";
}

}  // namespace quorvel
