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
// Runs with an HTTP Basic Authorization header on the requests of the run that
// go to URLs under `serviceRoot`, and on no others: a remote, a submodule or a
// redirect elsewhere gets nothing. The header reaches git through its
// environment configuration, never the command line, so other local users
// cannot read it from the process list.
// `output`, when given, receives what git printed (also when a terminal was
// shown it as it came).
Status gitWithAuth(const std::string& dir, const std::string& serviceRoot, const std::string& username,
                   const std::string& token, const std::vector<std::string>& args, std::string* output = nullptr);
// The error of a git run that could not start because git is not installed.
bool isGitMissing(const Error& error);
// Says so, for a command whose own message would hide it.
Error gitMissingError(const Error& cause);
std::string preferredGitUsername(const currentUser& user);

// The environment gitWithAuth gives git: ours, plus entries of git's
// GIT_CONFIG_COUNT/KEY/VALUE list after any the user already has, keyed to
// the service root (http.<root>.extraHeader, and no redirects followed there).
std::vector<std::string> gitAuthEnvironment(const std::vector<std::string>& base, const std::string& serviceRoot,
                                            const std::string& header);
std::string basicAuthHeader(const std::string& username, const std::string& token);

// Whether git, talking to `url`, talks to the service: an http(s) URL with the
// root's scheme, host and port whose path is the root's or lies under it by
// whole segments. The same rule git applies to http.<root>.* settings, so what
// this says gets credentials is what git sends them to.
bool underServiceRoot(std::string_view url, std::string_view serviceRoot);

}  // namespace quorvel
