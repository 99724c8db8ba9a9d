/*
 * Builds repository paths under one root by joining strings, and runs the git command line to
 * create a bare repository at such a path. The joins check nothing, so names need to pass
 * isSafeRepoName beforehand.
 */
#include "repo_storage.h"

#include <filesystem>
#include <system_error>

#include "child_process.h"
#include "text_util.h"

namespace quorvel::sandbox {

bool isSafeRepoName(std::string_view name) {
  // Refusing a leading dot rules out "." and "..", and a leading dash could read as a command-line
  // option.
  if (name.empty() || name.size() > 200 || name.front() == '.' || name.front() == '-') return false;
  if (trimmed(name) != name) return false;
  for (const char c : name) {
    // Where char is signed, UTF-8 bytes such as 0xC3 would be negative and count as control
    // characters without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '/' || c == '\\') return false;
  }
  return true;
}

RepoStorage::RepoStorage(std::string root) : root_(std::move(root)) {}

std::string RepoStorage::sopRelative(const std::string& gitName) { return "sop/" + gitName + ".git"; }

std::string RepoStorage::plainRelative(const std::string& ownerId, const std::string& name) {
  return "repos/" + ownerId + "/" + name + ".git";
}

std::string RepoStorage::sopPath(const std::string& gitName) const { return root_ + "/" + sopRelative(gitName); }

std::string RepoStorage::plainPath(const std::string& ownerId, const std::string& name) const {
  return root_ + "/" + plainRelative(ownerId, name);
}

std::optional<std::string> RepoStorage::createBare(const std::string& path) const {
  std::error_code ec;
  // Only the parent is made here; git init creates the last folder itself.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  if (ec) return "cannot create " + path + ": " + ec.message();
  const auto environment = gitFreeEnvironment();
  const std::vector<std::vector<std::string>> steps = {
      {"git", "init", "--bare", "--quiet", "--initial-branch=master", "--", path},
      {"git", "--git-dir=" + path, "config", "http.receivepack", "true"},
  };
  // Order matters: config writes into the repository that init has made, so the first failure ends
  // the run.
  for (const auto& argv : steps) {
    const ChildResult run = runChild(argv, environment, {});
    if (!run.started) return "cannot run git: " + run.startError;
    if (run.exitCode != 0) return "git " + argv[1] + " failed: " + trimmed(run.err);
  }
  return std::nullopt;
}

}  // namespace quorvel::sandbox
