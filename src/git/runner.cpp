#include "git/runner.h"

#include <fmt/format.h>

#include "api/account_calls.h"
#include "base/encoding.h"
#include "base/text.h"
#include "platform/env.h"
#include "platform/process.h"

namespace quorvel {

namespace {

Error gitFailure(const std::vector<std::string>& shownArgs, const platform::Captured& run) {
  return Error(fmt::format("git {} failed: {}\n{}", join(shownArgs, " "), run.failure, trim(run.output)));
}

}  // namespace

Status runGit(const std::string& dir, const std::vector<std::string>& args) {
  auto out = gitOutput(dir, args);
  if (!out) return fail(out.error());
  return {};
}

Result<std::string> gitOutput(const std::string& dir, const std::vector<std::string>& args) {
  const platform::Captured run = platform::runCaptured("git", args, {dir, std::nullopt});
  if (!run.ok) return fail(gitFailure(args, run));
  return run.output;
}

std::string basicAuthHeader(const std::string& username, const std::string& token) {
  const std::string user = username.empty() ? "api-key" : username;
  return "Authorization: Basic " + base64Encode(user + ":" + token);
}

std::vector<std::string> gitAuthEnvironment(const std::vector<std::string>& base, const std::string& header) {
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
  const std::string key = fmt::format("GIT_CONFIG_KEY_{}=", count);
  const std::string value = fmt::format("GIT_CONFIG_VALUE_{}=", count);
  std::vector<std::string> env;
  env.reserve(base.size() + 3);
  for (const auto& entry : base) {
    if (entry.starts_with("GIT_CONFIG_COUNT=") || entry.starts_with(key) || entry.starts_with(value)) continue;
    env.push_back(entry);
  }
  env.push_back(fmt::format("GIT_CONFIG_COUNT={}", count + 1));
  env.push_back(key + "http.extraHeader");
  env.push_back(value + header);
  return env;
}

Status gitWithAuth(const std::string& dir, const std::string& username, const std::string& token,
                   const std::vector<std::string>& args) {
  platform::RunOptions options;
  options.directory = dir;
  options.environment = gitAuthEnvironment(platform::environment(), basicAuthHeader(username, token));
  const platform::Captured run = platform::runCaptured("git", args, options);
  if (!run.ok) return fail(gitFailure(args, run));
  return {};
}

std::string preferredGitUsername(const currentUser& user) {
  if (std::string email = trim(platform::env("QUORVEL_EMAIL")); !email.empty()) return email;
  if (!isBlank(user.UserEmail)) return user.UserEmail;
  if (!isBlank(user.UserNickName)) return user.UserNickName;
  return "api-key";
}

}  // namespace quorvel
