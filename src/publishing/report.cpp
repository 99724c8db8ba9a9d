#include "publishing/report.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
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

namespace {

// Only the start of a patch is kept: git is stopped once that is complete,
// so a commit of thousands of files costs no more than one of ten.
bool enoughPatch(std::string_view soFar) { return trimCLITextSettled(soFar, kDiffLimit); }

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  for (const auto& piece : split(text, '\n')) {
    std::string line = trim(piece);
    if (!line.empty()) out.push_back(std::move(line));
  }
  return out;
}

// A commit's parents, first parent first.
Result<std::vector<std::string>> parentsOf(const std::string& root, const std::string& hash) {
  auto out = gitOutput(root, {"rev-list", "--parents", "-n", "1", hash});
  if (!out) return fail(out.error());
  auto words = split(trim(*out), ' ');
  std::vector<std::string> parents;
  for (std::size_t i = 1; i < words.size(); ++i)
    if (!words[i].empty()) parents.push_back(words[i]);
  return parents;
}

// The files a merge result holds in a form no parent had: what the merge
// itself changed (a conflict's resolution). git lists them in its combined
// diff.
Result<std::vector<std::string>> mergeOwnFiles(const std::string& root, const std::string& hash) {
  auto out = gitOutput(root, {"diff-tree", "--no-commit-id", "--cc", "--name-only", "-z", hash});
  if (!out) return fail(out.error());
  std::vector<std::string> files;
  std::unordered_set<std::string> seen;
  for (const auto& piece : split(*out, '\0')) {
    if (!piece.empty() && seen.insert(piece).second) files.push_back(piece);
  }
  return files;
}

Status updateRefs(const std::string& root, const std::vector<std::string>& args) { return runGit(root, args); }

}  // namespace

Result<documentUpdateExperienceRequest> buildDocumentUpdateExperienceRequest(
    const std::string& root, const std::string& remoteName, const std::string& message,
    const std::optional<std::string>& remoteURL) {
  auto head = gitOutput(root, {"rev-parse", "HEAD"});
  if (!head) return fail(head.error());
  const std::string hash = trim(*head);
  if (hash.empty()) return fail("current commit hash is empty");
  auto report = buildCommitReport(root, remoteName, hash, message, remoteURL);
  if (!report) return fail(report.error());
  if (!*report) return fail(fmt::format("commit {} is a merge with no change of its own", hash));
  return std::move(**report);
}

Result<std::optional<documentUpdateExperienceRequest>> buildCommitReport(const std::string& root,
                                                                         const std::string& remoteName,
                                                                         const std::string& hash,
                                                                         const std::string& message,
                                                                         const std::optional<std::string>& remoteURL) {
  auto parents = parentsOf(root, hash);
  if (!parents) return fail(parents.error());
  std::vector<std::string> files;
  Result<std::string> patch;
  const std::vector<std::string> diffFlags{"--no-ext-diff", "--find-renames", "--find-copies", "--unified=80"};
  if (parents->size() > 1) {
    auto own = mergeOwnFiles(root, hash);
    if (!own) return fail(own.error());
    if (own->empty()) return std::optional<documentUpdateExperienceRequest>();
    // A resolution touches a handful of files; past a few hundred the patch
    // is cut long before their names would all be needed.
    if (own->size() > 200) own->resize(200);
    std::vector<std::string> args{"--literal-pathspecs", "diff"};
    args.insert(args.end(), diffFlags.begin(), diffFlags.end());
    args.insert(args.end(), {parents->front(), hash, "--"});
    args.insert(args.end(), own->begin(), own->end());
    files = std::move(*own);
    patch = gitOutputUntil(root, args, enoughPatch);
  } else {
    auto changed = commitChangedFiles(root, hash);
    if (!changed) return fail(changed.error());
    files = std::move(*changed);
    std::vector<std::string> args{"show", "--format="};
    args.insert(args.end(), diffFlags.begin(), diffFlags.end());
    args.push_back(hash);
    patch = gitOutputUntil(root, args, enoughPatch);
  }
  if (!patch) return fail(patch.error());
  auto rule = platform::readFile(platform::joinPath(root, kUpdateRuleFileName));

  documentUpdateExperienceRequest request;
  request.Message = trim(message);
  request.Repository = repositoryLabel(root, remoteName, remoteURL);
  request.CommitHash = hash;
  request.ChangedFiles = std::move(files);
  request.Diff = trimCLIText(*patch, kDiffLimit);
  request.UpdateRule = rule ? trimCLIText(*rule, 6000) : std::string();
  return std::optional<documentUpdateExperienceRequest>(std::move(request));
}

