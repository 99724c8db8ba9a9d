// The catalogue commands: list, clone, pull and rename.
#include "catalog/commands.h"

#include <fmt/format.h>

#include "api/account_calls.h"
#include "api/repository_calls.h"
#include "base/quote.h"
#include "base/text.h"
#include "base/url.h"
#include "catalog/library_names.h"
#include "catalog/listing.h"
#include "catalog/next_step.h"
#include "catalog/update_rule.h"
#include "cli/flags.h"
#include "cli/json_output.h"
#include "cli/service_flags.h"
#include "config/config.h"
#include "git/runner.h"
#include "git/working_copy.h"
#include "platform/fs.h"
#include "platform/terminal.h"
#include "records/repository.h"

namespace quorvel {

namespace {

// Where list and clone stand once their common opening is done.
struct CatalogSession {
  std::string kind;    // normalised
  std::string apiKey;  // as resolved, for git's credentials
  bool keyFoundWithoutFlag;
  apiClient client;
  currentUser user;  // only when asked for
};

// list and clone open alike: the configuration, the service flags and --kind
// beside the command's own flags (already on `flags`), the arguments parsed,
// the kind checked, a key required, the client made and, when `withUser`,
// the current user fetched.
Result<CatalogSession> openCatalogCommand(FlagSet& flags, const std::vector<std::string>& args, bool withUser) {
  const cliConfig cfg = loadConfigQuiet();
  const ServiceFlags service = defineServiceFlags(flags, cfg);
  std::string* kindFlag = flags.stringFlag("kind", "sop", "repository kind: sop or repo");
  flags.parseInterspersedOrExit(args);
  auto kind = normalizeKind(*kindFlag);
  if (!kind) return fail(kind.error());
  const bool ownKey = keyFoundWithoutFlag(cfg, *service.apiKey);
  if (auto s = resolveAPIKey(cfg, *service.apiKey); !s) return fail(s.error());
  CatalogSession session{*kind, *service.apiKey, ownKey, newAPIClient(*service.baseURL, *service.apiKey), {}};
  if (withUser) {
    auto user = fetchCurrentUser(session.client);
    if (!user) return fail(user.error());
    session.user = std::move(*user);
  }
  noteWhoseKey(session.client, cfg, flags.given(kAPIKeyFlag), withUser ? &session.user : nullptr);
  return session;
}

Result<std::vector<repository>> listKind(apiClient& client, const std::string& kind) {
  return kind == "sop" ? listSOPRepositories(client) : listRepositories(client);
}

std::string formatKind(const std::vector<repository>& repos, const std::string& kind) {
  // On a screen, columns line up only when wide characters count double.
  const CellWidth rule = platform::stdoutIsTerminal() ? CellWidth::displayColumns : CellWidth::codePoints;
  return kind == "sop" ? formatSOPRepositories(repos, rule) : formatRepositories(repos, rule);
}

// A folder name that came from the service must neither become a git option
// nor lead outside the current folder.
Result<std::string> safeCloneDestination(const repository& entry, const std::string& kind) {
  const std::string proposed = defaultCloneDestination(entry, kind);
  std::string safe = safeLocalDirName(proposed);
  if (safe.empty()) safe = sanitizeRepoName(proposed);
  if (safe.empty()) {
    return fail(fmt::format("cannot derive a safe folder name from {}; pass a destination", quote(proposed)));
  }
  return safe;
}

}  // namespace

Result<repository> selectRepository(const std::vector<repository>& repos, const std::string& kind) {
  if (repos.empty()) return fail("no accessible repositories");
  platform::writeStdout(formatKind(repos, kind));
  platform::writeStdout("选择要 clone 的序号: ");
  auto line = platform::readStdinLine(false);
  if (!line) return fail(line.error());
  const auto choice = parseSelection(line->text);
  if (!choice || *choice < 1 || *choice > static_cast<long long>(repos.size())) return fail("invalid selection");
  return repos[static_cast<std::size_t>(*choice - 1)];
}

// The members --json documents for each entry of a kind.
Json entryJson(const repository& r, const std::string& kind) {
  if (kind == "sop") {
    return {
        {"code", r.Code}, {"git_name", r.gitName()}, {"display_name", r.displayName()}, {"description", r.Description}};
  }
  Json tags = Json::array();
  for (const auto& t : r.Tags) tags.push_back(t);
  return {
      {"name", r.Name},       {"owner", r.Owner}, {"owner_name", r.OwnerName},        {"description", r.Description},
      {"private", r.Private}, {"tags", tags},     {"default_branch", r.DefaultBranch}};
}

Status listCmd(const std::vector<std::string>& args) {
  FlagSet flags("list");
  bool* json = flags.boolFlag("json", false, "print one JSON document: kind, repositories");
  auto session = openCatalogCommand(flags, args, false);
  if (!session) return fail(session.error());
  auto repos = listKind(session->client, session->kind);
  if (!repos) return fail(repos.error());
  if (*json) {
    Json entries = Json::array();
    for (const auto& r : *repos) entries.push_back(entryJson(r, session->kind));
    printJsonDocument({{"kind", session->kind}, {"repositories", std::move(entries)}});
    return {};
  }
  std::string table = formatKind(*repos, session->kind);
  // On a screen a long description is cut rather than wrapped mid-word;
  // through a pipe the bytes stay as they are.
  if (const int columns = platform::stdoutIsTerminal() ? platform::stdoutColumns() : 0; columns > 0) {
    table = fitLinesToWidth(table, static_cast<std::size_t>(columns));
  }
  platform::writeStdout(table);
  return {};
}

Status cloneCmd(const std::vector<std::string>& args) {
  FlagSet flags("clone");
  std::string* nameFlag = flags.stringFlag("name", "", "SOP document code or repository name");
  bool* json = flags.boolFlag("json", false,
                              "print one JSON document: kind, code or name, display_name, url, destination, "
                              "update_rule_added");
  auto session = openCatalogCommand(flags, args, true);
  if (!session) return fail(session.error());
  const std::string& kind = session->kind;
  apiClient& client = session->client;
  const currentUser& user = session->user;
  const auto& positional = flags.args();
  const std::string selector = positional.empty() ? trim(*nameFlag) : positional[0];
  std::string destination = positional.size() >= 2 ? positional[1] : std::string();

  Result<repository> entry;
  if (!selector.empty() && kind == "sop") {
    // Display names may repeat: a name that picks several libraries is asked
    // about at a screen, and refused elsewhere (never the first one silently).
    auto found = findSOPRepositories(client, selector);
    if (!found) return fail(found.error());
    if (found->size() == 1) {
      entry = found->front();
    } else if (!*json && platform::stdinIsTerminal() && platform::stdoutIsTerminal()) {
      platform::writeStdout(fmt::format("{} 对应 {} 个文档库：\n", selector, found->size()));
      entry = selectRepository(*found, kind);
    } else {
      return fail(ambiguousCloneSelector(*found, selector, destination));
    }
  } else if (!selector.empty()) {
    entry = findRepository(client, selector);
  } else {
    // The list and its question would go where the document goes.
    if (*json) return fail("clone --json needs a code or name to clone");
    auto repos = listKind(client, kind);
    if (!repos) return fail(repos.error());
    entry = selectRepository(*repos, kind);
  }
  if (!entry) return fail(entry.error());
  if (destination.empty()) {
    auto safe = safeCloneDestination(*entry, kind);
    if (!safe) return fail(safe.error());
    destination = *safe;
  }
  const std::string url = kind == "sop" ? sopGitURL(client, entry->gitName())
                                        : gitURL(client, entry->Owner.empty() ? user.ID : entry->Owner, entry->Name);
  // "--" keeps a URL or folder name that starts with a dash from being read as an option.
  const GitCredentials credentials{client.baseURL, preferredGitUsername(user), session->apiKey,
                                   session->keyFoundWithoutFlag};
  if (auto s = gitWithAuth("", credentials, {"clone", "--", url, destination}); !s) {
    return s;
  }
  bool addedRule = false;
  if (kind == "sop") {
    auto wrote = ensureUpdateRuleDoc(&client, destination);
    if (!wrote) return fail(wrote.error());
    addedRule = *wrote;
    if (*wrote && !*json) platform::writeStdout(fmt::format("已补充维护说明：{}\n", kUpdateRuleFileName));
  }
  if (*json) {
    Json doc = {{"kind", kind}};
    if (kind == "sop") {
      doc["code"] = entry->Code;
    } else {
      doc["name"] = entry->Name;
    }
    doc["display_name"] = entry->displayName();
    doc["url"] = withoutUserinfo(url);
    doc["destination"] = destination;
    doc["update_rule_added"] = addedRule;
    printJsonDocument(doc);
    return {};
  }
  platform::writeStdout(fmt::format("已克隆 {} 到 {}\n", entry->displayName(), destination));
  return {};
}

Status pullCmd(const std::vector<std::string>& args) {
  const cliConfig cfg = loadConfigQuiet();
  FlagSet flags("pull");
  const ServiceFlags service = defineServiceFlags(flags, cfg);
  std::string* remote = flags.stringFlag("remote", "", "git remote name; auto-detects origin then quorvel");
  std::string* branchFlag = flags.stringFlag("branch", "", "git branch to pull; defaults to the current branch");
  bool* merge = flags.boolFlag("merge", false,
                               "merge the remote's commits when both sides have new ones (default: fast-forward only)");
  flags.parseInterspersedOrExit(args);
  const bool ownKey = keyFoundWithoutFlag(cfg, *service.apiKey);
  if (auto s = resolveAPIKey(cfg, *service.apiKey); !s) return s;
  auto absPath = platform::absolutePath(flags.args().empty() ? "." : flags.args()[0]);
  if (!absPath) return fail(absPath.error());
  if (!platform::isDirectory(*absPath)) return fail(fmt::format("path is not a directory: {}", *absPath));
  auto root = gitRoot(*absPath);
  if (!root) {
    if (isGitMissing(root.error())) return fail(gitMissingError(root.error()));
    return fail(fmt::format("path is not inside a Git repository: {}; run quorvel clone first", *absPath));
  }

  apiClient client = newAPIClient(*service.baseURL, *service.apiKey);
  auto user = fetchCurrentUser(client);
  if (!user) return fail(user.error());
  noteWhoseKey(client, cfg, flags.given(kAPIKeyFlag), &*user);
  if (auto s = configureGitAuthor(*root, *user); !s) return s;
  auto chosen = chooseRemote(*root, *remote, client.baseURL, false);
  if (!chosen) return fail(chosen.error());
  const std::string* remoteName = &chosen->name;
  if (!chosen->underServiceRoot) {
    platform::writeStderr(
        fmt::format("quorvel: warning: git remote {} is outside the service root {}; it gets no "
                    "credentials\n",
                    *remoteName, withoutUserinfo(client.baseURL)));
  }
  std::string branch = trim(*branchFlag);
  bool tracksRemote = false;
  if (branch.empty() || *merge) {
    auto tracking = branchTracking(*root);
    if (!tracking) return fail(tracking.error());
    tracksRemote = tracking->remote == *remoteName;
    if (branch.empty()) {
      auto current = currentBranch(*root);
      if (!current) return fail(current.error());
      // What the branch tracks on that remote, when it tracks something there
      // (publish and clone set that up), is what the team writes to.
      branch = tracksRemote ? tracking->remoteBranch : *current;
    }
  }
  std::vector<std::string> pullArgs = {"pull", "--ff-only", *remoteName, branch};
  if (*merge) {
    pullArgs = {"pull", "--no-rebase", "--no-edit", *remoteName, branch};
    // A branch that tracks nothing there was neither cloned from it nor ever
    // pushed to it: a first publish stopped before its push, into a library
    // a teammate has filled since. The two histories share no commit, and
    // --merge is asked to join them all the same.
    if (!tracksRemote) pullArgs.insert(pullArgs.begin() + 3, "--allow-unrelated-histories");
  }
  std::string pulled;
  const GitCredentials credentials{client.baseURL, preferredGitUsername(*user), *service.apiKey, ownKey};
  if (auto s = gitWithAuth(*root, credentials, pullArgs, &pulled); !s) {
    return fail(withNextStep(s.error(), pulled, *remoteName, branch));
  }
  auto synced = syncUpdateRuleDoc(&client, *root);
  if (!synced) return fail(synced.error());
  platform::writeStdout(fmt::format("已拉取远端最新文档：{}/{}\n", *remoteName, branch));
  if (*synced) platform::writeStdout(fmt::format("已同步维护说明到最新版：{}\n", kUpdateRuleFileName));
  return {};
}

Status renameCmd(const std::vector<std::string>& args) {
  const cliConfig cfg = loadConfigQuiet();
  FlagSet flags("rename");
  const ServiceFlags service = defineServiceFlags(flags, cfg);
  std::string* nameFlag = flags.stringFlag("name", "", "new SOP document display name");
  std::string* descriptionFlag = flags.stringFlag("description", "", "optional new SOP document description");
  const SplitArgs split = splitInterspersedFlagArgs(args, {kBaseURLFlag, kAPIKeyFlag, "name", "description"});
  flags.parseOrExit(split.flags);
  if (auto s = resolveAPIKey(cfg, *service.apiKey); !s) return s;
  if (split.positional.empty()) return fail("usage: quorvel rename <code|git-name> --name \"new document name\"");
  const std::string selector = trim(split.positional[0]);
  std::string newName = trim(*nameFlag);
  if (newName.empty() && split.positional.size() > 1) newName = trim(split.positional[1]);
  if (newName.empty()) return fail("new document name is required; use --name \"new document name\"");

  apiClient client = newAPIClient(*service.baseURL, *service.apiKey);
  noteWhoseKey(client, cfg, flags.given(kAPIKeyFlag));
  std::vector<repository> listed;
  auto found = findSOPRepositories(client, selector, &listed);
  if (!found) return fail(found.error());
  const repository* entry = &found->front();
  if (auto warning = sharedDisplayNameWarning(listed, newName, entry->gitName())) platform::writeStderr(*warning);
  std::optional<std::string> description;
  if (std::string d = trim(*descriptionFlag); !d.empty()) description = d;
  if (auto updated = updateSOPRepositoryMetadata(client, entry->gitName(), newName, description); !updated) {
    return fail(updated.error());
  }
  platform::writeStdout(
      fmt::format("文档名称已更新：{} ({})\n", newName, entry->Code.empty() ? selector : entry->Code));
  if (description) platform::writeStdout(fmt::format("文档描述已更新：{}\n", *description));
  return {};
}

}  // namespace quorvel
