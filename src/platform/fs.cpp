// Path rules shared by every platform; the separator and the volume prefix
// come from the platform file.
#include "platform/fs.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "platform/file_replace.h"
#include "platform/fs_internal.h"

namespace quorvel::platform {

// Default bounds: no size limit, links followed, any kind of file accepted.
std::expected<std::string, ReadError> readFile(const std::string& path) { return readFile(path, ReadBounds{}); }

std::expected<std::string, ReadError> readFile(const std::string& path, const ReadBounds& bounds) {
  std::string data;
  auto read = readFilePieces(path, bounds, [&](std::string_view piece) -> Status {
    data.append(piece);
    return {};
  });
  // The bytes gathered before a failure are dropped, so a caller gets the whole file or an error.
  if (!read) return std::unexpected(read.error());
  return data;
}

// Pieces may break anywhere, so `current` carries the unfinished line from one piece to the next,
// and `number` counts across all of them. The view handed to `line` points into `current` and is
// valid only during that call.
std::expected<void, ReadError> forEachLine(
    const std::string& path, const ReadBounds& bounds, std::size_t longestLine,
    const std::function<void(std::string_view line, std::size_t number, bool tooLong)>& line) {
  std::string current;
  bool tooLong = false;
  std::size_t number = 0;
  auto read = readFilePieces(path, bounds, [&](std::string_view piece) -> Status {
    while (!piece.empty()) {
      const auto end = piece.find('\n');
      const std::string_view part = piece.substr(0, end);
      // Tested before appending, so `current` never exceeds the limit: with a limit of 10, 8 bytes
      // held and 3 more arriving, the line is given up. One of exactly 10 bytes still passes.
      if (!tooLong && current.size() + part.size() > longestLine) {
        tooLong = true;
        // Swapping with an empty string gives the memory back, where clear() may keep the
        // capacity.
        std::string().swap(current);
      }
      if (!tooLong) current.append(part);
      if (end == std::string_view::npos) break;
      line(tooLong ? std::string_view() : std::string_view(current), ++number, tooLong);
      current.clear();
      tooLong = false;
      piece.remove_prefix(end + 1);
    }
    return {};
  });
  // Lines already passed on stay passed on after a read error; an unfinished one is not reported.
  if (!read) return read;
  // A last line without a line feed is reported here, while a file ending in one gets no extra
  // empty line. `tooLong` is tested too because `current` is empty for such a line.
  if (!current.empty() || tooLong) line(tooLong ? std::string_view() : std::string_view(current), ++number, tooLong);
  return {};
}

// Works on the text alone, without asking the file system: "/a/./b//../c" becomes "/a/c", and an
// empty path becomes ".".
std::string cleanPath(const std::string& path) {
  const char sep = pathSeparator();
  std::string p = path;
  if (sep == '\\') {
    for (char& c : p) {
      if (c == '/') c = '\\';
    }
  }
  const std::size_t vol = volumeNameLength(p);
  const std::string volume = p.substr(0, vol);
  std::string rest = p.substr(vol);
  if (rest.empty()) return volume.empty() ? "." : volume;
  const bool rooted = rest[0] == sep;
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && rest[i] == sep) ++i;
    const std::size_t start = i;
    while (i < rest.size() && rest[i] != sep) ++i;
    if (start == i) break;
    std::string part = rest.substr(start, i - start);
    if (part == ".") continue;
    if (part == "..") {
      // A ".." removes the name before it. With none left it is dropped under a root ("/../a" is
      // "/a") but kept in a relative path: "../x/../.." gives "../..".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(std::move(part));
  }
  std::string out = volume;
  if (rooted) out.push_back(sep);
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out.push_back(sep);
    out += parts[k];
  }
  if (out.empty()) return ".";
  // A volume with a relative rest that cancelled out, such as "C:x\..", becomes "C:." and not the
  // bare volume.
  if (out == volume && !rooted) out += ".";
  return out;
}

