#pragma once
// Git's smart HTTP protocol for the repositories of the catalogue:
// /sop/<gitName>.git/... and /<ownerId>/<name>.git/..., behind HTTP Basic
// authentication whose password is an API key. The protocol itself is served
// by git http-backend, run as a CGI program once per request.

#include <string>
#include <string_view>

#include "http_reply.h"
#include "repo_storage.h"
#include "sandbox.h"
#include "service_state.h"

namespace quorvel::sandbox {

class GitGateway {
 public:
  GitGateway(const ServiceState& state, const RepoStorage& storage, std::string backendProgram);

  static bool isGitPath(std::string_view path);
  HttpReply serve(const RecordedRequest& request, const std::string& remoteAddr) const;

 private:
  const ServiceState& state_;
  const RepoStorage& storage_;
  std::string backendProgram_;
};

// The program's location as `git --exec-path` reports it; empty when git
// cannot be run.
std::string findGitHttpBackend();

// Splits a CGI program's output into status, headers and body; nullopt when
// the headers never end.
std::optional<HttpReply> parseCgiOutput(std::string_view output);

}  // namespace quorvel::sandbox
