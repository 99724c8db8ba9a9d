/*
 * Works on a Git working copy by running git and reading what it prints: it creates repositories,
 * settles the commit author, commits, picks remotes and reports branches and pending files. A
 * failed git run often doubles as the answer "no". Nothing is kept in memory between calls; what
 * must be remembered goes into the repository's own config and exclude file. chooseRemote builds
 * on detectRemote and passes its URL along to spare a git run, while pendingChanges and
 * filesToCommit share one argument list and one parser.
 */
#include "git/working_copy.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/quote.h"
#include "base/text.h"
#include "git/runner.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "records/user.h"

namespace quorvel {

// Looks only at dir itself, so a folder inside another repository still gets its own. Any kind of
// .git entry counts, because linked worktrees and submodules have a file there instead of a
// folder.
Status ensureGitRepository(const std::string& dir) {
  const auto kind = platform::entryKind(platform::joinPath(dir, ".git"));
  if (kind && *kind != platform::EntryKind::Missing) return {};
  return runGit(dir, {"init"});
}

namespace {

// Where quorvel notes the author it wrote, so that a later run can tell its
// own settings (brought up to date) from the repository's (kept).
constexpr const char* kAuthorMark = "quorvel.author";

}  // namespace

// Picks name and e-mail separately, each from the environment, then the account, then the default,
// and afterwards lets values the repository already holds take precedence unless the mark shows
// quorvel wrote them.
Status configureGitAuthor(const std::string& dir, const currentUser& user) {
  const std::string nameOverride = trim(platform::env("QUORVEL_GIT_AUTHOR_NAME"));
  const std::string emailOverride = trim(platform::env("QUORVEL_GIT_AUTHOR_EMAIL"));
  std::string name = nameOverride;
  if (name.empty()) name = trim(user.UserNickName);
  if (name.empty()) name = kDefaultAuthorName;
  std::string email = emailOverride;
  if (email.empty()) email = trim(user.UserEmail);
  if (email.empty()) email = kDefaultAuthorEmail;

  // One read of what the working copy holds: user.name, user.email and our mark.
  std::string haveName, haveEmail, mark;
  bool haveAny = false;
  // --local leaves the user's global identity out of the comparison. With -z each entry is key,
  // newline, value, NUL, so spaces in a value do no harm. git also fails when no key matches,
  // which reads here as nothing set.
  if (auto out =
          gitOutput(dir, {"config", "--local", "-z", "--get-regexp", "^(user\\.(name|email)|quorvel\\.author)$"})) {
    for (const std::string& entry : split(*out, '\0')) {
      const std::size_t nl = entry.find('\n');
      if (nl == std::string::npos) continue;
      const std::string key = entry.substr(0, nl), value = entry.substr(nl + 1);
      if (key == "user.name") haveName = value, haveAny = true;
      if (key == "user.email") haveEmail = value, haveAny = true;
      if (key == kAuthorMark) mark = value;
    }
  }
  const bool ours = !haveAny || mark == haveName + " <" + haveEmail + ">";
  if (!ours) {
    // Only what the user set for this run replaces the repository's own.
    if (nameOverride.empty()) name = haveName.empty() ? name : haveName;
    // A repository that sets only one of the two keeps that one, and the other is filled from the
    // values worked out above.
    if (emailOverride.empty()) email = haveEmail.empty() ? email : haveEmail;
  }
  if (name != haveName || haveName.empty()) {
    if (auto s = runGit(dir, {"config", "user.name", name}); !s) return s;
  }
  if (email != haveEmail || haveEmail.empty()) {
    if (auto s = runGit(dir, {"config", "user.email", email}); !s) return s;
  }
  // The mark stays untouched here: writing it would make the next run take the repository's own
  // author for quorvel's and replace it.
  if (!ours) return {};
  const std::string wrote = name + " <" + email + ">";
  if (mark == wrote) return {};
  // Comes after both values are stored, since a failed write above returns first and the mark must
  // describe what the config really holds.
  return runGit(dir, {"config", kAuthorMark, wrote});
}

Result<bool> commitAll(const std::string& dir, const std::string& message) {
  // Stages new, changed and deleted files before status is read, so that blank status output means
  // there is nothing to commit.
  if (auto s = runGit(dir, {"add", "-A"}); !s) return fail(s.error());
  auto status = gitOutput(dir, {"status", "--porcelain"});
  if (!status) return fail(status.error());
  // A merge whose conflicts were settled in favour of what HEAD holds leaves
  // nothing to stage, and still has to be concluded to be pushed.
  if (trim(*status).empty() && !gitOutput(dir, {"rev-parse", "-q", "--verify", "MERGE_HEAD"})) return false;
  // git refuses an empty commit message, so a blank one is replaced; any other goes through
  // untrimmed.
  const std::string text = isBlank(message) ? std::string(kDefaultCommitMessage) : message;
  // -q: the summary git prints after a commit (a diff of the whole commit)
  // is never shown, and it is most of the commit's time for large commits.
  if (auto s = runGit(dir, {"commit", "-q", "-m", text}); !s) return fail(s.error());
  return true;
}

// git's "remote add" fails for a name that exists and "set-url" for one that does not, so get-url
// is run first purely as a test of existence.
Status upsertRemote(const std::string& dir, const std::string& remoteName, const std::string& remoteURL) {
  const std::string name = isBlank(remoteName) ? std::string(kDefaultRemoteName) : remoteName;
  if (runGit(dir, {"remote", "get-url", name})) return runGit(dir, {"remote", "set-url", name, remoteURL});
  return runGit(dir, {"remote", "add", name, remoteURL});
}

// dir may be any folder inside the work tree; the result is its top folder.
Result<std::string> gitRoot(const std::string& dir) {
  auto out = gitOutput(dir, {"rev-parse", "--show-toplevel"});
  if (!out) return fail(out.error());
  const std::string root = trim(*out);
  if (root.empty()) return fail("git repository root not found");
  return platform::absolutePath(root);
}

Result<std::string> currentBranch(const std::string& dir) {
  auto out = gitOutput(dir, {"rev-parse", "--abbrev-ref", "HEAD"});
  if (!out) return fail(out.error());
  std::string branch = trim(*out);
  // git prints the bare word HEAD when no branch is checked out. In a repository without commits
  // the command itself fails, and the caller gets git's error instead.
  if (branch.empty() || branch == "HEAD") return fail("current Git checkout is detached; pass --branch explicitly");
  return branch;
}

bool remoteExists(const std::string& dir, const std::string& remoteName) {
  return static_cast<bool>(gitOutput(dir, {"remote", "get-url", remoteName}));
}

// Tries the preferred name, then origin, then quorvel, then the first remote git lists. url is
// filled only by a successful get-url, so the last case leaves it as the caller passed it.
Result<std::string> detectRemote(const std::string& dir, const std::string& preferred,
                                 std::optional<std::string>* url) {
  const auto exists = [&](const std::string& name) {
    auto out = gitOutput(dir, {"remote", "get-url", name});
    if (out && url != nullptr) *url = std::move(*out);
    return static_cast<bool>(out);
  };
  const std::string wanted = trim(preferred);
  if (!wanted.empty()) {
    if (exists(wanted)) return wanted;
    // A remote asked for by name is never swapped for another one; falling through could send a
    // push somewhere the user did not choose.
    return fail(fmt::format("git remote {} not found", quote(wanted)));
  }
  for (const char* name : {"origin", kDefaultRemoteName}) {
    if (exists(name)) return std::string(name);
  }
  auto out = gitOutput(dir, {"remote"});
  if (!out) return fail(out.error());
  const auto words = fields(*out);
  if (words.empty()) return fail("no git remote found; use quorvel publish first or add a remote");
  return words.front();
}

}  // namespace quorvel

