#pragma once
// The update report built from a working copy, and the call that sends it.

#include <optional>
#include <string>
#include <vector>

#include "api/client.h"
#include "publishing/experience.h"

namespace quorvel {

// `remoteURL`: what `git remote get-url` printed for the remote, when the
// caller has it already.
Result<documentUpdateExperienceRequest> buildDocumentUpdateExperienceRequest(
    const std::string& root, const std::string& remoteName, const std::string& message,
    const std::optional<std::string>& remoteURL = std::nullopt);
Result<std::vector<std::string>> commitChangedFiles(const std::string& root, const std::string& hash);
std::string repositoryLabel(const std::string& root, const std::string& remoteName,
                            const std::optional<std::string>& remoteURL = std::nullopt);
Result<documentUpdateExperienceResponse> captureDocumentUpdateExperience(
    apiClient& client, const documentUpdateExperienceRequest& request);

}  // namespace quorvel
