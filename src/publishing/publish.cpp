// publish: a local folder becomes a document library (or a plain repository)
// on the service, committed and pushed.
#include <fmt/format.h>

#include <chrono>

#include "api/account_calls.h"
#include "api/repository_calls.h"
#include "base/text.h"
#include "catalog/update_rule.h"
#include "cli/flags.h"
#include "cli/input.h"
#include "cli/service_flags.h"
#include "config/config.h"
#include "git/runner.h"
#include "git/working_copy.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/terminal.h"
#include "publishing/commands.h"
#include "records/repository.h"

namespace quorvel {

namespace {

constexpr std::int64_t kAlreadyExists = 40902;

bool alreadyExists(const Error& e) { return e.api() && e.api()->code == kAlreadyExists; }

}  // namespace

Status publishCmd(const std::vector<std::string>& args) {
  const cliConfig cfg = loadConfigQuiet();
  FlagSet flags("publish");
  const ServiceFlags service = defineServiceFlags(flags, cfg);
  std::string* kindFlag = flags.stringFlag("kind", "sop", "repository kind: sop or repo");
  std::string* nameFlag = flags.stringFlag("name", "", "document display name for SOP, repository name for repo");
  std::string* gitNameFlag = flags.stringFlag("git-name", "", "internal SOP git repository name");
  std::string* codeFlag = flags.stringFlag("code", "", "SOP document code; generated when omitted");
  std::string* description = flags.stringFlag("description", "", "document or repository description");
  std::string* tags = flags.stringFlag("tags", "experience-docs,skills", "comma separated repository tags");
  std::string* message = flags.stringFlag("message", kDefaultCommitMessage, "commit message");
  std::string* remote = flags.stringFlag("remote", kDefaultRemoteName, "git remote name");
  bool* isPrivate = flags.boolFlag("private", true, "create private repository");
  bool* skipUpdateRule = flags.boolFlag("skip-update-rule", false, "do not create default UPDATE-RULE.md file");
  flags.parseOrExit(args);

  auto kind = normalizeKind(*kindFlag);
  if (!kind) return fail(kind.error());
  if (auto s = resolveAPIKey(cfg, *service.apiKey); !s) return s;
  const std::string target = flags.args().empty() ? "." : flags.args()[0];
  auto absPath = platform::absolutePath(target);
  if (!absPath) return fail(absPath.error());
  if (!platform::isDirectory(*absPath)) return fail(fmt::format("path is not a directory: {}", *absPath));

  std::string rawName = trim(*nameFlag);
  if (rawName.empty()) rawName = trim(platform::baseName(*absPath));
  std::string repoName;
  if (*kind == "sop") repoName = trim(*gitNameFlag);
  if (repoName.empty()) repoName = sanitizeRepoName(rawName);
  if (*kind == "sop" && repoName.empty()) {
    repoName = "sop-" + platform::fourteenDigits(std::chrono::system_clock::now());
  }
  if (repoName.empty()) return fail("repository name is empty after sanitization");

  apiClient client = newAPIClient(*service.baseURL, *service.apiKey);
  auto user = fetchCurrentUser(client);
  if (!user) return fail(user.error());
  const std::string displayName = rawName.empty() ? repoName : rawName;

  if (!*skipUpdateRule) {
    if (auto wrote = ensureUpdateRuleDoc(&client, *absPath); !wrote) return fail(wrote.error());
  }
  if (auto s = ensureGitRepository(*absPath); !s) return s;
  if (auto s = configureGitAuthor(*absPath, *user); !s) return s;
  auto committed = commitAll(*absPath, *message);
  if (!committed) return fail(committed.error());

  std::string remoteURL;
  std::string cloneObject;
  if (*kind == "sop") {
    auto created = createSOPRepository(client, repoName, displayName, *description, *codeFlag);
    if (!created) {
      if (!alreadyExists(created.error())) return fail(created.error());
      created = findSOPRepositoryByGitName(client, repoName);
      if (!created)
        return fail(fmt::format("document repository already exists but could not resolve its code: {}", repoName));
    }
    remoteURL = sopGitURL(client, repoName);
    cloneObject = isBlank(created->Code) ? deriveSOPCode(repoName) : created->Code;
  } else {
    std::string ownerID = user->ID;
    if (auto s = createRepository(client, repoName, *description, *isPrivate, splitCSV(*tags)); !s) {
      if (!alreadyExists(s.error())) return s;
      auto existing = findRepository(client, repoName);
      if (!existing) return fail(fmt::format("repository already exists but is not accessible: {}", repoName));
      if (!existing->Owner.empty()) ownerID = existing->Owner;
    }
    remoteURL = gitURL(client, ownerID, repoName);
    cloneObject = repoName;
  }

  const std::string remoteName = isBlank(*remote) ? std::string(kDefaultRemoteName) : *remote;
  if (auto s = upsertRemote(*absPath, remoteName, remoteURL); !s) return s;
  if (auto s = gitWithAuth(*absPath, client.baseURL, preferredGitUsername(*user), *service.apiKey,
                           {"push", "-u", remoteName, "HEAD:master"});
      !s) {
    return s;
  }
  platform::writeStdout(*committed ? fmt::format("已创建提交并推送到 {}\n", remoteURL)
                                   : fmt::format("本地没有新变更，已确认远端 {} 可用\n", remoteURL));
  platform::writeStdout(fmt::format("团队成员可运行：quorvel clone {}\n", cloneObject));
  return {};
}

}  // namespace quorvel
