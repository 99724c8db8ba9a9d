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
// The report of one commit (a full hash). A merge is described by what it
// changed of its own, the files where it differs from every parent (a
// conflict resolution), each against its first parent; a merge with nothing
// of its own brought only commits that are reported by themselves, and gives
// no report (an empty answer).
Result<std::optional<documentUpdateExperienceRequest>> buildCommitReport(
    const std::string& root, const std::string& remoteName, const std::string& hash, const std::string& message,
    const std::optional<std::string>& remoteURL = std::nullopt);

// Which pushed commits the service has heard of is kept in the working
// copy's own git data, never in the library: a ref per commit not reported
// yet, written before the push, removed once the service has the report. An
// interrupted or refused run leaves them for the next.
inline constexpr const char* kUnreportedRefs = "refs/quorvel/unreported/";
// The most commits one run reports; older ones are named in a warning.
inline constexpr std::size_t kMostReportsPerRun = 100;

struct ReportPlan {
  // Oldest first: what HEAD holds that no remote's branches (as last
  // fetched) hold, and what an earlier run left unreported.
  std::vector<std::string> commits;
  // How many commits the pushed remote's branches lack: what this push sends.
  std::size_t unpushed = 0;
  // Left out past kMostReportsPerRun (the oldest).
  std::size_t leftOut = 0;
};
Result<ReportPlan> planReports(const std::string& root, const std::string& remoteName);
Status markUnreported(const std::string& root, const std::vector<std::string>& commits);
Status markReported(const std::string& root, const std::string& commit);
// Commits an earlier run left unreported that HEAD holds.
Result<std::vector<std::string>> unreportedCommits(const std::string& root);

Result<std::vector<std::string>> commitChangedFiles(const std::string& root, const std::string& hash);
std::string repositoryLabel(const std::string& root, const std::string& remoteName,
                            const std::optional<std::string>& remoteURL = std::nullopt);
Result<documentUpdateExperienceResponse> captureDocumentUpdateExperience(
    apiClient& client, const documentUpdateExperienceRequest& request);

}  // namespace quorvel
