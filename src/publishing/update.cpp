// update: commit every change of a working copy, push it, and report the new
// commit to the service's experience extraction.
#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "api/account_calls.h"
#include "base/text.h"
#include "base/url.h"
#include "catalog/next_step.h"
#include "catalog/update_rule.h"
#include "cli/flags.h"
#include "cli/service_flags.h"
#include "config/config.h"
#include "git/runner.h"
#include "git/working_copy.h"
#include "platform/fs.h"
#include "platform/terminal.h"
#include "publishing/commands.h"
#include "publishing/commit_check.h"
#include "publishing/experience.h"
#include "publishing/report.h"
#include "records/repository.h"

namespace quorvel {

Status updateCmd(const std::vector<std::string>& args) {
  const cliConfig cfg = loadConfigQuiet();
  FlagSet flags("update");
  const ServiceFlags service = defineServiceFlags(flags, cfg);
  std::string* kindFlag = flags.stringFlag("kind", "sop", "repository kind: sop or repo");
  std::string* message = flags.stringFlag("message", kDefaultCommitMessage, "commit message");
  std::string* remote = flags.stringFlag("remote", "", "git remote name; auto-detects origin then quorvel");
  bool* skipFragments =
      flags.boolFlag("skip-fragments", false, "do not extract this update into the experience fragment library");
  bool* allowSecrets =
      flags.boolFlag("allow-secrets", false, "commit files even where they look like they hold secrets (reviewed)");
  const SplitArgs split = splitUpdateArgs(args);
  flags.parseOrExit(split.flags);

  if (auto kind = normalizeKind(*kindFlag); !kind) return fail(kind.error());
  const bool ownKey = keyFoundWithoutFlag(cfg, *service.apiKey);
  if (auto s = resolveAPIKey(cfg, *service.apiKey); !s) return s;
  const std::string target = split.positional.empty() ? "." : split.positional[0];
  if (split.positional.size() > 1) {
    return fail(fmt::format("unexpected arguments: {}",
                            join(std::vector<std::string>(split.positional.begin() + 1, split.positional.end()), " ")));
  }
  auto absPath = platform::absolutePath(target);
  if (!absPath) return fail(absPath.error());
  if (!platform::isDirectory(*absPath)) return fail(fmt::format("path is not a directory: {}", *absPath));
  auto root = gitRoot(*absPath);
  if (!root) {
    if (isGitMissing(root.error())) return fail(gitMissingError(root.error()));
    return fail(
        fmt::format("path is not inside a Git repository: {}; run quorvel update from a cloned document "
                    "repository or use quorvel publish first",
                    *absPath));
  }

  apiClient client = newAPIClient(*service.baseURL, *service.apiKey);
  auto user = fetchCurrentUser(client);
  if (!user) return fail(user.error());
  noteWhoseKey(client, cfg, flags.given(kAPIKeyFlag), &*user);
  if (auto wrote = ensureUpdateRuleDoc(&client, *root); !wrote) return fail(wrote.error());
  if (auto s = configureGitAuthor(*root, *user); !s) return s;
  if (auto s = checkBeforeCommit(*root, {*allowSecrets, *message, {}}); !s) return s;
  auto committed = commitAll(*root, *message);
  if (!committed) return fail(committed.error());
  auto chosen = chooseRemote(*root, *remote, client.baseURL, true);
  if (!chosen) return fail(chosen.error());
  const std::string* remoteName = &chosen->name;
  // A push that goes elsewhere carries none of our credentials, and the
  // service never receives its commit: there is nothing to report to it.
  if (!chosen->underServiceRoot) {
    platform::writeStderr(fmt::format(
        "quorvel: warning: git remote {} is outside the service root {}; it gets no credentials and the service no "
        "update report\n",
        *remoteName, withoutUserinfo(client.baseURL)));
  }

  if (!*committed && flags.given("message")) {
    platform::writeStderr("quorvel: 没有要提交的变更，--message 未使用\n");
  }

  // Every commit this push brings that the service has not heard of is
  // reported, oldest first: the user's own commits after a refused push or
  // an interrupted run included. The reports are built before the push and
  // sent only once it has succeeded.
  const bool reporting = !*skipFragments && chosen->underServiceRoot;
  ReportPlan plan;
  if (auto planned = planReports(*root, *remoteName)) {
    plan = std::move(*planned);
  } else if (reporting) {
    platform::writeStderr(fmt::format("quorvel: 经验碎片准备失败：{}\n", planned.error().message()));
  }
  std::string madeNow;
  if (*committed) {
    if (auto head = gitOutput(*root, {"rev-parse", "HEAD"})) madeNow = trim(*head);
  }
  struct Pending {
    std::string hash;
    std::optional<documentUpdateExperienceRequest> request;  // none: nothing of its own to describe
  };
  std::vector<Pending> reports;
  if (reporting && !plan.commits.empty()) {
    if (auto s = markUnreported(*root, plan.commits); !s) {
      platform::writeStderr(fmt::format("quorvel: 经验碎片准备失败：{}\n", s.error().message()));
    }
    if (plan.leftOut > 0) {
      platform::writeStderr(
          fmt::format("quorvel: 另有 {} 个更早的提交不报告（一次最多报告 {} 个）\n", plan.leftOut, kMostReportsPerRun));
    }
    for (const std::string& hash : plan.commits) {
      // The commit made now carries the message as given (a blank one
      // stays blank in the report); an earlier one, its own.
      std::string text = *message;
      if (hash != madeNow) {
        auto own = gitOutput(*root, {"log", "-1", "--format=%B", hash});
        text = own ? *own : std::string();
      }
      auto built = buildCommitReport(*root, *remoteName, hash, text, chosen->url);
      if (!built) {
        platform::writeStderr(fmt::format("quorvel: 经验碎片准备失败：{}\n", built.error().message()));
        continue;
      }
      reports.push_back({hash, std::move(*built)});
    }
  }
  // The branch the current one tracks on that remote (what publish and
  // clone set up) is where the team reads; a branch of the same name only
  // when it tracks none there.
  auto tracking = branchTracking(*root);
  if (!tracking) return fail(tracking.error());
  std::string refspec = "HEAD";
  std::string pushedBranch = tracking->branch;
  if (tracking->remote == *remoteName && tracking->remoteBranch != tracking->branch) {
    refspec = "HEAD:" + tracking->remoteBranch;
    pushedBranch = tracking->remoteBranch;
  } else if (tracking->remote != *remoteName && !tracking->branch.empty()) {
    const std::string followed = followedRemoteBranch(*root, *remoteName);
    if (tracking->branch != followed && !knowsRemoteBranch(*root, *remoteName, tracking->branch)) {
      platform::writeStderr(fmt::format(
          "quorvel: warning: this push makes a new branch {} on remote {}, which clone and pull do not read (they "
          "follow {}); to update that one instead: git branch --set-upstream-to={}/{}\n",
          tracking->branch, *remoteName, followed, *remoteName, followed));
    }
  }
  std::string pushed;
  const GitCredentials credentials{client.baseURL, preferredGitUsername(*user), *service.apiKey, ownKey};
  if (auto s = gitWithAuth(*root, credentials, {"push", *remoteName, refspec}, &pushed); !s)
    return fail(withNextStep(s.error(), pushed, *remoteName, pushedBranch));
  // plan.unpushed counts the commit made now, when there is one.
  const std::size_t earlier = plan.unpushed - (*committed && plan.unpushed > 0 ? 1 : 0);
  if (*committed) {
    platform::writeStdout(earlier > 0
                              ? fmt::format("已提交并推送到远端 {}，连同之前的 {} 个提交\n", *remoteName, earlier)
                              : fmt::format("已提交并推送到远端 {}\n", *remoteName));
  } else {
    platform::writeStdout(earlier > 0
                              ? fmt::format("本地没有新变更，已推送之前的 {} 个提交到远端 {}\n", earlier, *remoteName)
                              : fmt::format("本地没有新变更，已推送当前分支到远端 {}\n", *remoteName));
  }
  if (!reporting) {
    // Skipped on purpose: what an earlier run left for the service is
    // settled with this push too. A push elsewhere settles nothing.
    if (*skipFragments) {
      if (auto held = unreportedCommits(*root)) {
        for (const std::string& hash : *held) (void)markReported(*root, hash);
      }
    }
    return {};
  }
  // One line per commit; with more than one, each names its commit.
  const std::size_t described =
      static_cast<std::size_t>(std::ranges::count_if(reports, [](const Pending& p) { return p.request.has_value(); }));
  for (const Pending& pending : reports) {
    if (!pending.request) {
      (void)markReported(*root, pending.hash);
      continue;
    }
    const std::string which = described > 1 ? fmt::format("提交 {} ", pending.hash.substr(0, 7)) : std::string();
    auto verdict = captureDocumentUpdateExperience(client, *pending.request);
    if (!verdict) {
      platform::writeStderr(fmt::format("quorvel: {}经验碎片同步失败：{}\n", which, verdict.error().message()));
      // Sent again by the next update, unless the service refused it for good.
      if (refusedForGood(verdict.error())) (void)markReported(*root, pending.hash);
      continue;
    }
    (void)markReported(*root, pending.hash);
    const std::string line = formatDocumentUpdateExperienceResult(*verdict);
    platform::writeStdout(described > 1 ? fmt::format("提交 {}：{}", pending.hash.substr(0, 7), line) : line);
  }
  return {};
}

}  // namespace quorvel
