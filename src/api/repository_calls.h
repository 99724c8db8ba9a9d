#pragma once
// The repository calls of the service client, and the Git URLs it serves.

#include <optional>
#include <string>
#include <vector>

#include "api/client.h"
#include "records/repository.h"

namespace quorvel {

Status createRepository(apiClient& client, const std::string& name, const std::string& description, bool isPrivate,
                        const std::vector<std::string>& tags);
Result<repository> createSOPRepository(apiClient& client, const std::string& gitName, const std::string& displayName,
                                       const std::string& description, const std::string& code);
Result<repository> updateSOPRepositoryMetadata(apiClient& client, const std::string& gitName,
                                               const std::optional<std::string>& displayName,
                                               const std::optional<std::string>& description);
Result<std::vector<repository>> listRepositories(apiClient& client);
Result<std::vector<repository>> listSOPRepositories(apiClient& client);
Result<repository> findRepository(apiClient& client, const std::string& name);
// By code first (normalised, ignoring case), then by Git name or display name.
Result<repository> findSOPRepository(apiClient& client, const std::string& code);
// Every library `selector` names (see matchSOPRepositories), never none: no
// match is findSOPRepository's error. `listed`, when given, receives the
// whole catalogue as listed.
Result<std::vector<repository>> findSOPRepositories(apiClient& client, const std::string& selector,
                                                    std::vector<repository>* listed = nullptr);
Result<repository> findSOPRepositoryByGitName(apiClient& client, const std::string& gitName);

std::string gitURL(const apiClient& client, const std::string& ownerID, const std::string& repoName);
std::string sopGitURL(const apiClient& client, const std::string& repoName);

}  // namespace quorvel
