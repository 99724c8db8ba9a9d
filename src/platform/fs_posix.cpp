/*
 * Implements the file-system layer on POSIX calls: path rules, reading in bounded pieces, writing,
 * whole-file replacement, locked appending and permission checks. No state is kept between calls,
 * and errno values become messages through sysError. A replacement has a fixed order: leftover
 * temporaries are cleared, the new data is written and flushed beside the target, and a rename
 * swaps it in, so a reader opening the path gets either the old content or the new. Appending
 * instead changes the file in place under an exclusive flock, which orders only those writers that
 * take the same lock.
 */
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <random>
#include <string_view>

#include "platform/file_replace.h"
#include "platform/fs.h"
#include "platform/fs_internal.h"

namespace quorvel::platform {

namespace {

// The caller passes errno in, because a later call such as close can change it. The first letter
// is lowered so that the reason reads on after the colon, as in "open /x: no such file or
// directory".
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
    // A write may take only part of the data: if the first call takes 4 of 10 bytes, the next one
    // asks for 6 from offset 4.
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

char pathSeparator() { return '/'; }
bool isSeparator(char c) { return c == '/'; }
bool namesFoldCase() {
#ifdef __APPLE__
  return true;
#else
  return false;
#endif
}
std::size_t volumeNameLength(const std::string&) { return 0; }

Result<std::string> absolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return cleanPath(path);
  std::string buf(4096, '\0');
  // getcwd reports ERANGE when the buffer is too small, so the size doubles from 4096 to 8192 and
  // on until the folder fits; any other error ends the attempt.
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return fail(sysError("getwd", ".", errno));
    buf.resize(buf.size() * 2);
  }
  // Drops the unused zero bytes after the terminator, which would otherwise stay inside the joined
  // path.
  buf.resize(std::strlen(buf.c_str()));
  return joinPath(buf, path);
}

Result<EntryKind> entryKind(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // ENOTDIR means that a parent in the path is not a folder, so nothing can exist under that
    // name. stat follows links, so a link whose target is gone also counts as missing.
    if (errno == ENOENT || errno == ENOTDIR) return EntryKind::Missing;
    return fail(sysError("stat", path, errno));
  }
  if (S_ISDIR(st.st_mode)) return EntryKind::Directory;
  if (S_ISREG(st.st_mode)) return EntryKind::File;
  return EntryKind::Other;
}

std::expected<void, ReadError> readFilePieces(const std::string& path, const ReadBounds& bounds,
                                              const std::function<Status(std::string_view)>& piece) {
  // Non-blocking: a FIFO put where a file was expected must not hold the
  // run until someone writes to it (it is refused below anyway).
  const int flags = O_RDONLY | O_CLOEXEC | (bounds.noFollow ? O_NOFOLLOW : 0) | (bounds.regularOnly ? O_NONBLOCK : 0);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    const int err = errno;
    // O_NOFOLLOW refuses a link only in the last component of the path; links among the parent
    // folders are still followed.
    if (err == ELOOP && bounds.noFollow) {
      return std::unexpected(ReadError{false, Error(fmt::format("open {}: is a symbolic link", path))});
    }
    return std::unexpected(ReadError{err == ENOENT, sysError("open", path, err)});
  }
  const auto failWith = [&](Error error) {
    ::close(fd);
    return std::unexpected(ReadError{false, std::move(error)});
  };
  if (bounds.regularOnly) {
    struct stat st {};
    // Looks at the open descriptor rather than the path, so the file checked is the one read even
    // if the name is given to another file meanwhile.
    if (::fstat(fd, &st) != 0) return failWith(sysError("stat", path, errno));
    if (!S_ISREG(st.st_mode)) return failWith(Error(fmt::format("open {}: not a regular file", path)));
  }
  char buf[65536];
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failWith(sysError("read", path, errno));
    }
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    // The limit is checked before a piece is handed on, but earlier pieces are already out. With a
    // limit of 100000 and full reads, the first 65536 bytes are delivered and the second read, at
    // 131072, fails, so callers must be ready to discard what they got.
    if (total > bounds.limit) {
      return failWith(Error(fmt::format("read {}: larger than {} bytes", path, bounds.limit)));
    }
    // The view points into buf, which the next read overwrites, so the callback must copy what it
    // wants to keep. An error from it stops the reading and is passed on.
    if (auto s = piece(std::string_view(buf, static_cast<std::size_t>(n))); !s) return failWith(s.error());
  }
  ::close(fd);
  return {};
}