Result<std::vector<std::string>> unreportedCommits(const std::string& root) {
  auto all = gitOutput(root, {"for-each-ref", "--format=%(objectname)", std::string(kUnreportedRefs)});
  if (!all) return fail(all.error());
  std::vector<std::string> held;
  for (const std::string& hash : lines(*all)) {
    // Only what HEAD holds is pushed now; the rest waits for its branch.
    if (runGit(root, {"merge-base", "--is-ancestor", hash, "HEAD"})) held.push_back(hash);
  }
  return held;
}

Result<ReportPlan> planReports(const std::string& root, const std::string& remoteName) {
  ReportPlan plan;
  // What any remote holds came from a teammate or was reported when it was
  // pushed; a remote added but never fetched says nothing of what it holds.
  auto fresh = gitOutput(root, {"rev-list", "--reverse", "--topo-order", "HEAD", "--not", "--remotes"});
  if (!fresh) return fail(fresh.error());
  std::vector<std::string> newer = lines(*fresh);
  plan.unpushed = newer.size();
  auto known = gitOutput(root, {"for-each-ref", "--count=1", "--format=x", "refs/remotes/" + remoteName + "/"});
  if (known && !trim(*known).empty()) {
    auto count = gitOutput(root, {"rev-list", "--count", "HEAD", "--not", "--remotes=" + remoteName});
    if (!count) return fail(count.error());
    plan.unpushed = static_cast<std::size_t>(std::strtoull(trim(*count).c_str(), nullptr, 10));
  }
  auto earlier = unreportedCommits(root);
  if (!earlier) return fail(earlier.error());
  // Those left by an interrupted run that the remote already holds came
  // before everything the remote lacks; among themselves, by commit time.
  std::unordered_set<std::string> inNewer(newer.begin(), newer.end());
  std::vector<std::string> older;
  for (const auto& hash : *earlier)
    if (!inNewer.contains(hash)) older.push_back(hash);
  if (older.size() > 1) {
    // In the order HEAD's history has them (commit times tie within a
    // second), walking no further back than their common ancestor.
    std::vector<std::string> args{"merge-base", "--octopus"};
    args.insert(args.end(), older.begin(), older.end());
    auto base = gitOutput(root, args);
    if (!base) return fail(base.error());
    auto walked = gitOutput(root, {"rev-list", "--reverse", "--topo-order", "HEAD", "--not", trim(*base) + "^@"});
    if (!walked) return fail(walked.error());
    const std::unordered_set<std::string> wanted(older.begin(), older.end());
    older.clear();
    for (std::string& hash : lines(*walked))
      if (wanted.contains(hash)) older.push_back(std::move(hash));
  }
  plan.commits = std::move(older);
  plan.commits.insert(plan.commits.end(), newer.begin(), newer.end());
  if (plan.commits.size() > kMostReportsPerRun) {
    plan.leftOut = plan.commits.size() - kMostReportsPerRun;
    plan.commits.erase(plan.commits.begin(), plan.commits.begin() + static_cast<std::ptrdiff_t>(plan.leftOut));
  }
  return plan;
}

Status markUnreported(const std::string& root, const std::vector<std::string>& commits) {
  for (const auto& hash : commits) {
    if (auto s = updateRefs(root, {"update-ref", std::string(kUnreportedRefs) + hash, hash}); !s) return s;
  }
  return {};
}

Status markReported(const std::string& root, const std::string& commit) {
  return updateRefs(root, {"update-ref", "-d", std::string(kUnreportedRefs) + commit});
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
