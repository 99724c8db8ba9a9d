#pragma once
// Where the bare repositories live under the data folder, and how a new one is
// made. Layout: sop/<gitName>.git for document libraries and
// repos/<ownerId>/<name>.git for plain repositories.

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::sandbox {

// A name is used as one folder name on disk and one URL path segment; only
// what cannot escape the data folder is accepted.
bool isSafeRepoName(std::string_view name);

class RepoStorage {
 public:
  explicit RepoStorage(std::string root);
  const std::string& root() const { return root_; }

  static std::string sopRelative(const std::string& gitName);
  static std::string plainRelative(const std::string& ownerId, const std::string& name);
  std::string sopPath(const std::string& gitName) const;
  std::string plainPath(const std::string& ownerId, const std::string& name) const;

  // An empty bare repository on branch master that accepts pushes over HTTP;
  // an existing one is left as it is. The failure text, if any.
  std::optional<std::string> createBare(const std::string& path) const;

 private:
  std::string root_;
};

}  // namespace quorvel::sandbox
