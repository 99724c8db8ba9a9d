#include "publishing/report.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "base/text.h"
#include "catalog/update_rule.h"
#include "git/runner.h"
#include "platform/fs.h"

namespace quorvel {

namespace {

constexpr int kDiffLimit = 24000;

}  // namespace

Result<std::vector<std::string>> commitChangedFiles(const std::string& root, const std::string& hash) {
  auto out = gitOutput(root, {"show", "--format=", "--name-only", "-z", hash});
  if (!out) return fail(out.error());
  std::vector<std::string> files;
  std::unordered_set<std::string> seen;  // a commit of thousands of files is searched often
  for (const auto& piece : split(*out, '\0')) {
    std::string name = trim(piece);
    if (name.empty() || !seen.insert(name).second) continue;
    files.push_back(std::move(name));
  }
  return files;
}

std::string repositoryLabel(const std::string& root, const std::string& remoteName,
                            const std::optional<std::string>& remoteURL) {
  const std::string base = platform::baseName(root);
  const std::string name = trim(remoteName);
  if (name.empty()) return base;
  Result<std::string> url = remoteURL ? Result<std::string>(*remoteURL) : gitOutput(root, {"remote", "get-url", name});
  if (!url) return base;
  const std::string trimmed = trim(*url);
  if (trimmed.empty()) return base;
  return fmt::format("{} ({})", base, sanitizeRemoteURL(trimmed));
}

Result<documentUpdateExperienceRequest> buildDocumentUpdateExperienceRequest(
    const std::string& root, const std::string& remoteName, const std::string& message,
    const std::optional<std::string>& remoteURL) {
  auto head = gitOutput(root, {"rev-parse", "HEAD"});
  if (!head) return fail(head.error());
  const std::string hash = trim(*head);
  if (hash.empty()) return fail("current commit hash is empty");
  auto files = commitChangedFiles(root, hash);
  if (!files) return fail(files.error());
  // Only the start of the patch is kept: git is stopped once that is complete,
  // so a commit of thousands of files costs no more than one of ten.
  auto patch = gitOutputUntil(
      root, {"show", "--format=", "--no-ext-diff", "--find-renames", "--find-copies", "--unified=80", hash},
      [](std::string_view soFar) { return trimCLITextSettled(soFar, kDiffLimit); });
  if (!patch) return fail(patch.error());
  auto rule = platform::readFile(platform::joinPath(root, kUpdateRuleFileName));

  documentUpdateExperienceRequest request;
  request.Message = trim(message);
  request.Repository = repositoryLabel(root, remoteName, remoteURL);
  request.CommitHash = hash;
  request.ChangedFiles = std::move(*files);
  request.Diff = trimCLIText(*patch, kDiffLimit);
  request.UpdateRule = rule ? trimCLIText(*rule, 6000) : std::string();
  request.Surface = "cli";
  request.TargetModel = "quorvel-cli";
  request.Options.DryRun = false;
  return request;
}

Result<documentUpdateExperienceResponse> captureDocumentUpdateExperience(
    apiClient& client, const documentUpdateExperienceRequest& request) {
  documentUpdateExperienceResponse response;
  auto s = client.post("/api/experience/document-update", toJson(request),
                       [&](const Json& data) { return decodeExperienceResponse(data, response); });
  if (!s) return fail(s.error());
  return response;
}

}  // namespace quorvel