Status createDirectories(const std::string& path, unsigned mode) {
  const std::string clean = cleanPath(path);
  struct stat st {};
  if (::stat(clean.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(sysError("mkdir", clean, ENOTDIR));
  }
  const std::string parent = dirName(clean);
  // Parents come first, since mkdir makes one level only. For /a/b/c with just /a present, the
  // nested call makes /a/b and this one then adds c, both with the same mode.
  if (parent != clean && parent != "." && parent != "/") {
    if (auto s = createDirectories(parent, mode); !s) return s;
  }
  // EEXIST is accepted because another process may create the folder between the stat above and
  // this call.
  if (::mkdir(clean.c_str(), mode) != 0 && errno != EEXIST) return fail(sysError("mkdir", clean, errno));
  return {};
}

// Truncates the target before writing, so a failure part-way leaves it incomplete;
// replaceFileAtomically avoids that. The mode counts only when the file is created, and the umask
// narrows it.
Status writeFile(const std::string& path, const std::string& data, unsigned createMode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, createMode);
  if (fd < 0) return fail(sysError("open", path, errno));
  if (!writeAll(fd, data)) {
    const int err = errno;
    ::close(fd);
    return fail(sysError("write", path, err));
  }
  // Some file systems report a failed write only at close, so its result decides success too.
  if (::close(fd) != 0) return fail(sysError("close", path, errno));
  return {};
}

namespace {

// ".config.json.<pid>-<random>.tmp": the process id tells a later run whether
// the writer is still at work.
constexpr std::string_view kTempSuffix = ".tmp";

std::string tempPrefix(const std::string& path) { return "." + baseName(path) + "."; }

}  // namespace

// Best effort: a folder that cannot be opened or a file that cannot be unlinked is passed over
// silently, and the caller goes on.
void removeStaleTemporaries(const std::string& path) {
  const std::string dir = dirName(path);
  const std::string prefix = tempPrefix(path);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (const dirent* entry = ::readdir(d)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(prefix) || !name.ends_with(kTempSuffix)) continue;
    // For config.json, ".config.json.4242-00001a2b.tmp" leaves "4242-00001a2b" here. The dash is
    // at 4, and the digits before it must parse completely as a positive process id.
    const std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - kTempSuffix.size());
    const std::size_t dash = middle.find('-');
    if (dash != std::string_view::npos) {
      long pid = 0;
      const auto [end, ec] = std::from_chars(middle.data(), middle.data() + dash, pid);
      if (ec != std::errc() || end != middle.data() + dash || pid <= 0) continue;
      // A writer still running finishes (and renames) its own.
      if (pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    } else if (middle.size() != 8 ||
               !std::ranges::all_of(middle, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; })) {
      continue;  // earlier versions named theirs with 8 hex digits alone
    }
    ::unlinkat(::dirfd(d), std::string(name).c_str(), 0);
  }
  ::closedir(d);
}

