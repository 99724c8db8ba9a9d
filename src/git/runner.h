#pragma once
// The only place that starts git. Arguments go to git exactly as given (no
// shell); standard input is closed and both output streams are collected.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quorvel {

struct currentUser;

Status runGit(const std::string& dir, const std::vector<std::string>& args);
// The combined output exactly as captured.
Result<std::string> gitOutput(const std::string& dir, const std::vector<std::string>& args);
// The output up to the point where `enough` (asked as it arrives) says it
// holds all the caller needs; git is ended there rather than read to its end.
Result<std::string> gitOutputUntil(const std::string& dir, const std::vector<std::string>& args,
                                   const std::function<bool(std::string_view soFar)>& enough);
// What git needs to sign in to the service's Git server.
struct GitCredentials {
  std::string serviceRoot;
  std::string username;
  std::string token;
  // Whether `quorvel git-credential get` finds `token` by itself (in
  // QUORVEL_API_KEY, the configuration file or the system store it names),
  // as it does unless the key was given with --api-key alone.
  bool helperFindsToken = true;
};

// Runs with this program as git's only credential helper for URLs under
// `serviceRoot`, and for no others: a remote, a submodule or a redirect
// elsewhere gets nothing. The helper is this program run again, which finds
// the key where this run found it, so the key is neither on a command line
// (other local users read those) nor in git's environment, which every
// program git starts (its hooks among them) inherits. Only a key given with
// --api-key alone is passed to it through git's environment. Where git
// cannot start a helper (Windows without sh) the Basic header goes in git's
// environment instead, for the same URLs only.
// `output`, when given, receives what git printed (also when a terminal was
// shown it as it came).
Status gitWithAuth(const std::string& dir, const GitCredentials& credentials, const std::vector<std::string>& args,
                   std::string* output = nullptr);
// The error of a git run that could not start because git is not installed.
bool isGitMissing(const Error& error);
// Says so, for a command whose own message would hide it.
Error gitMissingError(const Error& cause);
std::string preferredGitUsername(const currentUser& user);

// The environment gitWithAuth gives git: ours, plus entries of git's
// GIT_CONFIG_COUNT/KEY/VALUE list after any the user already has, keyed to
// the service root: `helper` (a command, as git runs one) as the only
// credential helper, no redirects followed, the proxy and certificates our
// own requests use; then the root and user name the helper answers with (and
// the token, when it would not find it).
std::vector<std::string> gitAuthEnvironment(const std::vector<std::string>& base, const GitCredentials& credentials,
                                            const std::string& helper);
// The command git runs to ask this program, at `programPath`, for credentials.
std::string gitCredentialHelperCommand(const std::string& programPath);
// Set in git's environment for the helper: the user name to answer with.
inline constexpr const char* kGitUsernameVariable = "QUORVEL_GIT_USERNAME";

// Whether git, talking to `url`, talks to the service: an http(s) URL with the
// root's scheme, host and port whose path is the root's or lies under it by
// whole segments. The same rule git applies to http.<root>.* settings, so what
// this says gets credentials is what git sends them to.
bool underServiceRoot(std::string_view url, std::string_view serviceRoot);

}  // namespace quorvel
