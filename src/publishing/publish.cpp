// publish: a local folder becomes a document library (or a plain repository)
// on the service, committed and pushed.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "api/account_calls.h"
#include "api/repository_calls.h"
#include "base/encoding.h"
#include "base/quote.h"
#include "base/text.h"
#include "base/url.h"
#include "catalog/library_names.h"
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
#include "publishing/first_publish.h"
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
  // A clone made with plain git may carry its credentials in the URL.
  const std::string url = withoutUserinfo(trim(*out));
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

// A clone of a library (a remote other than publish's own names one of this
// service's libraries or repositories) is that library already: publishing
// it would make a second one with the whole history. Its changes go through
// update, which is what this says.
Status refuseCloneOfLibrary(apiClient& client, const std::string& dir, const std::string& remoteName, bool pathTyped) {
  const auto git = platform::entryKind(platform::joinPath(dir, ".git"));
  if (!git || *git == platform::EntryKind::Missing) return {};
  auto remotes = gitOutput(dir, {"remote"});
  if (!remotes) return {};
  for (const std::string& name : fields(*remotes)) {
    if (name == remoteName) continue;
    const auto found = publishedAs(client, dir, name);
    if (!found) continue;
    std::string what = fmt::format("the repository {}/{}", found->owner, found->name);
    if (found->kind == "sop") {
      auto entry = findSOPRepositoryByGitName(client, found->name);
      what = entry ? fmt::format("the document library {} (code {})", entry->displayName(), unambiguousSelector(*entry))
                   : fmt::format("the document library with the Git name {}", found->name);
    }
    return fail(fmt::format(
        "{} is a working copy of {}, through its remote {}; publishing it would make a second copy, so nothing "
        "was done\n"
        "要把这里的改动发送到 {}，请运行：quorvel update{}",
        dir, what, name, name, pathTyped ? fmt::format(" {}", shellWord(dir)) : std::string()));
  }
  return {};
}

// A Git name no library in `listed` has, for the advice after a collision.
std::string freeGitName(const std::vector<repository>& listed, const std::string& taken) {
  for (int n = 2;; ++n) {
    std::string candidate = fmt::format("{}-{}", taken, n);
    if (std::ranges::none_of(listed, [&](const repository& r) { return r.gitName() == candidate; })) return candidate;
  }
}

