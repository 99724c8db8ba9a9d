// publish: a local folder becomes a document library (or a plain repository)
// on the service, committed and pushed.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "api/account_calls.h"
#include "api/repository_calls.h"
#include "base/encoding.h"
#include "base/text.h"
#include "base/url.h"
#include "catalog/next_step.h"
#include "catalog/update_rule.h"
#include "cli/flags.h"
#include "cli/input.h"
#include "cli/json_output.h"
#include "cli/service_flags.h"
#include "config/config.h"
#include "git/runner.h"
#include "git/working_copy.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/terminal.h"
#include "publishing/commands.h"
#include "publishing/commit_check.h"
#include "records/repository.h"

namespace quorvel {

namespace {

constexpr std::int64_t kAlreadyExists = 40902;
constexpr std::int64_t kCodeTaken = 40903;

bool refusedWith(const Error& e, std::int64_t code) { return e.api() && e.api()->code == code; }

// The library or repository a folder's remote already names, when it is one
// of this service's, in the form publish gives it.
struct PublishedAs {
  std::string kind;
  std::string name;
  std::string owner;  // kind repo only
};

std::optional<PublishedAs> publishedAs(const apiClient& client, const std::string& dir, const std::string& remote) {
  // The folder's own repository only: a parent's remote says nothing of it.
  const auto git = platform::entryKind(platform::joinPath(dir, ".git"));
  if (!git || *git == platform::EntryKind::Missing) return std::nullopt;
  auto out = gitOutput(dir, {"remote", "get-url", remote});
  if (!out) return std::nullopt;
  const std::string url = trim(*out);
  if (!url.ends_with(".git")) return std::nullopt;
  const std::string_view path = std::string_view(url).substr(0, url.size() - 4);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto name = unescapePathSegment(path.substr(slash + 1));
  if (!name || name->empty()) return std::nullopt;
  // Read back by forming it again: only a URL publish itself would form counts.
  if (sopGitURL(client, *name) == url) return PublishedAs{"sop", *name, ""};
  const std::string_view parent = path.substr(0, slash);
  const std::size_t ownerStart = parent.rfind('/');
  if (ownerStart == std::string_view::npos) return std::nullopt;
  const auto owner = unescapePathSegment(parent.substr(ownerStart + 1));
  if (owner && !owner->empty() && gitURL(client, *owner, *name) == url) return PublishedAs{"repo", *name, *owner};
  return std::nullopt;
}

// Whether `inner` is `folder` or lies inside it, by whole path segments.
bool isOrHolds(const std::string& folder, const std::string& inner) {
  std::string prefix = folder;
  if (!prefix.ends_with(platform::pathSeparator())) prefix += platform::pathSeparator();
  return inner == folder || inner.starts_with(prefix);
}

// The home folder holds the user's keys and settings (this program's among
// them); publishing it, or a folder that holds it, hands them to the team.
// Compared as written and as the links on the way resolve: a home reached
// through a link is the folder it leads to, and the working folder of a
// shell there is that folder's own path.
Status refuseHomeFolder(const std::string& absPath) {
  auto home = platform::homeDir();
  if (!home || home->empty()) return {};
  auto homePath = platform::absolutePath(*home);
  if (!homePath) return {};
  if (!isOrHolds(absPath, *homePath) &&
      !isOrHolds(platform::resolvedPath(absPath), platform::resolvedPath(*homePath))) {
    return {};
  }
  return fail(fmt::format(
      "refusing to publish {}: it is (or holds) your home folder, with your keys and settings; publish a folder of "
      "documents inside it",
      absPath));
}

std::string humanSize(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  if (bytes < 1024 * 1024) return fmt::format("{:.1f} KB", static_cast<double>(bytes) / 1024);
  if (bytes < 1024ull * 1024 * 1024) return fmt::format("{:.1f} MB", static_cast<double>(bytes) / (1024 * 1024));
  return fmt::format("{:.1f} GB", static_cast<double>(bytes) / (1024.0 * 1024 * 1024));
}

// One screen, before a folder's first publish at a terminal: what is about
// to go to the service, and a question. Anything but yes changes nothing.
Status confirmFirstPublish(const std::string& absPath, const std::string& target) {
  std::vector<platform::FileEntry> files = platform::listFiles(absPath);
  std::uint64_t total = 0;
  std::vector<std::string> hidden;
  for (const auto& f : files) {
    total += f.size;
    const std::string_view path = f.path;
    const bool isHidden = path.starts_with('.') || path.find("/.") != std::string_view::npos;
    if (isHidden && hidden.size() < 8) hidden.push_back(f.path);
  }
  std::ranges::sort(files, [](const auto& a, const auto& b) { return a.size > b.size; });
  std::string screen =
      fmt::format("即将发布 {}\n  到 {}\n  共 {} 个文件，{}\n", absPath, target, files.size(), humanSize(total));
  if (!files.empty()) {
    screen += "  最大的文件：\n";
    for (std::size_t i = 0; i < files.size() && i < 5; ++i) {
      screen += fmt::format("    {:>10}  {}\n", humanSize(files[i].size), files[i].path);
    }
  }
  if (!hidden.empty()) {
    screen += "  隐藏文件（请确认其中没有密钥或个人设置）：\n";
    for (const auto& h : hidden) screen += fmt::format("    {}\n", h);
  }
  screen += "确认发布？[y/N] ";
  platform::writeStdout(screen);
  auto line = platform::readStdinLine(false);
  if (!line) return fail(line.error());
  const std::string answer = toLower(trim(line->text));
  if (answer == "y" || answer == "yes" || answer == "是") return {};
  return fail("publish cancelled; nothing was changed (pass --yes to skip this question)");
}

// Whether what the service holds for `remote` may be pushed onto: nothing
// yet, or a commit the folder's history already holds.
Result<bool> historyRelated(const std::string& dir, const GitCredentials& credentials, const std::string& remote) {
  std::string listed;
  if (auto s = gitWithAuth(dir, credentials, {"ls-remote", "--", remote, "refs/heads/master"}, &listed); !s) {
    return fail(s.error());
  }
  const auto words = fields(listed);
  if (words.empty()) return true;
  return static_cast<bool>(runGit(dir, {"merge-base", "--is-ancestor", words.front(), "HEAD"}));
}

// Reading and staging a large folder takes a while before git shows any
// progress of its own; a person at the screen is told what is going on.
void announceStaging(const std::string& dir) {
  auto pending = pendingChanges(dir);
  if (!pending || pending->files.empty()) return;
  std::uint64_t total = 0;
  for (const std::string& path : pending->files) {
    if (const auto size = platform::regularFileSize(platform::joinPath(dir, path))) total += *size;
  }
  platform::writeStderr(
      fmt::format("quorvel: 正在检查并暂存 {} 个文件（{}）……\n", pending->files.size(), humanSize(total)));
}

Status restoreRemote(const std::string& dir, const std::string& remote, const std::optional<std::string>& url) {
  if (url) return runGit(dir, {"remote", "set-url", remote, *url});
  return runGit(dir, {"remote", "remove", remote});
}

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
  bool* yes = flags.boolFlag("yes", false, "publish without asking first at a terminal");
  bool* allowSecrets =
      flags.boolFlag("allow-secrets", false, "commit files even where they look like they hold secrets (reviewed)");
  bool* json = flags.boolFlag(
      "json", false,
      "print one JSON document: kind, git_name, display_name, code, remote, remote_url, committed, clone");
  flags.parseInterspersedOrExit(args);

