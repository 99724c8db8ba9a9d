/*
 * Holds the claim as an exclusive flock on an open descriptor. claimFile opens the file, takes the
 * lock and then checks that the name still leads to the locked inode before it hands the
 * descriptor over in a FileClaim. From then on the object owns the descriptor: read goes through
 * it, and release closes it, which drops the lock.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/claim.h"

namespace quorvel::platform {

namespace {

Error claimError(const char* op, const std::string& path, int err) {
  return Error(fmt::format("{} {}: {}", op, path, std::strerror(err)));
}

}  // namespace

FileClaim::~FileClaim() { release(); }

FileClaim::FileClaim(FileClaim&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
  // With -1 left behind, the source's destructor closes nothing, so the descriptor keeps a single
  // owner.
  other.handle_ = -1;
}

FileClaim& FileClaim::operator=(FileClaim&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = -1;
  }
  return *this;
}

void FileClaim::release() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

Result<std::string> FileClaim::read(std::size_t limit) const {
  const int fd = static_cast<int>(handle_);
  std::string out;
  char buffer[16384];
  off_t at = 0;
  for (;;) {
    // pread takes its own offset, so each call of read starts at byte 0 whatever was read before.
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(claimError("read", path_, errno));
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
    at += n;
    // Checked after the append: exactly `limit` bytes pass, and at most one buffer beyond the
    // limit is held before this fails.
    if (out.size() > limit) return fail(Error(fmt::format("read {}: larger than {} bytes", path_, limit)));
  }
}

Status FileClaim::remove() {
  // The error is saved before release, whose close may change errno. A name already gone counts as
  // removed.
  const int err = ::unlink(path_.c_str()) == 0 || errno == ENOENT ? 0 : errno;
  release();
  if (err != 0) return fail(claimError("remove", path_, err));
  return {};
}

Result<std::optional<FileClaim>> claimFile(const std::string& path, bool create, bool wait) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<FileClaim>();
    return fail(claimError("open", path, errno));
  }
  // The claim owns the descriptor from here, so each early return below closes it.
  FileClaim claim(fd, path);
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    if (errno == EWOULDBLOCK) return std::optional<FileClaim>();
    return fail(claimError("lock", path, errno));
  }
  // The holder before us may have finished with it and removed it (or
  // something else now lies under the name): then there is nothing to claim.
  struct stat held {};
  struct stat named {};
  if (::fstat(fd, &held) != 0) return fail(claimError("stat", path, errno));
  if (::lstat(path.c_str(), &named) != 0) {
    if (errno == ENOENT) return std::optional<FileClaim>();
    return fail(claimError("stat", path, errno));
  }
  // A waiter may get its lock on inode 10 after the holder unlinked it: the link count is then 0,
  // or the name leads to a new inode 11. A lock on the old inode would keep nobody off the new
  // file.
  if (held.st_nlink == 0 || held.st_dev != named.st_dev || held.st_ino != named.st_ino || !S_ISREG(held.st_mode)) {
    return std::optional<FileClaim>();
  }
  return std::optional<FileClaim>(std::move(claim));
}

}  // namespace quorvel::platform
