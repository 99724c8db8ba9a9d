#pragma once
// The only place that starts git. Arguments go to git exactly as given (no
// shell); standard input is closed and both output streams are collected.

#include <string>
#include <vector>

#include "base/error.h"

namespace quorvel {

struct currentUser;

Status runGit(const std::string& dir, const std::vector<std::string>& args);
// The combined output exactly as captured.
Result<std::string> gitOutput(const std::string& dir, const std::vector<std::string>& args);
// Runs with an HTTP Basic Authorization header for every request of the run.
// The header reaches git through its environment configuration, never the
// command line, so other local users cannot read it from the process list.
Status gitWithAuth(const std::string& dir, const std::string& username, const std::string& token,
                   const std::vector<std::string>& args);
std::string preferredGitUsername(const currentUser& user);

// The environment gitWithAuth gives git: ours, plus one more entry of git's
// GIT_CONFIG_COUNT/KEY/VALUE list after any the user already has.
std::vector<std::string> gitAuthEnvironment(const std::vector<std::string>& base, const std::string& header);
std::string basicAuthHeader(const std::string& username, const std::string& token);

}  // namespace quorvel
