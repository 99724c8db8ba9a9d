// Reply envelopes and every record decoded from their data: any bytes from the
// service must give a result or an error, never a crash.
#include "api/account_calls.h"
#include "api/client.h"
#include "capture/hook.h"
#include "fuzz_support.h"
#include "publishing/experience.h"
#include "records/repository.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  auto env = decodeEnvelope(asText(data, size));
  if (!env || !env->Data) return 0;
  const Json& d = *env->Data;
  currentUser user;
  (void)decodeCurrentUser(d, user);
  authSession session;
  (void)decodeAuthSession(d, session);
  createdAPIKey key;
  (void)decodeCreatedAPIKey(d, key);
  repository repo;
  if (decodeRepository(d, repo)) {
    const repository n = normalizeSOPRepository(repo);
    (void)n.gitName();
    (void)n.displayName();
    (void)defaultCloneDestination(n, "sop");
  }
  std::vector<repository> list;
  (void)decodeRepositoryList(d, list);
  documentUpdateExperienceResponse response;
  if (decodeExperienceResponse(d, response)) (void)formatDocumentUpdateExperienceResult(response);
  promptCaptureResult result;
  (void)decodePromptCaptureResult(d, result);
  return 0;
}
