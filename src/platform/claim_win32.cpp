/*
 * Holds the claim as a LockFileEx lock on an open handle. claimFile opens the file with full
 * sharing, locks it and then asks whether it was marked for deletion in the meantime; only then
 * does a FileClaim carry the handle out. read and remove both work through that handle, and
 * closing it in release ends the claim.
 */
#include <fmt/format.h>
#include <windows.h>

#include "platform/claim.h"
#include "platform/win32_util.h"

namespace quorvel::platform {

namespace {

Error claimError(const char* op, const std::string& path, DWORD code) {
  return Error(fmt::format("{} {}: {}", op, path, win32::errorText(code)));
}

HANDLE asHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

FileClaim::~FileClaim() { release(); }

FileClaim::FileClaim(FileClaim&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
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
  // Closing the handle ends the lock as well.
  if (handle_ != -1) CloseHandle(asHandle(handle_));
  // -1 is the value of INVALID_HANDLE_VALUE, so an empty, moved-from or already released claim
  // closes nothing.
  handle_ = -1;
}

Result<std::string> FileClaim::read(std::size_t limit) const {
  std::string out;
  char buffer[16384];
  OVERLAPPED at{};
  std::uint64_t offset = 0;
  for (;;) {
    // The 64-bit position is passed in two halves: offset 0x100004000 gives Offset 0x4000 and
    // OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD n = 0;
    if (!ReadFile(asHandle(handle_), buffer, sizeof buffer, &n, &at)) {
      const DWORD code = GetLastError();
      // A read given an OVERLAPPED that starts at the end of the file fails with this code instead
      // of returning zero bytes, so it is the normal way out of the loop.
      if (code == ERROR_HANDLE_EOF) return out;
      return fail(claimError("read", path_, code));
    }
    if (n == 0) return out;
    out.append(buffer, n);
    offset += n;
    if (out.size() > limit) return fail(Error(fmt::format("read {}: larger than {} bytes", path_, limit)));
  }
}

Status FileClaim::remove() {
  // Marked for deletion through the handle that holds the claim: the name
  // goes when it closes, and nobody can open it again meanwhile.
  FILE_DISPOSITION_INFO disposition{TRUE};
  // This needs the DELETE access that claimFile asks for when it opens the file.
  const BOOL marked =
      SetFileInformationByHandle(asHandle(handle_), FileDispositionInfo, &disposition, sizeof disposition);
  // Fetched before release, because CloseHandle may overwrite the thread's last error.
  const DWORD code = marked ? ERROR_SUCCESS : GetLastError();
  release();
  if (!marked) return fail(claimError("remove", path_, code));
  return {};
}

Result<std::optional<FileClaim>> claimFile(const std::string& path, bool create, bool wait) {
  // Sharing everything lets several processes have the file open at once, so the lock decides who
  // holds it, and a waiter can be blocked on it. The reparse point flag opens a symbolic link
  // itself, not its target.
  const HANDLE h =
      CreateFileW(win32::widen(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, create ? OPEN_ALWAYS : OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // Missing, or marked for deletion by the holder that finished with it.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_ACCESS_DENIED) {
      return std::optional<FileClaim>();
    }
    return fail(claimError("open", path, code));
  }
  FileClaim claim(reinterpret_cast<std::intptr_t>(h), path);
  OVERLAPPED whole{};
  const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  // The range starts at offset 0 and has the largest 64-bit length, so it covers the whole file.
  // The handle is not opened for overlapped work, so without the fail flag this call blocks until
  // the lock is free.
  if (!LockFileEx(h, flags, 0, MAXDWORD, MAXDWORD, &whole)) {
    const DWORD code = GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return std::optional<FileClaim>();
    return fail(claimError("lock", path, code));
  }
  FILE_STANDARD_INFO info{};
  if (!GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info)) {
    return fail(claimError("stat", path, GetLastError()));
  }
  // A waiter that had the file open before the holder marked it gets the lock once the holder
  // closes, but the file is on its way out.
  if (info.DeletePending || info.Directory) return std::optional<FileClaim>();
  return std::optional<FileClaim>(std::move(claim));
}

}  // namespace quorvel::platform
