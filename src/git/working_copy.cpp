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

Status ensureGitRepository(const std::string& dir) {
  const auto kind = platform::entryKind(platform::joinPath(dir, ".git"));
  if (kind && *kind != platform::EntryKind::Missing) return {};
  return runGit(dir, {"init"});
}

Status configureGitAuthor(const std::string& dir, const currentUser& user) {
  std::string name = trim(platform::env("QUORVEL_GIT_AUTHOR_NAME"));
  if (name.empty()) name = trim(user.UserNickName);
  if (name.empty()) name = kDefaultAuthorName;
  std::string email = trim(platform::env("QUORVEL_GIT_AUTHOR_EMAIL"));
  if (email.empty()) email = trim(user.UserEmail);
  if (email.empty()) email = kDefaultAuthorEmail;
  if (auto s = runGit(dir, {"config", "user.name", name}); !s) return s;
  return runGit(dir, {"config", "user.email", email});
}

Result<bool> commitAll(const std::string& dir, const std::string& message) {
  if (auto s = runGit(dir, {"add", "-A"}); !s) return fail(s.error());
  auto status = gitOutput(dir, {"status", "--porcelain"});
  if (!status) return fail(status.error());
  if (trim(*status).empty()) return false;
  const std::string text = isBlank(message) ? std::string(kDefaultCommitMessage) : message;
  // -q: the summary git prints after a commit (a diff of the whole commit)
  // is never shown, and it is most of the commit's time for large commits.
  if (auto s = runGit(dir, {"commit", "-q", "-m", text}); !s) return fail(s.error());
  return true;
}

Status upsertRemote(const std::string& dir, const std::string& remoteName, const std::string& remoteURL) {
  const std::string name = isBlank(remoteName) ? std::string(kDefaultRemoteName) : remoteName;
  if (runGit(dir, {"remote", "get-url", name})) return runGit(dir, {"remote", "set-url", name, remoteURL});
  return runGit(dir, {"remote", "add", name, remoteURL});
}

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
  if (branch.empty() || branch == "HEAD") return fail("current Git checkout is detached; pass --branch explicitly");
  return branch;
}

bool remoteExists(const std::string& dir, const std::string& remoteName) {
  return static_cast<bool>(gitOutput(dir, {"remote", "get-url", remoteName}));
}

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
  if (!forPush && known) return {trim(*known)};
  auto out = forPush ? gitOutput(dir, {"remote", "get-url", "--push", "--all", name})
                     : gitOutput(dir, {"remote", "get-url", name});
  if (!out) return {};
  return fields(*out);
}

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
  if (allUnder(remoteURLs(dir, kDefaultRemoteName, forPush, std::nullopt), serviceRoot)) {
    chosen.name = kDefaultRemoteName;
    chosen.underServiceRoot = true;
    chosen.url.reset();
  }
  return chosen;
}

}  // namespace quorvel
