/*
 * Implements the same file-system functions on the Win32 API. Paths are widened for the system
 * calls, and GetLastError codes become messages through sysError. A replacement clears old
 * temporaries, writes and flushes a new one in the target's folder, closes it and moves it over
 * the target, in that order. Appending works in place under a lock on the whole file. Of the
 * POSIX-style modes only the owner's write bit has an effect, as the read-only attribute; the
 * functions that create folders or write whole files ignore the mode.
 */
#include <fmt/format.h>
#include <windows.h>

#include <random>

#include "platform/file_replace.h"
#include "platform/fs.h"
#include "platform/fs_internal.h"
#include "platform/win32_util.h"

namespace quorvel::platform {

using win32::widen;

namespace {

Error sysError(const std::string& op, const std::string& path, DWORD code) {
  return Error(fmt::format("{} {}: {}", op, path, win32::errorText(code)));
}

// Windows has separate codes for a missing file and a missing parent folder; both count as not
// found, for reading, removing and entryKind alike.
bool isNotFound(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

bool writeAll(HANDLE h, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // WriteFile takes a 32-bit count, so larger data goes out in pieces of at most 1 GiB; 2.5 GiB
    // takes three calls when each one writes its full piece.
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, data.data() + done, chunk, &written, nullptr)) return false;
    done += written;
  }
  return true;
}

}  // namespace

char pathSeparator() { return '\\'; }
bool isSeparator(char c) { return c == '\\' || c == '/'; }
bool namesFoldCase() { return true; }

// Length of the part in front of the path proper: 2 for "C:\x", and 11 for "\\srv\share\x", where
// the scan stops at the separator after the share. A path with neither form, or a server without a
// share, gives 0.
std::size_t volumeNameLength(const std::string& path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'))) {
    return 2;
  }
  // \\server\share
  if (path.size() >= 5 && isSeparator(path[0]) && isSeparator(path[1]) && !isSeparator(path[2])) {
    std::size_t i = 3;
    while (i < path.size() && !isSeparator(path[i])) ++i;
    // Something must follow the separator after the server name; "\\srv\" alone is not a volume.
    if (i + 1 < path.size()) {
      ++i;
      while (i < path.size() && !isSeparator(path[i])) ++i;
      return i;
    }
  }
  return 0;
}

Result<std::string> absolutePath(const std::string& path) {
  // An empty path stands for the current folder, as GetFullPathNameW refuses an empty name.
  const std::wstring w = widen(path.empty() ? "." : path);
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return fail(sysError("abs", path, GetLastError()));
  std::wstring out(n, L'\0');
  // The first call returns the size with the terminating zero, this one the length without it, so
  // the resize below trims that last character.
  n = GetFullPathNameW(w.c_str(), n, out.data(), nullptr);
  out.resize(n);
  return cleanPath(win32::narrow(out));
}

Result<EntryKind> entryKind(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &data)) {
    const DWORD code = GetLastError();
    if (isNotFound(code)) return EntryKind::Missing;
    return fail(sysError("stat", path, code));
  }
  // Links are not followed here: the attributes are those of the entry itself, and whatever is not
  // a folder is reported as a file.
  return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::Directory : EntryKind::File;
}