namespace quorvel {

namespace {

// Every URL git would use for the remote; empty when git cannot tell.
std::vector<std::string> remoteURLs(const std::string& dir, const std::string& name, bool forPush,
                                    const std::optional<std::string>& known) {
  // A known URL answers only for fetching. Push URLs can differ through pushurl or pushInsteadOf
  // settings, so a push always asks git again, with --all because git pushes to each of them.
  if (!forPush && known) return {trim(*known)};
  auto out = forPush ? gitOutput(dir, {"remote", "get-url", "--push", "--all", name})
                     : gitOutput(dir, {"remote", "get-url", name});
  if (!out) return {};
  return fields(*out);
}

// The empty check matters because all_of is true for an empty list: a remote whose URLs could not
// be read would otherwise count as under the service root. One URL outside is enough for false.
bool allUnder(const std::vector<std::string>& urls, const std::string& serviceRoot) {
  return !urls.empty() &&
         std::ranges::all_of(urls, [&](const std::string& u) { return underServiceRoot(u, serviceRoot); });
}

}  // namespace

Result<ChosenRemote> chooseRemote(const std::string& dir, const std::string& preferred, const std::string& serviceRoot,
                                  bool forPush) {
  ChosenRemote chosen;
  auto name = detectRemote(dir, preferred, &chosen.url);
  if (!name) return fail(name.error());
  chosen.name = std::move(*name);
  chosen.underServiceRoot = allUnder(remoteURLs(dir, chosen.name, forPush, chosen.url), serviceRoot);
  if (chosen.underServiceRoot || !isBlank(preferred) || chosen.name == kDefaultRemoteName) return chosen;
  // Passes nullopt because chosen.url belongs to the other remote. If there is no quorvel remote,
  // the URL list is empty and the first choice stands.
  if (allUnder(remoteURLs(dir, kDefaultRemoteName, forPush, std::nullopt), serviceRoot)) {
    chosen.name = kDefaultRemoteName;
    chosen.underServiceRoot = true;
    // The URL was that of the remote just given up; left in place, it would be paired with the
    // wrong name.
    chosen.url.reset();
  }
  return chosen;
}

}  // namespace quorvel

