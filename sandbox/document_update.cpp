/*
 * Turns a Git patch and a list of changed files into a verdict on a document update. The patch is
 * read once into per-file counts of added and removed non-blank lines. Each changed Markdown
 * document is then matched to those counts by path and given a status, and two formatters word the
 * outcomes for people. The status strings set while assessing are compared again while wording the
 * verdict, so both places must change together.
 */
#include "document_update.h"

#include <charconv>
#include <optional>

#include "text_util.h"

namespace quorvel::sandbox {

namespace {

// Git writes a path with unusual bytes in C quotes with octal escapes, and
// ends a path that holds a space with a tab.
std::string unquotePatchPath(std::string_view text) {
  // The tab comes off first, because a closing quote is recognised only as the last character.
  if (!text.empty() && text.back() == '\t') text.remove_suffix(1);
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::string(text);
  text = text.substr(1, text.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const char c = text[++i];
    // Up to three octal digits make one byte, so \303\251 becomes the two bytes of one UTF-8
    // letter.
    if (c >= '0' && c <= '7') {
      int value = 0;
      std::size_t digits = 0;
      while (digits < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7') {
        value = value * 8 + (text[i] - '0');
        ++i;
        ++digits;
      }
      // The digit loop stops one past the last digit; stepping back lets the for loop's increment
      // land on the next unread character.
      --i;
      out.push_back(static_cast<char>(value));
      continue;
    }
    switch (c) {
      case 'a': out.push_back('\a'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'v': out.push_back('\v'); break;
      default: out.push_back(c); break;
    }
  }
  return out;
}

// "-12,3" or "-12": the line count, 1 when omitted.
int hunkRangeCount(std::string_view range) {
  const auto comma = range.find(',');
  if (comma == std::string_view::npos) return 1;
  int count = 0;
  const auto digits = range.substr(comma + 1);
  // Text that is not a number leaves the count at 0, so that side of the hunk claims no lines.
  std::from_chars(digits.data(), digits.data() + digits.size(), count);
  return count;
}

std::string plural(int n, std::string_view word) {
  return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

// The size test comes first, since size() - 3 would wrap around for a shorter path.
bool endsWithMarkdown(std::string_view path) {
  return path.size() >= 3 && asciiLower(path.substr(path.size() - 3)) == ".md";
}

}  // namespace

std::vector<FileLines> contentLinesByFile(std::string_view patch) {
  std::vector<FileLines> files;
  std::string oldPath, newPath;
  int oldLeft = 0;
  int newLeft = 0;
  // An index, not a pointer: `files` grows while we read.
  std::optional<std::size_t> current;
  while (!patch.empty()) {
    const auto end = patch.find('\n');
    std::string_view line = patch.substr(0, end);
    patch = end == std::string_view::npos ? std::string_view{} : patch.substr(end + 1);

    // A hunk lasts until both counts run out. With 2 old and 3 new lines left, a context line
    // leaves 1 and 2, and an added line after it leaves 1 and 1.
    if (oldLeft > 0 || newLeft > 0) {
      const char kind = line.empty() ? ' ' : line.front();
      if (kind == '+' || kind == '-' || kind == ' ') {
        if (kind != '+') --oldLeft;
        if (kind != '-') --newLeft;
        if (kind != ' ' && current && !isBlank(line.substr(1))) {
          LineCounts& counts = files[*current].lines;
          ++(kind == '+' ? counts.added : counts.removed);
        }
        continue;
      }
      // The marker belongs to neither side and uses up no count.
      if (kind == '\\') continue;  // "\ No newline at end of file"
      oldLeft = newLeft = 0;       // a cut-short patch; read on as headers
    }
    if (line.starts_with("diff --git ")) {
      oldPath.clear();
      newPath.clear();
      current.reset();
    } else if (line.starts_with("--- ")) {
      oldPath = unquotePatchPath(line.substr(4));
      current.reset();
    } else if (line.starts_with("+++ ")) {
      newPath = unquotePatchPath(line.substr(4));
    } else if (line.starts_with("@@ ")) {
      const auto minus = line.find(" -");
      const auto plus = line.find(" +");
      if (minus == std::string_view::npos || plus == std::string_view::npos) continue;
      // For "@@ -12,3 +14 @@" the ranges are "12,3" and "14", giving 3 old lines and 1 new one.
      const auto oldRange = line.substr(minus + 2, line.find(' ', minus + 2) - (minus + 2));
      const auto newRange = line.substr(plus + 2, line.find(' ', plus + 2) - (plus + 2));
      oldLeft = hunkRangeCount(oldRange);
      newLeft = hunkRangeCount(newRange);
      // The entry is made at a file's first hunk and reused by its later ones, so a section
      // without hunks, such as a pure rename, yields none.
      if (!current) {
        // A deleted file has /dev/null as its new path and goes by its old one.
        const std::string& path = newPath.empty() || newPath == "/dev/null" ? oldPath : newPath;
        files.push_back({path, {}});
        current = files.size() - 1;
      }
    }
  }
  return files;
}

bool patchPathNames(std::string_view patchPath, std::string_view file) {
  if (patchPath == file) return true;
  // The length test guarantees that index 1 exists, and it keeps b/docs/a.md from naming a.md.
  return patchPath.size() == file.size() + 2 && patchPath[1] == '/' && patchPath.ends_with(file);
}

std::vector<FragmentOutcome> assessDocumentUpdate(const std::vector<std::string>& changedFiles, std::string_view patch,
                                                  bool dryRun) {
  const std::vector<FileLines> files = contentLinesByFile(patch);
  std::vector<FragmentOutcome> outcomes;
  for (const auto& file : changedFiles) {
    // Only UPDATE-RULE.md at the top level is left out; the same name inside a folder is judged
    // like other documents.
    if (!endsWithMarkdown(file) || file == "UPDATE-RULE.md") continue;
    FragmentOutcome outcome{file, "skipped", {}};
    for (const auto& f : files) {
      if (patchPathNames(f.path, file)) {
        outcome.lines.added += f.lines.added;
        outcome.lines.removed += f.lines.removed;
      }
    }
    // A document with no match in the patch, or with blank-line changes only, keeps "skipped".
    if (outcome.lines.any()) outcome.status = dryRun ? "dry_run" : "saved";
    outcomes.push_back(std::move(outcome));
  }
  return outcomes;
}

std::string verdictReason(const std::vector<FragmentOutcome>& outcomes) {
  if (outcomes.empty()) return "no document changed";
  int saved = 0, dryRun = 0, skipped = 0;
  for (const auto& o : outcomes) {
    if (o.status == "saved") ++saved;
    if (o.status == "dry_run") ++dryRun;
    if (o.status == "skipped") ++skipped;
  }
  const int documents = static_cast<int>(outcomes.size());
  std::string reason = plural(documents, "document") + " changed";
  if (saved > 0) reason += ", " + plural(saved, "fragment") + " saved";
  if (dryRun > 0) reason += ", " + plural(dryRun, "fragment") + " would be saved (dry run)";
  // The cause is spelled out only when nothing was or would be saved: "1 document changed, 1
  // fragment skipped (no content change)".
  if (skipped > 0)
    reason += saved + dryRun > 0 ? ", " + std::to_string(skipped) + " skipped"
                                 : ", " + plural(skipped, "fragment") + " skipped (no content change)";
  return reason;
}

std::string fragmentSummary(const FragmentOutcome& outcome) {
  if (!outcome.lines.any()) return outcome.file + ": no content change";
  return outcome.file + ": " + plural(outcome.lines.added, "line") + " added, " +
         std::to_string(outcome.lines.removed) + " removed";
}

}  // namespace quorvel::sandbox