std::expected<void, ReadError> readFilePieces(const std::string& path, const ReadBounds& bounds,
                                              const std::function<Status(std::string_view)>& piece) {
  // With noFollow a reparse point (a link or a junction) is opened itself,
  // and refused, rather than what it points at.
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | (bounds.noFollow ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  // Sharing all three kinds of access lets other processes write, rename or delete the file while
  // it is being read.
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    return std::unexpected(ReadError{isNotFound(code), sysError("open", path, code)});
  }
  const auto failWith = [&](Error error) {
    CloseHandle(h);
    return std::unexpected(ReadError{false, std::move(error)});
  };
  // Checked on the open handle, so the answer is about the very file that is read. With
  // regularOnly alone a link has already been followed and its target is judged; with noFollow the
  // link's own attributes show the reparse point.
  if (bounds.noFollow || bounds.regularOnly) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      return failWith(Error(fmt::format("open {}: not a regular file", path)));
    }
  }
  char buf[65536];
  std::uint64_t total = 0;
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) return failWith(sysError("read", path, GetLastError()));
    if (n == 0) break;
    total += n;
    // Checked before the piece is passed on, though earlier pieces have been delivered by then, so
    // a caller cannot count on getting nothing from a file that is too large.
    if (total > bounds.limit) {
      return failWith(Error(fmt::format("read {}: larger than {} bytes", path, bounds.limit)));
    }
    // The view is valid only during the call, because the next ReadFile reuses buf.
    if (auto s = piece(std::string_view(buf, n)); !s) return failWith(s.error());
  }
  CloseHandle(h);
  return {};
}

Status createDirectories(const std::string& path, unsigned) {
  const std::string clean = cleanPath(path);
  if (isDirectory(clean)) return {};
  const std::string parent = dirName(clean);
  // The recursion ends at a folder that exists or at a root, where dirName gives back the same
  // path.
  if (parent != clean && !parent.empty()) {
    if (auto s = createDirectories(parent, 0); !s) return s;
  }
  // ERROR_ALREADY_EXISTS is accepted because another process may have made the folder since the
  // check above.
  if (!CreateDirectoryW(widen(clean).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return fail(sysError("mkdir", clean, GetLastError()));
  }
  return {};
}

Status writeFile(const std::string& path, const std::string& data, unsigned) {
  // CREATE_ALWAYS empties an existing file at once, so a failed write leaves partial content.
  // Others may read meanwhile but cannot open the file for writing.
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(sysError("open", path, GetLastError()));
  const bool ok = writeAll(h, data);
  // The code is read before CloseHandle, which may set a new one; it has meaning only when ok is
  // false.
  const DWORD code = GetLastError();
  CloseHandle(h);
  if (!ok) return fail(sysError("write", path, code));
  return {};
}

void removeStaleTemporaries(const std::string& path) {
  // A temporary still being written is open without sharing, so deleting it
  // fails: only those of runs that ended are removed.
  // Built by appends: GCC 12 warns wrongly (-Wrestrict) on "." + string.
  std::string prefix = ".";
  prefix += baseName(path);
  prefix += '.';
  WIN32_FIND_DATAW found;
  // For config.json the pattern is ".config.json.*.tmp", which covers the names
  // replaceFileAtomically makes.
  HANDLE find = FindFirstFileW(widen(joinPath(dirName(path), prefix + "*.tmp")).c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      // The result is ignored on purpose: a refused deletion is how a temporary still in use is
      // left in place.
      DeleteFileW((widen(dirName(path)) + L"\\" + found.cFileName).c_str());
    }
  } while (FindNextFileW(find, &found));
  FindClose(find);
}