std::string joinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b.empty() ? std::string() : cleanPath(b);
  if (b.empty()) return cleanPath(a);
  // A leading separator in `b` does not restart the path: "/a" and "/b" join to "/a/b".
  return cleanPath(a + pathSeparator() + b);
}

// Trailing separators are ignored: "/a/b/" gives "b", "/" gives the separator and an empty path
// gives ".".
std::string baseName(const std::string& path) {
  if (path.empty()) return ".";
  std::string p = path.substr(volumeNameLength(path));
  while (p.size() > 1 && isSeparator(p.back())) p.pop_back();
  if (p.size() == 1 && isSeparator(p[0])) return std::string(1, pathSeparator());
  std::size_t i = p.size();
  while (i > 0 && !isSeparator(p[i - 1])) --i;
  p = p.substr(i);
  return p.empty() ? std::string(1, pathSeparator()) : p;
}

// Cuts after the last separator and cleans what is left, so "/a/b" gives "/a", "/a" gives "/" and
// "a" gives ".". Unlike baseName it does not strip a trailing separator first: "/a/b/" gives
// "/a/b".
std::string dirName(const std::string& path) {
  const std::size_t vol = volumeNameLength(path);
  std::size_t i = path.size();
  while (i > vol && !isSeparator(path[i - 1])) --i;
  std::string dir = cleanPath(path.substr(vol, i - vol));
  if (dir == "." && vol > 0) return path.substr(0, vol) + ".";
  return path.substr(0, vol) + dir;
}

bool isDirectory(const std::string& path) {
  // A failed lookup counts as "not a directory"; callers that need the reason use entryKind.
  const auto kind = entryKind(path);
  return kind && *kind == EntryKind::Directory;
}

std::string linkTarget(const std::string& path) {
  // Our strings are UTF-8 on every system; a plain std::string would be read
  // in the ANSI code page on Windows.
  const auto toPath = [](const std::string& s) { return std::filesystem::path(std::u8string(s.begin(), s.end())); };
  const auto fromPath = [](const std::filesystem::path& p) {
    const std::u8string text = p.u8string();
    return std::string(text.begin(), text.end());
  };
  std::string current = path;
  // Hop by hop, so that a link whose target does not exist yet still names
  // it; as many links as the system itself follows before it gives up.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    // A missing entry is no link either, so this also ends the chain at a target that does not
    // exist yet.
    if (!std::filesystem::is_symlink(toPath(current), ec)) return current;
    const std::filesystem::path target = std::filesystem::read_symlink(toPath(current), ec);
    if (ec) return current;
    // A relative target is read from the folder of the link that holds it, not from the current
    // folder.
    current = target.is_absolute() ? fromPath(target) : joinPath(dirName(current), fromPath(target));
  }
  return current;
}

namespace {

// How far `path` and `prefix` agree, name by name as the file system compares
// them: the bytes of `path` that match all of `prefix`; npos if they differ.
std::size_t matchedPrefix(const std::string& prefix, const std::string& path) {
  const bool fold = namesFoldCase();
  // Two indexes, because letters that fold alike may take different numbers of bytes in UTF-8. The
  // result therefore counts bytes of `path`, not of `prefix`.
  std::size_t i = 0, j = 0;
  while (i < prefix.size()) {
    if (j >= path.size()) return std::string::npos;
    if (isSeparator(prefix[i]) && isSeparator(path[j])) {
      ++i;
      ++j;
      continue;
    }
    std::size_t li = 0, lj = 0;
    bool vi = true, vj = true;
    char32_t a = decodeRune(prefix, i, li, vi), b = decodeRune(path, j, lj, vj);
    if (fold) {
      a = simpleFold(a);
      b = simpleFold(b);
    }
    // Where the decoder clears the flag, the raw bytes must agree as well, so two different bad
    // bytes do not pass as equal.
    if (a != b || vi != vj || (!vi && prefix[i] != path[j])) return std::string::npos;
    i += li;
    j += lj;
  }
  return j;
}

}  // namespace