namespace quorvel {

Result<BranchTracking> branchTracking(const std::string& dir) {
  BranchTracking tracking;
  // One run for every local branch: git names the current one with '*'.
  auto out = gitOutput(
      dir, {"for-each-ref", "--format=%(HEAD)%00%(refname:strip=2)%00%(upstream:remotename)%00%(upstream:remoteref)",
            "refs/heads/"});
  if (!out) return fail(out.error());
  for (const std::string& line : split(*out, '\n')) {
    // Other branches start with a space. With a detached HEAD no line has the star, and all fields
    // stay empty.
    if (!line.starts_with("*")) continue;
    const auto parts = split(line, '\0');
    if (parts.size() < 4) break;
    tracking.branch = parts[1];
    tracking.remote = parts[2];
    tracking.remoteBranch = parts[3];
    // 11 is the length of "refs/heads/": "refs/heads/docs/a" becomes "docs/a".
    if (tracking.remoteBranch.starts_with("refs/heads/")) tracking.remoteBranch.erase(0, 11);
    // Keeps the rule that an empty remoteBranch comes with an empty remote, so callers can test
    // either for "tracks nothing".
    if (tracking.remoteBranch.empty()) tracking.remote.clear();
    break;
  }
  return tracking;
}

// Reads the local remote-tracking ref and does not contact the remote, so the answer is as old as
// the last fetch.
bool knowsRemoteBranch(const std::string& dir, const std::string& remote, const std::string& branch) {
  return static_cast<bool>(
      gitOutput(dir, {"rev-parse", "--verify", "--quiet", "refs/remotes/" + remote + "/" + branch}));
}

std::string followedRemoteBranch(const std::string& dir, const std::string& remote) {
  const std::string prefix = "refs/remotes/" + remote + "/";
  if (auto out = gitOutput(dir, {"symbolic-ref", "--quiet", prefix + "HEAD"})) {
    const std::string target = trim(*out);
    // For origin, "refs/remotes/origin/docs/v2" gives "docs/v2". A target outside the prefix, or
    // one with no name after it, falls back to master.
    if (target.starts_with(prefix) && target.size() > prefix.size()) return target.substr(prefix.size());
  }
  return "master";
}

namespace {

PendingChanges parseStatus(const std::string& out) {
  PendingChanges changes;
  for (const std::string& entry : split(out, '\0')) {
    // An entry is two status letters, a space and a path, hence at least four characters; this
    // also drops the empty piece after the final NUL.
    if (entry.size() < 4 || entry[2] != ' ') continue;
    const char x = entry[0], y = entry[1];
    const std::string path = entry.substr(3);
    // Covers git's seven conflict pairs: DD and AA, plus the five containing a U.
    const bool unmerged = x == 'U' || y == 'U' || (x == 'A' && y == 'A') || (x == 'D' && y == 'D');
    if (unmerged) {
      changes.unmerged.push_back(path);
    } else if (y != 'D' && !(x == 'D' && y == ' ')) {
      changes.files.push_back(path);
    }
  }
  return changes;
}

// parseStatus depends on these: --no-renames gives one path per entry, where a rename under -z
// would add a second, and --untracked-files=all names single files instead of a collapsed new
// folder.
const std::vector<std::string> kStatusArgs = {"status", "--porcelain", "-z", "--untracked-files=all", "--no-renames"};

}  // namespace

Result<PendingChanges> pendingChanges(const std::string& dir) {
  auto out = gitOutput(dir, kStatusArgs);
  if (!out) return fail(out.error());
  return parseStatus(*out);
}

Result<std::vector<std::string>> filesToCommit(const std::string& dir, const std::string& keptOut) {
  const auto own = platform::entryKind(platform::joinPath(dir, ".git"));
  if (own && *own != platform::EntryKind::Missing) {
    if (!keptOut.empty()) {
      // Must come before the status run, or the kept-out folder's files would be listed.
      if (auto s = excludeFromCommits(dir, keptOut); !s) return fail(s.error());
    }
    auto pending = pendingChanges(dir);
    if (!pending) return fail(pending.error());
    return std::move(pending->files);
  }
  // Not a repository of its own yet: a throw-away one elsewhere looks at the
  // folder as its work tree (its .gitignore files and the user's excludes
  // apply as they will), and nothing in the folder changes.
  auto scratch = platform::makeTemporaryFolder();
  if (!scratch) return fail(scratch.error());
  const std::string gitDir = platform::joinPath(*scratch, "git");
  // Placeholder that every branch below overwrites. From here on errors go into files rather than
  // returning, so that removeTree is reached on each path.
  Result<std::vector<std::string>> files = fail("unreachable");
  if (auto s = runGit(*scratch, {"init", "-q", "--bare", gitDir}); !s) {
    files = fail(s.error());
  } else if (Status kept = keptOut.empty() ? Status{}
                                           : platform::appendWithSingleWrite(platform::joinPath(gitDir, "info/exclude"),
                                                                             "/" + keptOut + "/\n", 0644);
             !kept) {
    files = fail(kept.error());
  } else {
    // init --bare records core.bare=true, which status would refuse for want of a work tree, so it
    // is overridden for this run. The new repository's index is empty, so every file not ignored
    // shows up as untracked.
    std::vector<std::string> args = {"--git-dir=" + gitDir, "--work-tree=" + dir, "-c", "core.bare=false"};
    args.insert(args.end(), kStatusArgs.begin(), kStatusArgs.end());
    auto out = gitOutput(dir, args);
    if (out) {
      files = std::move(parseStatus(*out).files);
    } else {
      files = fail(out.error());
    }
  }
  platform::removeTree(*scratch);
  return files;
}

Status excludeFromCommits(const std::string& dir, const std::string& relativeFolder) {
  // Asking git finds the right file even where .git is not a folder, and the absolute form does
  // not depend on this process's current folder.
  auto where = gitOutput(dir, {"rev-parse", "--path-format=absolute", "--git-path", "info/exclude"});
  if (!where) return fail(where.error());
  const std::string path = trim(*where);
  // For "cache" the line is "/cache/": the first slash ties it to the top folder, the last limits
  // it to folders.
  const std::string line = "/" + relativeFolder + "/";
  auto current = platform::readFile(path);
  if (current) {
    const auto lines = split(*current, '\n');
    // An exact match means an earlier run added it, so repeated calls do not pile up lines.
    if (std::ranges::find(lines, line) != lines.end()) return {};
  }
  if (auto s = platform::createDirectories(platform::dirName(path), 0755); !s) return s;
  // Without this newline, a file ending in "*.log" would turn into "*.log/cache/", spoiling both
  // patterns.
  std::string add = (current && !current->empty() && !current->ends_with('\n')) ? "\n" : "";
  add += line + "\n";
  return platform::appendWithSingleWrite(path, add, 0644);
}

}  // namespace quorvel
