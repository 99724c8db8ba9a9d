#pragma once
// Files and folders with permission bits. Error texts follow the form
// "<operation> <path>: <reason>".
#include <cstdint>
#include <optional>
#include <string>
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

struct FileEntry {
  std::string path;  // relative to the folder listed, '/'-separated
  std::uint64_t size = 0;
};
// Every regular file under `root` (links not followed), without descending
// into folders named ".git". Entries that cannot be read are passed over.
std::vector<FileEntry> listFiles(const std::string& root);

struct ReadError {
  bool notFound = false;
  Error error;
};
std::expected<std::string, ReadError> readFile(const std::string& path);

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
// Opens for appending (creating with `mode`), re-sets the mode, and writes the
// bytes with one write call.
Status appendWithSingleWrite(const std::string& path, const std::string& data, unsigned mode);

struct RemoveResult {
  bool notFound = false;
};
std::expected<RemoveResult, Error> removeFile(const std::string& path);

}  // namespace quorvel::platform