Result<std::string> makeTemporaryFolder() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) return fail(fmt::format("find the temporary folder: {}", ec.message()));
  // A name no other run picks: the address of a local and the clock, tried again when taken.
  const auto seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                    reinterpret_cast<std::uintptr_t>(&ec);
  for (std::uint64_t attempt = 0; attempt < 100; ++attempt) {
    const fs::path dir = base / fmt::format("quorvel-{:x}", seed + attempt * 7919);
    // create_directory returns false without an error when the folder already exists, which leads
    // to the next name; a real error ends the search below.
    if (fs::create_directory(dir, ec)) {
      fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
      const std::u8string text = dir.u8string();
      return std::string(text.begin(), text.end());
    }
    if (ec) return fail(fmt::format("create a temporary folder in {}: {}", base.string(), ec.message()));
  }
  return fail("create a temporary folder: every name tried was taken");
}

void removeTree(const std::string& path) {
  // Taking an error code keeps remove_all from throwing; a failed removal goes unreported.
  std::error_code ec;
  std::filesystem::remove_all(
      std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size())), ec);
}

// Compares cleaned text only, so links and the current folder play no part; pass both paths in the
// same form, such as resolvedPath gives.
std::string pathInside(const std::string& folder, const std::string& inner) {
  const std::string base = cleanPath(folder), path = cleanPath(inner);
  const std::size_t end = matchedPrefix(base, path);
  if (end == std::string::npos || end >= path.size()) return {};
  // The folder's name must end where the path's does: /a/b holds /a/b/c, not /a/bc.
  if (isSeparator(path[end])) return path.substr(end + 1);
  // A root keeps its separator when cleaned, so the match has already consumed it: "/" against
  // "/a" ends at 1, and the rest is "a".
  if (!base.empty() && isSeparator(base.back())) return path.substr(end);  // the root
  return {};
}

bool samePath(const std::string& a, const std::string& b) {
  const std::string x = cleanPath(a), y = cleanPath(b);
  // matchedPrefix only shows that `y` starts with `x`; reaching the end of `y` makes them equal.
  // npos equals no size, so a mismatch is false.
  return matchedPrefix(x, y) == y.size();
}

std::string resolvedPath(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p(std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()));
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(p, ec);
  if (ec) return cleanPath(path);
  const std::u8string text = resolved.u8string();
  return cleanPath(std::string(text.begin(), text.end()));
}

std::optional<std::uint64_t> regularFileSize(const std::string& path) {
  // From UTF-8 explicitly: a narrow string would be read in the ANSI code page on Windows.
  const std::filesystem::path p(std::u8string(reinterpret_cast<const char8_t*>(path.data()), path.size()));
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec)) return std::nullopt;
  const std::uintmax_t size = std::filesystem::file_size(p, ec);
  // The file can vanish between the two calls, so the size query needs its own check.
  if (ec) return std::nullopt;
  return static_cast<std::uint64_t>(size);
}

std::vector<FileEntry> listFiles(const std::string& root) {
  namespace fs = std::filesystem;
  std::vector<FileEntry> out;
  std::error_code ec;
  const fs::path base(std::u8string(reinterpret_cast<const char8_t*>(root.data()), root.size()));
  fs::recursive_directory_iterator it(base, fs::directory_options::skip_permission_denied, ec), end;
  // The queries in the body reuse `ec`, but increment sets it afresh before the loop tests it, so
  // a failed query on one entry does not end the listing.
  for (; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    // Only a real folder is skipped this way; a regular file named ".git" is listed like others.
    if (entry.is_directory(ec) && !entry.is_symlink(ec) && entry.path().filename() == ".git") {
      // Must come before the increment, which would otherwise step into the folder.
      it.disable_recursion_pending();
      continue;
    }
    if (entry.is_symlink(ec) || !entry.is_regular_file(ec)) continue;
    const std::u8string rel = entry.path().lexically_relative(base).generic_u8string();
    out.push_back({std::string(rel.begin(), rel.end()), static_cast<std::uint64_t>(entry.file_size(ec))});
  }
  return out;
}

}  // namespace quorvel::platform
