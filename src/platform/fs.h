#pragma once
// Files and folders with permission bits. Error texts follow the form
// "<operation> <path>: <reason>".
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quorvel::platform {

char pathSeparator();
// Joined with the platform's separator and cleaned.
std::string joinPath(const std::string& a, const std::string& b);
// Separators normalised, "." and ".." resolved lexically, no trailing separator.
std::string cleanPath(const std::string& path);
Result<std::string> absolutePath(const std::string& path);
std::string baseName(const std::string& path);
std::string dirName(const std::string& path);

enum class EntryKind { Missing, File, Directory, Other };
// Missing only when the entry does not exist; other failures are errors.
Result<EntryKind> entryKind(const std::string& path);
bool isDirectory(const std::string& path);
// The size of a regular file (links followed); nothing for anything else.
std::optional<std::uint64_t> regularFileSize(const std::string& path);
// Where a write to `path` lands: the file a symbolic link there names (every
// link followed), else `path` itself, also when the link cannot be resolved.
std::string linkTarget(const std::string& path);
// The path with every link along it followed, as the system resolves it (the
// part that does not exist taken as written), cleaned; `path` cleaned when
// it cannot be resolved.
std::string resolvedPath(const std::string& path);

// Paths compared as the file system compares names: both cleaned, letter
// case folded where it ignores case (Windows, macOS). `inner` as a path
// relative to `folder` when it lies inside it (with the system's
// separators, letter case as `inner` writes it); empty when it does not, or
// when it is `folder` itself.
std::string pathInside(const std::string& folder, const std::string& inner);
bool samePath(const std::string& a, const std::string& b);

struct FileEntry {
  std::string path;  // relative to the folder listed, '/'-separated
  std::uint64_t size = 0;
  bool operator==(const FileEntry&) const = default;
};
// Every regular file under `root` (links not followed), without descending
// into folders named ".git". Entries that cannot be read are passed over.
std::vector<FileEntry> listFiles(const std::string& root);

struct ReadError {
  bool notFound = false;
  Error error;
};
std::expected<std::string, ReadError> readFile(const std::string& path);

// How far a read of a file others might have put there may go.
struct ReadBounds {
  // More bytes than this is an error; nothing beyond it is read.
  std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
  // A symbolic link at the path is an error, never followed.
  bool noFollow = false;
  // Anything but a regular file (a device, a FIFO, a folder) is an error,
  // found without reading or waiting on it.
  bool regularOnly = false;
};
std::expected<std::string, ReadError> readFile(const std::string& path, const ReadBounds& bounds);
// The file a piece at a time, within `bounds`; a failed `piece` ends the read
// with its error.
std::expected<void, ReadError> readFilePieces(const std::string& path, const ReadBounds& bounds,
                                              const std::function<Status(std::string_view)>& piece);
// Each line of the file (without its line feed, numbered from 1) to `line`,
// within `bounds`; a line longer than `longestLine` is passed as empty with
// `tooLong` set, and its bytes are never held, so memory stays bounded
// whatever the file holds.
std::expected<void, ReadError> forEachLine(
    const std::string& path, const ReadBounds& bounds, std::size_t longestLine,
    const std::function<void(std::string_view line, std::size_t number, bool tooLong)>& line);

// Creates every missing level with the given mode.
Status createDirectories(const std::string& path, unsigned mode);
// Writes in place: creates with `mode` or truncates the existing file (whose
// permissions stay).
Status writeFile(const std::string& path, const std::string& data, unsigned createMode);
// Writes a temporary file beside `path` with `mode`, flushes it and renames it
// over the target, so a failed write never leaves a half-written file.
Status replaceFileAtomically(const std::string& path, const std::string& data, unsigned mode);
Status setMode(const std::string& path, unsigned mode);
// Who besides the user may change an entry (links followed): on POSIX, an
// owner other than the user or root, or write bits for group or others (a
// sticky folder lets others add entries but not replace ours). Windows keeps
// this in ACLs, which are not judged here: nothing is reported there.
struct WriteAccess {
  bool exists = false;
  bool ownedByUser = true;
  bool othersCanWrite = false;
  bool sticky = false;
};
Result<WriteAccess> writeAccess(const std::string& path);
// A folder the user alone can change, where it exists: not a symbolic link,
// owned by the user, no write bits for group or others. An error saying
// which of these fails; nothing to say where the folder is missing. Windows
// keeps this in ACLs, not judged here: nothing is said there.
Status checkOwnFolder(const std::string& path);
// Opens for appending (creating with `mode`), re-sets the mode, and writes the
// bytes with one write call.
Status appendWithSingleWrite(const std::string& path, const std::string& data, unsigned mode);

// A new, empty folder of this run's own under the system's temporary folder
// (mode 0700), and the removal of it with everything in it.
Result<std::string> makeTemporaryFolder();
void removeTree(const std::string& path);

struct RemoveResult {
  bool notFound = false;
};
std::expected<RemoveResult, Error> removeFile(const std::string& path);

}  // namespace quorvel::platform
