/*
 * Carries the report about a commit into JSON, reads the service's reply back, and words the
 * result for the user. The reply comes in through decodeExperienceResponse, which hands its
 * fragment list to decodeFragments and each item there to decodeFragment. The filled struct then
 * goes to the formatter, which picks a single message from the counts of fragment statuses. Beside
 * that path, trimCLIText shortens long text, and trimCLITextSettled tells from a prefix alone
 * whether the rest could still change that shortened text.
 */
#include "publishing/experience.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.h"
#include "base/url.h"
#include "platform/terminal.h"

namespace quorvel {

Json toJson(const documentUpdateExperienceRequest& request) {
  Json changed = Json::array();
  for (const auto& path : request.ChangedFiles) changed.push_back(path);
  Json options = Json::object();
  options["dry_run"] = request.Options.DryRun;
  Json out = Json::object();
  out["message"] = request.Message;
  out["repository"] = request.Repository;
  out["commit_hash"] = request.CommitHash;
  out["changed_files"] = std::move(changed);
  out["diff"] = request.Diff;
  out["update_rule"] = request.UpdateRule;
  out["surface"] = request.Surface;
  out["target_model"] = request.TargetModel;
  out["options"] = std::move(options);
  return out;
}

Json toJson(const documentUpdateExperienceResponse& response) {
  Json fragments = Json::array();
  for (const auto& f : response.AppliedFragments) {
    Json item = Json::object();
    item["fragment_id"] = f.FragmentID;
    item["status"] = f.Status;
    // A member left out stands for the struct's default, so a confidence of exactly 0 can't be
    // told from none given.
    if (!f.Error.empty()) item["error"] = f.Error;
    if (!f.Summary.empty()) item["summary"] = f.Summary;
    if (f.Confidence != 0) item["confidence"] = f.Confidence;
    fragments.push_back(std::move(item));
  }
  Json out = Json::object();
  out["summary_id"] = response.SummaryID;
  out["reason"] = response.Reason;
  out["applied_fragments"] = std::move(fragments);
  out["model_status"] = response.ModelStatus;
  if (!response.AppliedModelName.empty()) out["applied_model_name"] = response.AppliedModelName;
  return out;
}

bool trimCLITextSettled(std::string_view prefix, int limit) {
  // Without a limit nothing is cut, so later text can still change the result however long the
  // prefix is.
  if (limit <= 0) return false;
  std::size_t at = 0;
  // Leading white space is trimmed away, so it does not count.
  while (at < prefix.size()) {
    std::size_t len;
    bool valid;
    const char32_t cp = decodeRune(prefix, at, len, valid);
    // An invalid sequence ends the skipping too. It may be the start of a space whose last bytes
    // are still to come, but true is returned only once an ASCII byte follows, and then it can't
    // be completed any more.
    if (!valid || !isUnicodeSpace(cp)) break;
    at += len;
  }
  // With limit 3, "  abcd" is settled: the count stops after c, and d follows. "  abc" is not,
  // since the text may end there uncut.
  for (int n = 0; n < limit && at < prefix.size(); ++n) {
    std::size_t len;
    bool valid;
    decodeRune(prefix, at, len, valid);
    at += len;
  }
  // A printable ASCII byte past the cut: it is a whole character that
  // trimming keeps, and it also closes any sequence that a later byte could
  // have completed, so every character before it reads the same as in the
  // whole text.
  for (std::size_t i = at; i < prefix.size(); ++i) {
    // Bytes from 0x80 up fail one of the two bounds whether char is signed (negative, so below the
    // space) or unsigned (above 0x7f).
    if (prefix[i] > ' ' && prefix[i] < 0x7f) return true;
  }
  return false;
}

namespace {

Status decodeFragment(const Json& v, experienceFragmentResult& out) {
  return decodeMembers(v, "experienceFragmentResult", {"fragment_id", "status", "error", "summary", "confidence"},
                       [&](int index, const Json& m) -> Status {
                         // The index is the key's place in the list above, so the list and the
                         // cases must keep the same order; the last key falls to default.
                         switch (index) {
                           case 0: return decodeString(m, out.FragmentID, "fragment_id");
                           case 1: return decodeString(m, out.Status, "status");
                           case 2: return decodeString(m, out.Error, "error");
                           case 3: return decodeString(m, out.Summary, "summary");
                           default: return decodeDouble(m, out.Confidence, "confidence");
                         }
                       });
}

Status decodeFragments(const Json& v, std::vector<experienceFragmentResult>& out) {
  // A null list counts as an empty one and is no error.
  if (v.is_null()) {
    out.clear();
    return {};
  }
  if (!v.is_array()) return fail(typeError(v, "[]experienceFragmentResult"));
  std::vector<experienceFragmentResult> items(v.size());
  Status first;
  for (std::size_t i = 0; i < v.size(); ++i) {
    // A bad item doesn't stop the loop: the rest are still decoded, and the first error is the one
    // reported. If items 1 and 3 of four are bad, out gets all four and the error is that of item
    // 1.
    if (auto s = decodeFragment(v[i], items[i]); !s && first) first = s;
  }
  out = std::move(items);
  return first;
}

}  // namespace

Status decodeExperienceResponse(const Json& v, documentUpdateExperienceResponse& out) {
  return decodeMembers(v, "documentUpdateExperienceResponse",
                       {"summary_id", "reason", "applied_fragments", "model_status", "applied_model_name"},
                       [&](int index, const Json& m) -> Status {
                         switch (index) {
                           case 0: return decodeString(m, out.SummaryID, "summary_id");
                           case 1: return decodeString(m, out.Reason, "reason");
                           case 2: return decodeFragments(m, out.AppliedFragments);
                           case 3: return decodeString(m, out.ModelStatus, "model_status");
                           default: return decodeString(m, out.AppliedModelName, "applied_model_name");
                         }
                       });
}

std::string trimCLIText(std::string_view text, int limit) {
  std::string trimmed = trim(text);
  if (limit <= 0) return trimmed;
  std::size_t cut = 0;
  for (int n = 0; n < limit && cut < trimmed.size(); ++n) {
    std::size_t len;
    bool valid;
    decodeRune(trimmed, cut, len, valid);
    cut += len;
  }
  // Text that fits comes back as it is, invalid bytes included; just the cut text below is
  // sanitized.
  if (cut >= trimmed.size()) return trimmed;
  // The cut can leave a space at the end, hence the second trim: "hello world" with limit 6 gives
  // "hello " and then "hello" before the mark. The mark itself is not counted in the limit.
  return sanitizeUtf8(trim(std::string_view(trimmed).substr(0, cut))) + "\n[truncated]";
}

std::string sanitizeRemoteURL(std::string_view url) {
  // Only the user information goes; git's user@host:path shorthand and other
  // text that is no URL stay as they are.
  return withoutUserinfo(url);
}

std::string formatDocumentUpdateExperienceResult(const documentUpdateExperienceResponse& response) {
  int saved = 0, withoutVector = 0, dryRun = 0, failed = 0;
  for (const auto& fragment : response.AppliedFragments) {
    const std::string& s = fragment.Status;
    if (s == "saved") {
      ++saved;
    } else if (s == "saved_without_vector") {
      // Counted in both, so withoutVector is a part of saved and not a number beside it. A status
      // not named in this chain is counted nowhere.
      ++saved;
      ++withoutVector;
    } else if (s == "dry_run") {
      ++dryRun;
    } else if (s == "skipped" || s == "error") {
      ++failed;
    }
  }
  // The order of these tests is the order of importance: once anything was saved, dry-run and
  // failed fragments go unmentioned.
  if (saved > 0 && withoutVector > 0) {
    return fmt::format("已同步 {} 条经验碎片到经验库，其中 {} 条未写入向量库\n", saved, withoutVector);
  }
  if (saved > 0) return fmt::format("已同步 {} 条经验碎片到经验库\n", saved);
  if (dryRun > 0) return fmt::format("经验碎片检查完成：{} 条可保存，当前为 dry run\n", dryRun);
  // Asked before the failure count, so a model that did not answer "ok" is what the user hears
  // about; its status stands in when the reason is blank.
  if (!response.ModelStatus.empty() && response.ModelStatus != "ok") {
    const std::string reason = trim(response.Reason);
    return "经验碎片检查未完成：" + (reason.empty() ? response.ModelStatus : reason) + "\n";
  }
  if (failed > 0) return fmt::format("经验碎片检查完成：{} 条保存失败或跳过\n", failed);
  if (!isBlank(response.Reason)) return "经验碎片检查完成：" + response.Reason + "\n";
  return "经验碎片检查完成：本次无可保存碎片\n";
}

void printDocumentUpdateExperienceResult(const documentUpdateExperienceResponse& response) {
  platform::writeStdout(formatDocumentUpdateExperienceResult(response));
}

}  // namespace quorvel