namespace {

// The temporary's content, complete and flushed, under the name `tmp`.
Status writeTemporary(const std::string& path, const std::string& tmp, const std::string& data, unsigned mode) {
  // Unnamed until complete (Linux O_TMPFILE, linked through /proc): a kill
  // while writing leaves nothing. Elsewhere, a named file from the start.
  int fd = -1;
  // Tells the cleanup below whether the name tmp exists yet: it must be unlinked for a named file,
  // while an unnamed one vanishes when its descriptor is closed.
  bool unnamed = false;
#ifdef O_TMPFILE
  // O_TMPFILE takes a folder, and the target's own is used because neither linkat nor rename can
  // cross file systems. If the open fails, the named file below is used.
  fd = ::open(dirName(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  unnamed = fd >= 0;
#endif
  if (!unnamed) fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return fail(sysError("open", tmp, errno));
  const auto abandon = [&](const std::string& op, int err) {
    ::close(fd);
    if (!unnamed) ::unlink(tmp.c_str());
    return fail(sysError(op, path, err));
  };
  if (!writeAll(fd, data)) return abandon("write", errno);
  // The umask may have removed bits from the mode given to open; fchmod sets it exactly, before
  // the file appears under its final name.
  if (::fchmod(fd, mode) != 0) return abandon("chmod", errno);
  // The data must reach the disk before the rename; otherwise a system crash could leave the new
  // name on a file with missing content.
  if (::fsync(fd) != 0) return abandon("sync", errno);
  if (unnamed) {
    // The /proc entry is a symbolic link to the open file, so linkat needs AT_SYMLINK_FOLLOW to
    // give the file itself a name rather than the link.
    const std::string self = fmt::format("/proc/self/fd/{}", fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, tmp.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      ::close(fd);
      // No /proc to name it through: write it the plain way.
      fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (fd < 0) return fail(sysError("open", tmp, errno));
      unnamed = false;
      if (!writeAll(fd, data)) return abandon("write", errno);
      if (::fchmod(fd, mode) != 0) return abandon("chmod", errno);
      if (::fsync(fd) != 0) return abandon("sync", errno);
    }
  }
  // On each path that gets here the file already has its name, so a failed close must unlink it
  // whatever unnamed says.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail(sysError("close", path, err));
  }
  return {};
}

}  // namespace

// Where the system allows, the data stays unnamed until complete, so a process
// killed part-way leaves nothing behind; what earlier, killed runs left is
// removed first.
Status replaceFileAtomically(const std::string& path, const std::string& data, unsigned mode) {
  removeStaleTemporaries(path);
  std::random_device rd;
  const std::string tmp =
      fmt::format("{}/{}{}-{:08x}{}", dirName(path), tempPrefix(path), ::getpid(), rd(), kTempSuffix);
  if (auto s = writeTemporary(path, tmp, data, mode); !s) return s;
  // rename replaces an existing target in one step. It acts on the name, so if path is a symbolic
  // link, the link is replaced and its target stays as it was.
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

Result<WriteAccess> writeAccess(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return WriteAccess{};
    return fail(sysError("stat", path, errno));
  }
  WriteAccess access;
  access.exists = true;
  // Root counts as the user here, since root can change the file in any case; checkOwnFolder is
  // stricter and wants the effective user itself.
  access.ownedByUser = st.st_uid == ::geteuid() || st.st_uid == 0;
  // Group and world write bits both count: 0775 & 0022 is 0020, so true, while 0755 gives 0.
  access.othersCanWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  access.sticky = (st.st_mode & S_ISVTX) != 0;
  return access;
}

// A missing folder passes, so it can be created afterwards. lstat sees a link itself, which is why
// a link to a fitting folder is still refused. Mode 0755 passes and 0770 does not.
Status checkOwnFolder(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return fail(sysError("stat", path, errno));
  }
  if (S_ISLNK(st.st_mode)) return fail(fmt::format("{} is a symbolic link", path));
  if (!S_ISDIR(st.st_mode)) return fail(fmt::format("{} is not a folder", path));
  if (st.st_uid != ::geteuid()) return fail(fmt::format("{} belongs to another user", path));
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return fail(fmt::format("other users can write {}", path));
  return {};
}

Status appendWithSingleWrite(const std::string& path, const std::string& data, unsigned mode) {
  // A link planted there must not send the line (and the mode) elsewhere.
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fail(sysError("open", path, errno));
  const auto failWith = [&](const char* op, int err) {
    ::close(fd);
    return fail(sysError(op, path, err));
  };
  // Appenders take turns: the look at the last byte and the write must not
  // see another hook's line half written.
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failWith("stat", errno);
  if (!S_ISREG(st.st_mode)) return failWith("open", EINVAL);
  // open applies the mode only to a file it creates; this also brings an existing file to the
  // wanted mode.
  if (::fchmod(fd, mode) != 0) return failWith("chmod", errno);
  // An append cut short (a full disk, a size limit) left a partial line; this
  // one must not be glued onto it.
  std::string_view bytes = data;
  std::string separated;
  // Only data that ends in a newline is treated as a line. If the file ends in "abc" and data is
  // "x\n", "\nx\n" is written and the cut-off piece keeps its own line. last starts as a newline,
  // so a failed pread adds nothing.
  if (st.st_size > 0 && !data.empty() && data.back() == '\n') {
    char last = '\n';
    if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') {
      separated = "\n" + data;
      bytes = separated;
    }
  }
  // One write call per line keeps concurrent appenders from interleaving.
  ssize_t n;
  do {
    n = ::write(fd, bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  const int err = errno;
  ::close(fd);
  if (n < 0) return fail(sysError("write", path, err));
  // A short write is reported as EIO and not continued, since the rest would need a second write.
  // The partial line stays, and the next append starts on a fresh one.
  if (static_cast<std::size_t>(n) != bytes.size()) return fail(sysError("write", path, EIO));
  return {};
}

// A file that is already gone is a success, marked by true in the result, so callers can tell it
// from an actual removal.
std::expected<RemoveResult, Error> removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return RemoveResult{true};
    return std::unexpected(sysError("remove", path, errno));
  }
  return RemoveResult{false};
}

}  // namespace quorvel::platform
