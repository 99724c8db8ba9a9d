#pragma once
// A file that one process at a time works on. The claim is a lock that the
// system ends with the process however it ends (a kill included), so a file
// whose worker died is free for the next one.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"

namespace quorvel::platform {

class FileClaim {
 public:
  FileClaim() = default;
  FileClaim(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  ~FileClaim();
  FileClaim(FileClaim&& other) noexcept;
  FileClaim& operator=(FileClaim&& other) noexcept;
  FileClaim(const FileClaim&) = delete;
  FileClaim& operator=(const FileClaim&) = delete;

  const std::string& path() const { return path_; }
  // The whole file; more than `limit` bytes is an error.
  Result<std::string> read(std::size_t limit = SIZE_MAX) const;
  // Removes the file and then ends the claim: whoever waited for it finds it
  // gone.
  Status remove();

 private:
  void release();
  std::intptr_t handle_ = -1;
  std::string path_;
};

// Claims `path` (created with mode 0600 when `create` is set and it is
// missing). Nothing when another process holds it and `wait` is not set, or
// when the file is gone, or was replaced, by the time the claim is held.
Result<std::optional<FileClaim>> claimFile(const std::string& path, bool create, bool wait);

}  // namespace quorvel::platform