  auto kind = normalizeKind(*kindFlag);
  if (!kind) return fail(kind.error());
  const bool ownKey = keyFoundWithoutFlag(cfg, *service.apiKey);
  if (auto s = resolveAPIKey(cfg, *service.apiKey); !s) return s;
  const std::string target = flags.args().empty() ? "." : flags.args()[0];
  auto absPath = platform::absolutePath(target);
  if (!absPath) return fail(absPath.error());
  if (!platform::isDirectory(*absPath)) return fail(fmt::format("path is not a directory: {}", *absPath));
  if (auto s = refuseHomeFolder(*absPath); !s) return s;

  apiClient client = newAPIClient(*service.baseURL, *service.apiKey);
  const std::string remoteName = isBlank(*remote) ? std::string(kDefaultRemoteName) : *remote;
  // A folder published before goes to the same library again, whatever its
  // name gives today (a time-stamped one would be new on every run).
  std::optional<PublishedAs> previous = publishedAs(client, *absPath, remoteName);
  if (previous && previous->kind != *kind) previous.reset();
  if (previous && !trim(*kind == "sop" ? *gitNameFlag : *nameFlag).empty()) previous.reset();

  std::string rawName = trim(*nameFlag);
  if (rawName.empty()) rawName = trim(platform::baseName(*absPath));
  std::string repoName;
  if (previous) repoName = previous->name;
  if (*kind == "sop" && repoName.empty()) repoName = trim(*gitNameFlag);
  if (repoName.empty()) repoName = sanitizeRepoName(rawName);
  if (*kind == "sop" && repoName.empty()) {
    repoName = "sop-" + platform::fourteenDigits(std::chrono::system_clock::now());
  }
  if (repoName.empty()) return fail("repository name is empty after sanitization");

