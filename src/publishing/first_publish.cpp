/*
 * Gets a folder whose first publish stopped early ready to push to its library. publishCmd asks
 * tracksRemote whether a push with upstream tracking ever finished, and if not, calls
 * joinLibraryHistory just before its own push. Success there means the remote master was empty or
 * its listed commit is now in HEAD; failure ends the run before the push. publishAgainCommand
 * rebuilds the command line quoted in the advice that failures print.
 */
#include "publishing/first_publish.h"

#include <fmt/format.h>

#include "base/quote.h"
#include "base/text.h"
#include "git/working_copy.h"
#include "platform/terminal.h"

namespace quorvel {

bool tracksRemote(const std::string& dir, const std::string& remote) {
  auto tracking = branchTracking(dir);
  return tracking && tracking->remote == remote;
}

Status joinLibraryHistory(const std::string& dir, const GitCredentials& credentials, const std::string& remote,
                          const std::string& publishAgain) {
  std::string listed;
  if (auto s = gitWithAuth(dir, credentials, {"ls-remote", "--", remote, "refs/heads/master"}, &listed); !s) return s;
  const auto words = fields(listed);
  if (words.empty()) return {};  // still empty: the push fills it
  // ls-remote prints the hash before the ref name. A hash the folder has never fetched makes this
  // fail too, which rightly leads on to the fetch.
  if (runGit(dir, {"merge-base", "--is-ancestor", words.front(), "HEAD"})) return {};

  const std::string theirs = "refs/remotes/" + remote + "/master";
  if (auto s = gitWithAuth(dir, credentials, {"fetch", "--no-tags", "--", remote, "+refs/heads/master:" + theirs});
      !s) {
    return s;
  }
  auto merged = gitOutput(dir, {"merge", "--allow-unrelated-histories", "--no-edit", theirs});
  if (!merged) {
    // With -z, git ends each name with a NUL and leaves it unquoted, so names with spaces or
    // Chinese characters arrive intact.
    auto unmerged = gitOutput(dir, {"diff", "--name-only", "--diff-filter=U", "-z"});
    std::vector<std::string> files;
    if (unmerged) {
      for (std::string& f : split(*unmerged, '\0')) {
        if (!f.empty()) files.push_back(std::move(f));
      }
    }
    // No unmerged files means the merge failed for some reason other than a conflict, so git's own
    // error is passed on.
    if (files.empty()) return fail(merged.error());
    std::string add = fmt::format("git -C {} add --", shellWord(dir));
    for (const auto& f : files) add += fmt::format(" {}", shellWord(f));
    return fail(fmt::format(
        "the library {}/master already holds a teammate's commits, and joining them with this folder's history "
        "conflicts in {}; nothing was pushed\n"
        "下一步：改好这些文件（去掉 <<<<<<< 等冲突标记，留下要发布的内容），然后运行：\n  {}\n  {}",
        remote, join(files, ", "), add, publishAgain));
  }
  platform::writeStderr(
      fmt::format("quorvel: 文档库 {}/master 已有他人推送的提交，已与本地的提交合并后一起推送\n", remote));
  return {};
}

std::string publishAgainCommand(const std::vector<std::string>& args, const std::string& gitName) {
  std::string line = "quorvel publish";
  if (!gitName.empty()) line += fmt::format(" --git-name {}", shellWord(gitName));
  // Answers how many arguments the flag takes up: "--api-key K" gives 2, "-api-key=K" gives 1,
  // "--api-keys" gives 0.
  const auto named = [](const std::string& arg, std::string_view flag) {
    std::string_view a = arg;
    if (a.starts_with("--")) {
      a.remove_prefix(2);
    } else if (a.starts_with("-")) {
      a.remove_prefix(1);
    } else {
      return 0;
    }
    if (a == flag) return 2;                                                      // the value follows
    if (a.starts_with(flag) && a.substr(flag.size()).starts_with("=")) return 1;  // the value inside
    return 0;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") {
      for (; i < args.size(); ++i) line += fmt::format(" {}", shellWord(args[i]));
      break;
    }
    int dropped = named(args[i], "api-key");
    // The old name is dropped only when a new one was put in front; otherwise the typed one stays.
    if (dropped == 0 && !gitName.empty()) dropped = named(args[i], "git-name");
    if (dropped == 2) ++i;
    if (dropped != 0) continue;
    line += fmt::format(" {}", shellWord(args[i]));
  }
  return line;
}

}  // namespace quorvel
