#pragma once
// The service's JSON API: every reply is the envelope {code, msg, data}, with
// code 0 on success and the service's own error code (and a non-2xx status)
// otherwise.

#include <string>

#include "http_reply.h"
#include "repo_storage.h"
#include "sandbox.h"
#include "service_state.h"

namespace quorvel::sandbox {

class ApiService {
 public:
  ApiService(ServiceState& state, const RepoStorage& storage, bool echoOtpToStdout);
  HttpReply handle(const RecordedRequest& request);

 private:
  struct Call;
  struct Route;
  static const Route kRoutes[];

  HttpReply login(const Call& call);
  HttpReply sendOtp(const Call& call);
  HttpReply otpLogin(const Call& call);
  HttpReply me(const Call& call);
  HttpReply createApiKey(const Call& call);
  HttpReply createSopRepo(const Call& call);
  HttpReply updateSopRepo(const Call& call);
  HttpReply listSopRepos(const Call& call);
  HttpReply updateRule(const Call& call);
  HttpReply createRepo(const Call& call);
  HttpReply listRepos(const Call& call);
  HttpReply documentUpdate(const Call& call);
  HttpReply capturePrompt(const Call& call);
  HttpReply grantAccess(const Call& call);
  HttpReply listPrompts(const Call& call);
  HttpReply listExperiences(const Call& call);

  ServiceState& state_;
  const RepoStorage& storage_;
  bool echoOtpToStdout_;
};

}  // namespace quorvel::sandbox
