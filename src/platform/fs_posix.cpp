#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include <fmt/format.h>

#include "platform/fs.h"
#include "platform/fs_internal.h"

namespace quorvel::platform {

namespace {

Error sysError(const std::string& op, const std::string& path, int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return Error(fmt::format("{} {}: {}", op, path, reason));
}

// Writes everything, retrying short writes and interrupts.
bool writeAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

char pathSeparator() { return '/'; }
bool isSeparator(char c) { return c == '/'; }
std::size_t volumeNameLength(const std::string&) { return 0; }

Result<std::string> absolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return cleanPath(path);
  std::string buf(4096, '\0');
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return fail(sysError("getwd", ".", errno));
    buf.resize(buf.size() * 2);
  }
  buf.resize(std::strlen(buf.c_str()));
  return joinPath(buf, path);
}

Result<EntryKind> entryKind(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return EntryKind::Missing;
    return fail(sysError("stat", path, errno));
  }
  if (S_ISDIR(st.st_mode)) return EntryKind::Directory;
  if (S_ISREG(st.st_mode)) return EntryKind::File;
  return EntryKind::Other;
}

std::expected<std::string, ReadError> readFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    return std::unexpected(ReadError{err == ENOENT, sysError("open", path, err)});
  }
  std::string data;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(ReadError{false, sysError("read", path, err)});
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

Status createDirectories(const std::string& path, unsigned mode) {
  const std::string clean = cleanPath(path);
  struct stat st{};
  if (::stat(clean.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(sysError("mkdir", clean, ENOTDIR));
  }
  const std::string parent = dirName(clean);
  if (parent != clean && parent != "." && parent != "/") {
    if (auto s = createDirectories(parent, mode); !s) return s;
  }
  if (::mkdir(clean.c_str(), mode) != 0 && errno != EEXIST) return fail(sysError("mkdir", clean, errno));
  return {};
}

Status writeFile(const std::string& path, const std::string& data, unsigned createMode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, createMode);
  if (fd < 0) return fail(sysError("open", path, errno));
  if (!writeAll(fd, data)) {
    const int err = errno;
    ::close(fd);
    return fail(sysError("write", path, err));
  }
  if (::close(fd) != 0) return fail(sysError("close", path, errno));
  return {};
}

Status replaceFileAtomically(const std::string& path, const std::string& data, unsigned mode) {
  std::random_device rd;
  const std::string tmp = fmt::format("{}/.{}.{:08x}.tmp", dirName(path), baseName(path), rd());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return fail(sysError("open", tmp, errno));
  const auto abandon = [&](const std::string& op, int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(sysError(op, path, err));
  };
  if (!writeAll(fd, data)) return abandon("write", errno);
  if (::fchmod(fd, mode) != 0) return abandon("chmod", errno);
  if (::fsync(fd) != 0) return abandon("sync", errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail(sysError("close", path, err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail(sysError("rename", path, err));
  }
  return {};
}

Status setMode(const std::string& path, unsigned mode) {
  if (::chmod(path.c_str(), mode) != 0) return fail(sysError("chmod", path, errno));
  return {};
}

Status appendWithSingleWrite(const std::string& path, const std::string& data, unsigned mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return fail(sysError("open", path, errno));
  if (::fchmod(fd, mode) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(sysError("chmod", path, err));
  }
  // One write call per line keeps concurrent appenders from interleaving.
  ssize_t n;
  do {
    n = ::write(fd, data.data(), data.size());
  } while (n < 0 && errno == EINTR);
  const int err = errno;
  ::close(fd);
  if (n < 0) return fail(sysError("write", path, err));
  if (static_cast<std::size_t>(n) != data.size()) return fail(sysError("write", path, EIO));
  return {};
}

std::expected<RemoveResult, Error> removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return RemoveResult{true};
    return std::unexpected(sysError("remove", path, errno));
  }
  return RemoveResult{false};
}

}  // namespace quorvel::platform