  auto user = fetchCurrentUser(client);
  if (!user) return fail(user.error());
  const std::string displayName = rawName.empty() ? repoName : rawName;
  const GitCredentials credentials{client.baseURL, preferredGitUsername(*user), *service.apiKey, ownKey};
  std::string ownerID = previous && !previous->owner.empty() ? previous->owner : user->ID;
  std::string remoteURL = *kind == "sop" ? sopGitURL(client, repoName) : gitURL(client, ownerID, repoName);

  if (!previous && !*yes && !*json && platform::stdinIsTerminal() && platform::stdoutIsTerminal()) {
    if (auto s = confirmFirstPublish(*absPath, withoutUserinfo(remoteURL)); !s) return s;
  }
  if (!*skipUpdateRule) {
    if (auto wrote = ensureUpdateRuleDoc(&client, *absPath); !wrote) return fail(wrote.error());
  }
  if (auto s = ensureGitRepository(*absPath); !s) return s;
  if (auto s = configureGitAuthor(*absPath, *user); !s) return s;
  if (platform::stderrIsTerminal()) announceStaging(*absPath);
  if (auto s = checkBeforeCommit(*absPath, {*allowSecrets}); !s) return s;
  auto committed = commitAll(*absPath, *message);
  if (!committed) return fail(committed.error());

  // The remote is named before the library is created: a run stopped at any
  // point after this is found again by the next one (see publishedAs).
  std::optional<std::string> remoteBefore;
  if (auto out = gitOutput(*absPath, {"remote", "get-url", remoteName})) remoteBefore = trim(*out);
  if (auto s = upsertRemote(*absPath, remoteName, remoteURL); !s) return s;

  bool existed = false;
  std::string cloneObject;
  if (*kind == "sop") {
    auto created = createSOPRepository(client, repoName, displayName, *description, *codeFlag);
    if (!created) {
      // A retry of an interrupted publish with --code finds its own code taken.
      const bool ours = previous && refusedWith(created.error(), kCodeTaken);
      if (!refusedWith(created.error(), kAlreadyExists) && !ours) return fail(created.error());
      existed = true;
      created = findSOPRepositoryByGitName(client, repoName);
      if (!created)
        return fail(fmt::format("document repository already exists but could not resolve its code: {}", repoName));
    }
    cloneObject = isBlank(created->Code) ? deriveSOPCode(repoName) : created->Code;
    if (existed && !previous) {
      auto related = historyRelated(*absPath, credentials, remoteName);
      if (!related || !*related) {
        if (auto s = restoreRemote(*absPath, remoteName, remoteBefore); !s) return s;
        if (!related) return fail(related.error());
        return fail(fmt::format(
            "a document library with the Git name {} already exists ({}, code {}) and holds another history; "
            "nothing was pushed. Publish under another name: --git-name <name>, or --name with a name that gives "
            "another Git name",
            repoName, created->displayName(), cloneObject));
      }
    }
  } else {
    if (auto s = createRepository(client, repoName, *description, *isPrivate, splitCSV(*tags)); !s) {
      if (!refusedWith(s.error(), kAlreadyExists)) return s;
      auto existing = findRepository(client, repoName);
      if (!existing) return fail(fmt::format("repository already exists but is not accessible: {}", repoName));
      ownerID = existing->Owner.empty() ? user->ID : existing->Owner;
      if (const std::string url = gitURL(client, ownerID, repoName); url != remoteURL) {
        remoteURL = url;
        if (auto s = upsertRemote(*absPath, remoteName, remoteURL); !s) return s;
      }
    }
    cloneObject = repoName;
  }

  std::string pushed;
  if (auto s = gitWithAuth(*absPath, credentials, {"push", "-u", remoteName, "HEAD:master"}, &pushed); !s) {
    return fail(withNextStep(s.error(), pushed, remoteName, "master"));
  }
  if (*json) {
    printJsonDocument({{"kind", *kind},
                       {"git_name", repoName},
                       {"display_name", *kind == "sop" ? displayName : repoName},
                       {"code", *kind == "sop" ? cloneObject : std::string()},
                       {"remote", remoteName},
                       {"remote_url", withoutUserinfo(remoteURL)},
                       {"committed", *committed},
                       {"clone", cloneObject}});
    return {};
  }
  platform::writeStdout(*committed ? fmt::format("已创建提交并推送到 {}\n", withoutUserinfo(remoteURL))
                                   : fmt::format("本地没有新变更，已确认远端 {} 可用\n", withoutUserinfo(remoteURL)));
  platform::writeStdout(fmt::format("团队成员可运行：quorvel clone {}\n", cloneObject));
  return {};
}

}  // namespace quorvel
