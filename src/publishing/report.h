#pragma once
// The update report built from a working copy, and the call that sends it.

#include <string>
#include <vector>

#include "api/client.h"
#include "publishing/experience.h"

namespace quorvel {

Result<documentUpdateExperienceRequest> buildDocumentUpdateExperienceRequest(const std::string& root,
                                                                             const std::string& remoteName,
                                                                             const std::string& message);
Result<std::vector<std::string>> commitChangedFiles(const std::string& root, const std::string& hash);
std::string repositoryLabel(const std::string& root, const std::string& remoteName);
Result<documentUpdateExperienceResponse> captureDocumentUpdateExperience(apiClient& client,
                                                                        const documentUpdateExperienceRequest& request);

}  // namespace quorvel