// Whether `inner` is `folder` or lies inside it, by whole path segments, as
// the file system compares names.
bool isOrHolds(const std::string& folder, const std::string& inner) {
  return platform::samePath(folder, inner) || !platform::pathInside(folder, inner).empty();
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

// One screen, before a folder's first publish at a terminal: what git is
// about to commit and send to the service (the files its ignore rules keep
// out are not there), and a question. Anything but yes changes nothing.
Status confirmFirstPublish(const std::string& absPath, const std::string& target,
                           const std::vector<std::string>& committed) {
  std::vector<platform::FileEntry> files;
  for (const std::string& path : committed) {
    files.push_back({path, platform::regularFileSize(platform::joinPath(absPath, path)).value_or(0)});
  }
  std::uint64_t total = 0;
  std::vector<std::string> hidden;
  for (const auto& f : files) {
    total += f.size;
    const std::string_view path = f.path;
    const bool isHidden = path.starts_with('.') || path.find("/.") != std::string_view::npos;
    if (isHidden && hidden.size() < 8) hidden.push_back(f.path);
  }
  std::ranges::stable_sort(files, [](const auto& a, const auto& b) { return a.size > b.size; });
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
  if (!previous) {
    if (auto s = refuseCloneOfLibrary(client, *absPath, remoteName, !flags.args().empty()); !s) return s;
  }

  std::string rawName = trim(*nameFlag);
  if (rawName.empty()) rawName = trim(platform::baseName(*absPath));
  std::string repoName;
  if (previous) repoName = previous->name;
  if (*kind == "sop" && repoName.empty()) repoName = trim(*gitNameFlag);
  if (repoName.empty()) repoName = sanitizeRepoName(rawName);
  if (*kind == "sop" && repoName.empty()) {
    // Every name without ASCII letters or digits comes here: the time alone
    // would give two folders published in the same second one library.
    const auto now = std::chrono::system_clock::now();
    repoName = generatedGitName(platform::fourteenDigits(now),
                                fmt::format("{}\n{}\n{}", *absPath, platform::rfc3339Nano(now), platform::processId()));
  }
  if (repoName.empty()) return fail("repository name is empty after sanitization");

  auto user = fetchCurrentUser(client);
  if (!user) return fail(user.error());
  noteWhoseKey(client, cfg, flags.given(kAPIKeyFlag), &*user);
  const std::string displayName = rawName.empty() ? repoName : rawName;
  const GitCredentials credentials{client.baseURL, preferredGitUsername(*user), *service.apiKey, ownKey};
  std::string ownerID = previous && !previous->owner.empty() ? previous->owner : user->ID;
  std::string remoteURL = *kind == "sop" ? sopGitURL(client, repoName) : gitURL(client, ownerID, repoName);

  // At the question, the user knows what the review found: it runs first,
  // over what git will commit, and what it has read is not read again.
  CommitCheckOptions check{*allowSecrets, *message, {}};
  if (!previous && !*yes && !*json && platform::stdinIsTerminal() && platform::stdoutIsTerminal()) {
    auto files = filesToCommit(*absPath, configFolderInside(*absPath));
    if (!files) return fail(files.error());
    std::ranges::sort(*files);
    if (auto s = judgeReview(reviewFiles(*absPath, *files), check); !s) return s;
    if (auto s = confirmFirstPublish(*absPath, withoutUserinfo(remoteURL), *files); !s) return s;
    check.reviewed = std::move(*files);
    check.message.clear();
  }
  if (!*skipUpdateRule) {
    if (auto wrote = ensureUpdateRuleDoc(&client, *absPath); !wrote) return fail(wrote.error());
  }
  if (auto s = ensureGitRepository(*absPath); !s) return s;
  if (auto s = configureGitAuthor(*absPath, *user); !s) return s;
  if (platform::stderrIsTerminal()) announceStaging(*absPath);
  if (auto s = checkBeforeCommit(*absPath, check); !s) return s;
  auto committed = commitAll(*absPath, *message);
  if (!committed) return fail(committed.error());

  // The remote is named before the library is created: a run stopped at any
  // point after this is found again by the next one (see publishedAs).
  std::optional<std::string> remoteBefore;
  if (auto out = gitOutput(*absPath, {"remote", "get-url", remoteName})) remoteBefore = trim(*out);
  if (auto s = upsertRemote(*absPath, remoteName, remoteURL); !s) return s;

  bool existed = false;
  std::string cloneObject;
  const std::string publishAgain = publishAgainCommand(args);
  if (*kind == "sop") {
    // A name another library shows already makes `clone <name>` ask which.
    std::vector<repository> listed;
    if (!previous) {
      if (auto l = listSOPRepositories(client)) listed = std::move(*l);
      if (auto warning = sharedDisplayNameWarning(listed, displayName, repoName)) platform::writeStderr(*warning);
    }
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
            "nothing was pushed\n下一步：用另一个 Git 名称发布（--git-name），例如：\n  {}",
            repoName, created->displayName(), cloneObject, publishAgainCommand(args, freeGitName(listed, repoName))));
      }
    }
  } else {
    if (auto s = createRepository(client, repoName, *description, *isPrivate, splitCSV(*tags)); !s) {
      if (!refusedWith(s.error(), kAlreadyExists)) return s;
      existed = true;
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

  // Run again after a first publish was stopped: what a teammate pushed to
  // the library meanwhile is joined before the push.
  if (existed && previous && !tracksRemote(*absPath, remoteName)) {
    if (auto s = joinLibraryHistory(*absPath, credentials, remoteName, publishAgain); !s) return s;
  }

  std::string pushed;
  if (auto s = gitWithAuth(*absPath, credentials, {"push", "-u", remoteName, "HEAD:master"}, &pushed); !s) {
    // Until a push has succeeded the branch tracks nothing there, and pull
    // would not know what to merge; publish run again does.
    if (pushRejected(pushed) && !tracksRemote(*absPath, remoteName)) {
      return fail(Error(fmt::format("{}\n远端 {}/master 有他人先推送的提交：再运行 {} 合并后推送", s.error().message(),
                                    remoteName, publishAgain)));
    }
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
