#include "git/runner.h"

#include <fmt/format.h>

#include <string_view>

#include "base/encoding.h"
#include "base/terminal_text.h"
#include "base/text.h"
#include "base/url.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/proxy.h"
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

std::string gitCredentialHelperCommand(const std::string& programPath) {
  // git runs a helper that starts with '!' in a shell, with the action
  // appended: the path goes in single quotes, a quote in it closed around.
  std::string quoted = "'";
  for (const char c : programPath) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  return "!" + quoted + "' git-credential";
}

std::vector<std::string> gitAuthEnvironment(const std::vector<std::string>& base, const GitCredentials& credentials,
                                            const std::string& helper) {
  const std::string& serviceRoot = credentials.serviceRoot;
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
  // Git's own URL matching decides which requests ask our helper. An empty
  // entry first empties the list, so no helper the user has (store, say)
  // is offered the key: git hands an answer that worked to every helper on
  // it. A redirect is not followed there, since git would carry the
  // credentials on to where it points.
  std::vector<std::pair<std::string, std::string>> ours;
  if (helper.empty()) {
    // No helper git can start: the Basic header itself, for the same URLs.
    const std::string user = credentials.username.empty() ? "api-key" : credentials.username;
    ours.emplace_back("http." + serviceRoot + ".extraHeader",
                      "Authorization: Basic " + base64Encode(user + ":" + credentials.token));
  } else {
    ours.emplace_back("credential." + serviceRoot + ".helper", "");
    ours.emplace_back("credential." + serviceRoot + ".helper", helper);
    // git tells a root with a path from the rest of its host only by the
    // path, which it sends the helper when asked to.
    if (const auto url = parseUrl(serviceRoot); url && url->path.find_first_not_of('/') != std::string::npos) {
      ours.emplace_back("credential." + serviceRoot + ".useHttpPath", "true");
    }
  }
  ours.emplace_back("http." + serviceRoot + ".followRedirects", "false");
  // The proxy our own requests to the service take, and none where they go
  // direct: git alone would read other variables (ALL_PROXY, not HTTP_PROXY)
  // and send the Basic header to a proxy our requests skip.
  const auto fromBase = [&](const std::string& name) {
    for (const auto& entry : base) {
      if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
        return entry.substr(name.size() + 1);
      }
    }
    return std::string();
  };
  ours.emplace_back("http." + serviceRoot + ".proxy", platform::proxyFor(serviceRoot, fromBase));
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
  // What the helper answers with: the root and user name of this run, and
  // the key only when it would not find it where this run did.
  std::vector<std::pair<std::string, std::string>> forHelper;
  if (!helper.empty()) {
    forHelper = {
        {"QUORVEL_GIT_BASE_URL", serviceRoot},
        {kGitUsernameVariable, credentials.username.empty() ? "api-key" : credentials.username},
    };
    if (!credentials.helperFindsToken) forHelper.emplace_back("QUORVEL_API_KEY", credentials.token);
  }
  const auto isHelperVariable = [&](const std::string& entry) {
    for (const auto& [name, value] : forHelper) {
      if (entry.starts_with(name + "=")) return true;
    }
    return false;
  };
  std::vector<std::string> env;
  env.reserve(base.size() + 1 + 2 * ours.size() + forHelper.size());
  for (const auto& entry : base) {
    if (entry.starts_with("GIT_CONFIG_COUNT=") || isOurSlot(entry) || isHelperVariable(entry)) continue;
    env.push_back(entry);
  }
  env.push_back(fmt::format("GIT_CONFIG_COUNT={}", count + static_cast<long>(ours.size())));
  for (const auto& [key, value] : ours) {
    env.push_back(fmt::format("GIT_CONFIG_KEY_{}={}", count, key));
    env.push_back(fmt::format("GIT_CONFIG_VALUE_{}={}", count, value));
    ++count;
  }
  for (const auto& [name, value] : forHelper) env.push_back(name + "=" + value);
  return env;
}

bool isGitMissing(const Error& error) {
  // Both platforms word a program missing from the search path this way.
  return error.message().find(": executable file not found in ") != std::string::npos;
}

Error gitMissingError(const Error& cause) {
  return Error(fmt::format("git was not found: install Git and make sure it is on PATH ({})", trim(cause.message())));
}

Status gitWithAuth(const std::string& dir, const GitCredentials& credentials, const std::vector<std::string>& args,
                   std::string* output) {
  // A password in the root would go into git's settings and its messages.
  if (holdsUserinfo(credentials.serviceRoot)) {
    return fail(fmt::format("git {}: the service root URL {} holds a user name or password", join(args, " "),
                            withoutUserinfo(credentials.serviceRoot)));
  }
  std::string helper;
  if (platform::gitRunsHelperCommands()) {
    auto self = platform::ownProgramPath();
    if (!self) return fail(fmt::format("git {}: {}", join(args, " "), self.error().message()));
    helper = gitCredentialHelperCommand(*self);
  }
  platform::RunOptions options;
  options.directory = dir;
  options.environment = gitAuthEnvironment(platform::environment(), credentials, helper);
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

bool underServiceRoot(std::string_view url, std::string_view serviceRoot) { return underRoot(url, serviceRoot); }

std::string preferredGitUsername(const currentUser& user) {
  if (std::string email = trim(platform::env("QUORVEL_EMAIL")); !email.empty()) return email;
  if (!isBlank(user.UserEmail)) return user.UserEmail;
  if (!isBlank(user.UserNickName)) return user.UserNickName;
  return "api-key";
}

}  // namespace quorvel
