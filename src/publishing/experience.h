#pragma once
// The report that `update` sends about a new commit, the service's verdict,
// and the text rules used to build and show them.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace quorvel {

struct documentUpdateExperienceOptions {
  bool DryRun = false;  // dry_run
};

struct documentUpdateExperienceRequest {
  std::string Message;                      // message
  std::string Repository;                   // repository
  std::string CommitHash;                   // commit_hash
  std::vector<std::string> ChangedFiles;    // changed_files
  std::string Diff;                         // diff
  std::string UpdateRule;                   // update_rule
  std::string Surface = "cli";              // surface
  std::string TargetModel = "quorvel-cli";  // target_model
  documentUpdateExperienceOptions Options;  // options
};

struct experienceFragmentResult {
  std::string FragmentID;  // fragment_id
  std::string Status;      // status
  std::string Error;       // error, left out when empty
  std::string Summary;     // summary, left out when empty
  double Confidence = 0;   // confidence, left out when zero
};

struct documentUpdateExperienceResponse {
  std::string SummaryID;                                   // summary_id
  std::string Reason;                                      // reason
  std::vector<experienceFragmentResult> AppliedFragments;  // applied_fragments
  std::string ModelStatus;                                 // model_status
  std::string AppliedModelName;                            // applied_model_name, left out when empty
};

// Every key always present, in member order; changed_files always an array.
Json toJson(const documentUpdateExperienceRequest& request);
// The reply as the service writes it, members marked above left out when
// empty (for the sandbox's side of the call).
Json toJson(const documentUpdateExperienceResponse& response);

Status decodeExperienceResponse(const Json& v, documentUpdateExperienceResponse& out);

// The trimmed text; when it has more than `limit` code points (limit > 0),
// its first `limit` code points, trimmed again, with invalid bytes made
// U+FFFD, followed by "\n[truncated]".
std::string trimCLIText(std::string_view text, int limit);
// True when no text that may follow `prefix` can change trimCLIText of the
// whole: the kept characters are all there, and a character that trimming
// keeps follows them, so the result is cut and marked.
bool trimCLITextSettled(std::string_view prefix, int limit);

// The URL without its user information (user name, password and the '@');
// text that is not a URL, such as git's user@host:path form, or a URL without
// user information comes back unchanged. The rest is kept byte for byte.
std::string sanitizeRemoteURL(std::string_view url);

// The one line, line end included, that tells the user what the service did
// with the report.
std::string formatDocumentUpdateExperienceResult(const documentUpdateExperienceResponse& response);
void printDocumentUpdateExperienceResult(const documentUpdateExperienceResponse& response);

}  // namespace quorvel