Status replaceFileAtomically(const std::string& path, const std::string& data, unsigned) {
  removeStaleTemporaries(path);
  std::random_device rd;
  const std::string tmp = joinPath(dirName(path), fmt::format(".{}.{:08x}.tmp", baseName(path), rd()));
  // Share mode 0 is what protects this file from removeStaleTemporaries in another process, and
  // CREATE_NEW fails rather than reuse an existing name.
  HANDLE h = CreateFileW(widen(tmp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(sysError("open", tmp, GetLastError()));
  // The flush puts the data on disk before the move makes it visible under the final name.
  bool ok = writeAll(h, data) && FlushFileBuffers(h);
  DWORD code = GetLastError();
  // The handle must be closed before the move: it shares nothing, so renaming the file would fail
  // while it is open.
  CloseHandle(h);
  // The write-through flag makes the call return only once the move is on disk.
  if (ok && !MoveFileExW(widen(tmp).c_str(), widen(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ok = false;
    code = GetLastError();
  }
  if (!ok) {
    DeleteFileW(widen(tmp).c_str());
    return fail(sysError("write", path, code));
  }
  return {};
}

Status setMode(const std::string& path, unsigned mode) {
  // Windows keeps only the read-only bit; access control lists are left alone.
  const std::wstring w = widen(path);
  DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return fail(sysError("chmod", path, GetLastError()));
  // 0200 is the owner's write bit: 0600 has it, so read-only is cleared, while 0444 lacks it and
  // sets read-only. The other attributes are kept.
  attrs = (mode & 0200) ? (attrs & ~FILE_ATTRIBUTE_READONLY) : (attrs | FILE_ATTRIBUTE_READONLY);
  if (!SetFileAttributesW(w.c_str(), attrs)) return fail(sysError("chmod", path, GetLastError()));
  return {};
}

// Succeeds for each path without looking at it, so on Windows the result says nothing about owner,
// links or access.
Status checkOwnFolder(const std::string&) { return {}; }

Status appendWithSingleWrite(const std::string& path, const std::string& data, unsigned mode) {
  // FILE_FLAG_OPEN_REPARSE_POINT: a link planted there is opened itself, not
  // followed, and then refused.
  HANDLE h = CreateFileW(widen(path).c_str(), FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(sysError("open", path, GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    CloseHandle(h);
    return fail(sysError("open", path, ERROR_CANT_ACCESS_FILE));
  }
  // Works by path while the handle is open. The handle does not share deletion, so the file cannot
  // be renamed or deleted in between.
  if (auto s = setMode(path, mode); !s) {
    CloseHandle(h);
    return s;
  }
  // Appenders take turns: the look at the last byte and the write must not
  // see another hook's line half written. Closing the handle unlocks.
  OVERLAPPED whole{};
  (void)LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole);
  // An append cut short left a partial line; this one must not be glued onto it.
  std::string separated;
  const std::string* bytes = &data;
  LARGE_INTEGER size{};
  // Only data ending in a newline is treated as a line, and an empty file needs no separator.
  if (!data.empty() && data.back() == '\n' && GetFileSizeEx(h, &size) && size.QuadPart > 0) {
    OVERLAPPED at{};
    // The offset of the last byte is split into two 32-bit halves: for a size of 4294967297 it is
    // 4294967296, so Offset is 0 and OffsetHigh is 1.
    at.Offset = static_cast<DWORD>((size.QuadPart - 1) & 0xffffffff);
    at.OffsetHigh = static_cast<DWORD>((size.QuadPart - 1) >> 32);
    char last = '\n';
    DWORD got = 0;
    if (ReadFile(h, &last, 1, &got, &at) && got == 1 && last != '\n') {
      separated = "\n" + data;
      bytes = &separated;
    }
  }
  DWORD written = 0;
  // The handle has append access but no general write access, so the system puts the data at the
  // end of the file, wherever the read above left the position.
  const BOOL ok = WriteFile(h, bytes->data(), static_cast<DWORD>(bytes->size()), &written, nullptr);
  const DWORD code = GetLastError();
  CloseHandle(h);
  if (!ok || written != bytes->size()) return fail(sysError("write", path, code));
  return {};
}

std::expected<RemoveResult, Error> removeFile(const std::string& path) {
  if (!DeleteFileW(widen(path).c_str())) {
    const DWORD code = GetLastError();
    if (isNotFound(code)) return RemoveResult{true};
    return std::unexpected(sysError("remove", path, code));
  }
  return RemoveResult{false};
}

Result<WriteAccess> writeAccess(const std::string& path) {
  WriteAccess access;
  // Only existence is filled in; the other members keep their defaults. Any failure to read the
  // attributes, not just a missing file, counts as not existing.
  access.exists = GetFileAttributesW(win32::widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
  return access;
}

}  // namespace quorvel::platform
