#include "publishing/commit_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "base/text.h"
#include "capture/redact.h"
#include "config/config.h"
#include "git/working_copy.h"
#include "platform/fs.h"
#include "platform/terminal.h"
#include "publishing/file_text.h"

namespace quorvel {

namespace {

// Text a commit's review reads as it goes; the pieces of a file are never all held at once.
const FileTextLimits kLimits{};

// The first line of `content` that git's conflict markers begin ("<<<<<<<
// ours", "||||||| base", ">>>>>>> theirs"); 0 when there is none. A line of
// "=" alone is a Markdown heading's underline as often as a marker, so it
// does not count by itself.
std::size_t firstConflictMarker(std::string_view content) {
  std::size_t line = 1;
  for (std::size_t at = 0; at < content.size(); ++line) {
    const std::size_t end = std::min(content.find('\n', at), content.size());
    const std::string_view text = content.substr(at, end - at);
    for (const std::string_view marker : {"<<<<<<<", "|||||||", ">>>>>>>"}) {
      if (text.starts_with(marker) &&
          (text.size() == marker.size() || text[marker.size()] == ' ' || text[marker.size()] == '\r')) {
        return line;
      }
    }
    at = end + 1;
  }
  return 0;
}

std::string listPaths(const std::vector<std::string>& paths) {
  constexpr std::size_t kShown = 10;
  std::vector<std::string> shown(paths.begin(),
                                 paths.begin() + static_cast<std::ptrdiff_t>(std::min(paths.size(), kShown)));
  std::string text = join(shown, ", ");
  if (paths.size() > kShown) text += fmt::format(" and {} more", paths.size() - kShown);
  return text;
}

std::string where(const FileFinding& f) {
  std::string out = f.path;
  if (!f.part.empty()) out += ":" + f.part;
  return fmt::format("{}:{}", out, f.line);
}

std::vector<std::string> locations(const std::vector<FileFinding>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings) out.push_back(where(f));
  return out;
}

// --- Placeholders ------------------------------------------------------------------

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

bool isIdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isIdentifier(std::string_view s) {
  return !s.empty() && !(s[0] >= '0' && s[0] <= '9') && std::ranges::all_of(s, isIdentifierChar);
}

// `settings.SECRET_KEY`, `process.env.TOKEN`: code naming where the value lives.
bool isIdentifierPath(std::string_view s) {
  if (s.find('.') == std::string_view::npos) return false;
  for (const std::string& segment : split(s, '.')) {
    if (!isIdentifier(segment)) return false;
  }
  return true;
}

// A constant's or an environment variable's name: GITHUB_TOKEN, DB_PASSWORD.
bool isConstantName(std::string_view s) {
  return s.size() >= 2 && s[0] >= 'A' && s[0] <= 'Z' && s.find('_') != std::string_view::npos &&
         std::ranges::all_of(s, [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
}

// Words that stand where a value goes: type names, the name of the thing
// itself, and the usual stand-ins.
bool isStandInWord(std::string_view lower) {
  static constexpr std::string_view kWords[] = {
      "string",   "str",       "number",     "int",         "integer",    "int32",      "int64",        "uint",
      "long",     "float",     "double",     "bool",        "boolean",    "any",        "object",       "text",
      "uuid",     "bytes",     "byte",       "char",        "varchar",    "binary",     "base64",       "hex",
      "json",     "list",      "array",      "map",         "dict",       "secretstr",  "securestring", "password",
      "passwd",   "pwd",       "pass",       "secret",      "token",      "apikey",     "api_key",      "api-key",
      "key",      "value",     "credential", "credentials", "none",       "null",       "nil",          "undefined",
      "true",     "false",     "required",   "optional",    "empty",      "hidden",     "redacted",     "masked",
      "changeme", "change-me", "change_me",  "replaceme",   "replace-me", "replace_me", "todo",         "tbd",
      "fixme",    "xxx",       "foo",        "bar",         "foobar",     "secret123"};
  return std::ranges::find(kWords, lower) != std::end(kWords);
}

// Keys and tokens the vendors print in their own documentation.
constexpr std::string_view kDocumentedExamples[] = {
    // Stripe's published test keys.
    "sk_test_4eC39HqLyjWDarjtT1zdp7dc",
    "sk_test_BQokikJOvBiI2HlWgH4olfQ2",
    // PyJWT's README.
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzb21lIjoicGF5bG9hZCJ9.4twFt5NiznN84AWoo1d7KO1T_yoc0Z6XOpOVswacPZg",
    // Python's urllib.request documentation.
    "kadidd!ehopper",
    // The token jwt.io shows first.
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4gRG9lIiwiaWF0IjoxNTE2MjM5MDIyfQ."
    "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c",
};

bool isDocumentedExample(std::string_view v) {
  for (const std::string_view example : kDocumentedExamples) {
    // A detector hands over what follows the key's fixed prefix.
    if (v == example || (v.size() >= 16 && example.ends_with(v))) return true;
  }
  return false;
}

std::string_view trimmed(std::string_view v) {
  const std::size_t first = v.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return v.substr(first, v.find_last_not_of(" \t\r\n") - first + 1);
}

std::string_view unquoted(std::string_view v) {
  if (v.size() >= 2 && v.front() == v.back() && std::string_view("\"'`").find(v.front()) != std::string_view::npos) {
    return v.substr(1, v.size() - 2);
  }
  constexpr std::string_view open = "\u201C", close = "\u201D";
  if (v.size() >= open.size() + close.size() && v.starts_with(open) && v.ends_with(close)) {
    return v.substr(open.size(), v.size() - open.size() - close.size());
  }
  return v;
}

}  // namespace

namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// What the text around a value says it is: not an assignment at all.
bool notAnAssignment(std::string_view kind, std::string_view value, std::string_view before) {
  // A test run's verdict (automake's and DejaGnu's logs): "PASS: name".
  if (kind == "pass-name" && trimmed(before).starts_with("PASS")) return true;
  if (kind == "private-key") return false;
  // The name ended its line and the value is the next line's first word
  // (prose, code): no assignment puts its value there.
  if (trimmed(before).empty() || value.find('\n') != std::string_view::npos) return true;
  // A shell variable's expansion with a default (${PWD=`pwd`}, $PWD=.).
  if (const std::size_t dollar = before.rfind('$'); dollar != std::string_view::npos) {
    std::string_view name = before.substr(dollar + 1);
    if (name.starts_with('{')) name.remove_prefix(1);
    name = trimmed(name);
    while (!name.empty() && (name.back() == '=' || name.back() == ':' || name.back() == ' ')) name.remove_suffix(1);
    if (isIdentifier(name)) return true;
  }
  // A reStructuredText role (:token:`name`), a label's value that is the
  // next label (password: cvs#password:).
  const std::string_view t = trimmed(value);
  if (t.starts_with('`') && trimmed(before).ends_with(':')) {
    const std::string_view b = trimmed(before);
    const std::size_t colon = b.substr(0, b.size() - 1).rfind(':');
    if (colon != std::string_view::npos && isIdentifier(b.substr(colon + 1, b.size() - colon - 2))) return true;
  }
  if (t.size() > 1 && t.back() == ':') return true;
  // A format's colon-separated fields (hostname:port:username:password:base_dn).
  if (kind == "secret-assignment") {
    const std::size_t nameEnd = before.find_last_not_of(" \t:=");
    if (nameEnd != std::string_view::npos) {
      std::size_t nameStart = nameEnd;
      while (nameStart > 0 && isIdentifierChar(before[nameStart - 1])) --nameStart;
      if (nameStart > 0 && before[nameStart - 1] == ':' && before.substr(nameEnd + 1).starts_with(':')) return true;
    }
  }
  // NAME= word: to a shell, an empty variable for the command that follows;
  // in prose, the name of a setting (the Token= setting).
  const std::size_t sep = before.find_last_not_of(" \t");
  return sep != std::string_view::npos && sep + 1 < before.size() && before[sep] == '=' && sep > 0 &&
         before[sep - 1] != ' ' && std::ranges::all_of(t.substr(0, t.find_last_not_of(".,;") + 1), isLetter);
}

// A run of the alphabet (abcdefg), as examples write; digits are left out:
// 123456 is a password people really use.
bool isAlphabetRun(std::string_view lower) {
  if (lower.size() < 4) return false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    if (!isLetter(lower[i]) || (i > 0 && lower[i] != lower[i - 1] + 1)) return false;
  }
  return true;
}

}  // namespace

bool isPlaceholderSecret(std::string_view kind, std::string_view value, std::string_view before,
                         std::string_view after) {
  if (notAnAssignment(kind, value, before)) return true;
  std::string_view v = trimmed(value);
  // make's := and a comparison's ==: the value comes after.
  while (!v.empty() && (v.front() == '=' || v.front() == ':')) v.remove_prefix(1);
  if (kind == "private-key") {
    // A key block whose body is a stand-in: "-----BEGIN ... KEY-----\n...\n-----END ... KEY-----".
    const std::size_t body = v.find('\n'), end = v.rfind("-----END");
    v = body == std::string_view::npos || end == std::string_view::npos || end < body
            ? std::string_view()
            : trimmed(v.substr(body + 1, end - body - 1));
  }
  // Command substitution and Markdown or reStructuredText markup.
  if (v.find('`') != std::string_view::npos && kind != "private-key") {
    const std::string_view inner = unquoted(v);
    if (inner.find('`') != std::string_view::npos || inner.starts_with('~')) return true;
  }
  v = trimmed(unquoted(v));
  // Punctuation that closes the sentence or the statement.
  while (!v.empty() && std::string_view(",;.:)").find(v.back()) != std::string_view::npos && !v.ends_with("...")) {
    v.remove_suffix(1);
  }
  v = unquoted(v);
  // A word man cut at the end of its line: the rest is on the next.
  if (after.empty()) {
    if (v.ends_with("\u2010")) v.remove_suffix(3);
    if (v.ends_with('-')) v.remove_suffix(1);
  }
  // An HTML entity around it (&quot;, &rdquo;): the page's source, not its text.
  if (v.starts_with('&')) return true;
  if (const std::size_t amp = v.rfind('&');
      amp != std::string_view::npos && amp + 2 < v.size() && std::ranges::all_of(v.substr(amp + 1), isLetter)) {
    v = v.substr(0, amp);
  }
  if (std::ranges::none_of(v, [](char c) { return isIdentifierChar(c) || static_cast<unsigned char>(c) >= 0x80; })) {
    return true;  // punctuation alone
  }
  // Too short to be anyone's secret: a count, a flag (secret: 42).
  if (v.size() < 4) return true;
  const auto isWordChar = [](char c) { return isLetter(c) || c == '\''; };
  // A word of prose: letters, then more words (pwd: Jim Meyering, secret: don't enable).
  if (std::ranges::all_of(v, isWordChar) &&
      ((after.size() >= 2 && after[0] == ' ' && after[1] != ' ') ||
       (after.size() >= 3 && after[0] == ',' && after[1] == ' ' && isLetter(after[2])))) {
    return true;
  }
  // A sentence in quotes ('Password used to generate key'); a percent-encoded
  // name (pkcs11:token=Root%20CA%20Certificates).
  if (std::ranges::count(v, ' ') >= 2 && std::ranges::all_of(v, [&](char c) { return isWordChar(c) || c == ' '; })) {
    return true;
  }
  if (v.find("%20") != std::string_view::npos) return true;
  // A header's credential is base64 or a token: a short word is a word
  // (Authorization: Basic parsing).
  if ((kind == "authorization-header" || kind == "bearer-token") && v.size() < 16 && std::ranges::all_of(v, isLetter)) {
    return true;
  }
  // Templates and references: <token>, ${TOKEN}, {{ token }}, $TOKEN, %TOKEN%, $(cat file).
  if (v.front() == '<' || v.back() == '>' || v.starts_with("${") || v.starts_with("{{") || v.starts_with("{%") ||
      v.starts_with("$(") || v.starts_with("%(") || v.find("{{") != std::string_view::npos) {
    return true;
  }
  if (v.front() == '$' && isIdentifier(v.substr(1))) return true;
  if (v.size() > 2 && v.front() == '%' && v.back() == '%') return true;
  // A path: PWD: /home/user, ~/.config.
  if (v.front() == '/' || v.front() == '~' || v.starts_with("./") || v.starts_with("../")) return true;
  // Code: a call, an index, an object, a template.
  if (v.find_first_of("()[]{}<>") != std::string_view::npos) return true;
  // Masks: ******, xxxx-xxxx, ••••, and values cut short with an ellipsis.
  std::size_t maskChars = 0;
  bool onlyMask = true;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    if (c == '*' || c == 'x' || c == 'X' || c == '#' || c == '?') {
      ++maskChars;
    } else if (v.substr(i).starts_with("\u2022") || v.substr(i).starts_with("\u25CF")) {
      ++maskChars;
      i += 2;
    } else if (c != '-' && c != '_' && c != '.' && c != ' ') {
      onlyMask = false;
    }
  }
  if (onlyMask && maskChars >= 3) return true;
  if (v.find("...") != std::string_view::npos || v.find("\u2026") != std::string_view::npos) return true;
  const std::string lower = lowerAscii(v);
  // your-api-key-here, YOUR_TOKEN, yourPassword, insert-token-here, my-secret.
  if (lower.starts_with("your") &&
      (v.size() == 4 || v[4] == '-' || v[4] == '_' || v[4] == ' ' || (v[4] >= 'A' && v[4] <= 'Z'))) {
    return true;
  }
  if (lower.starts_with("my-") || lower.starts_with("my_")) return true;
  if (lower.size() > 5 && lower.ends_with("here") &&
      (lower[lower.size() - 5] == '-' || lower[lower.size() - 5] == '_')) {
    return true;
  }
  // Where a secret manager keeps it, not the secret: a reference.
  if (lower.starts_with("projects/") || lower.starts_with("arn:") || lower.find("/secrets/") != std::string::npos) {
    return true;
  }
  for (const std::string_view word : {"example", "placeholder", "dummy", "sample"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  if (isAlphabetRun(lower)) return true;
  // A type, alone or among others (string | null), marked optional
  // (string?), or sized (CARD32, int64).
  std::string_view first = lower;
  first = first.substr(0, std::min(first.find('|'), first.size()));
  first = trimmed(first);
  if (first.ends_with('?')) first.remove_suffix(1);
  if (isStandInWord(first)) return true;
  const std::size_t digits = first.find_last_not_of("0123456789");
  if (digits != std::string_view::npos && digits + 1 < first.size() && first.size() - digits - 1 <= 2 &&
      (isStandInWord(first.substr(0, digits + 1)) || first.substr(0, digits + 1) == "card")) {
    return true;
  }
  if (isConstantName(v) || isIdentifierPath(v)) return true;
  return isDocumentedExample(v);
}

namespace {

bool isRealSecret(std::string_view kind, std::string_view value, std::string_view before, std::string_view after) {
  return !isPlaceholderSecret(kind, value, before, after);
}

}  // namespace

std::vector<FileFinding> messageSecrets(std::string_view message) {
  std::vector<FileFinding> out;
  for (const SecretFinding& found : findSecrets(message, isRealSecret)) {
    out.push_back({"commit message", "", found.line, std::string(found.kind)});
  }
  return out;
}

std::string configFolderInside(const std::string& root) {
  auto file = configFilePath();
  if (!file) return {};
  auto folder = platform::absolutePath(platform::dirName(*file));
  if (!folder) return {};
  // Compared as written, then as the system finds them (through links), and
  // without regard to letter case where the file system ignores it.
  std::string out = platform::pathInside(platform::cleanPath(root), *folder);
  if (out.empty()) out = platform::pathInside(platform::resolvedPath(root), platform::resolvedPath(*folder));
  std::ranges::replace(out, '\\', '/');
  return out;
}

CommitReview reviewFiles(const std::string& root, const std::vector<std::string>& files) {
  CommitReview review;
  for (const std::string& path : files) {
    const std::string full = platform::joinPath(root, path);
    std::size_t conflictLine = 0;
    const auto unread = readFileText(
        full,
        [&](const TextPiece& piece) {
          if (piece.part.empty() && conflictLine == 0) {
            if (const std::size_t line = firstConflictMarker(piece.text); line != 0) {
              conflictLine = piece.firstLine + line - 1;
            }
          }
          for (const SecretFinding& found : findSecrets(piece.text, isRealSecret)) {
            review.secrets.push_back(
                {path, std::string(piece.part), piece.firstLine + found.line - 1, std::string(found.kind)});
          }
        },
        kLimits);
    if (conflictLine != 0) review.conflicts.push_back({path, "", conflictLine, "conflict-marker"});
    for (const UnreadPart& u : unread) review.unchecked.push_back({path, u.part, u.reason});
  }
  return review;
}

namespace {

// The files `git add -A` would take, less `skip` (sorted), read.
Result<CommitReview> pendingReview(const std::string& root, const std::vector<std::string>& skip) {
  // Kept out before git is asked what would be committed, so it is not even listed.
  if (const std::string own = configFolderInside(root); !own.empty()) {
    if (auto s = excludeFromCommits(root, own); !s) return fail(s.error());
  }
  auto pending = pendingChanges(root);
  if (!pending) return fail(pending.error());
  std::ranges::sort(pending->files);
  std::erase_if(pending->files, [&](const std::string& path) { return std::ranges::binary_search(skip, path); });
  CommitReview review = reviewFiles(root, pending->files);
  review.unmerged = std::move(pending->unmerged);
  return review;
}

}  // namespace

Result<CommitReview> reviewPendingCommit(const std::string& root) { return pendingReview(root, {}); }

Status judgeReview(const CommitReview& review, const CommitCheckOptions& options) {
  if (!review.unmerged.empty()) {
    return fail(fmt::format("unresolved conflicts in {}; resolve them, mark each with git add, then run this again",
                            listPaths(review.unmerged)));
  }
  if (!review.conflicts.empty()) {
    return fail(fmt::format("conflict markers in {}; resolve them, then run this again",
                            listPaths(locations(review.conflicts))));
  }
  if (!review.unchecked.empty()) {
    constexpr std::size_t kShown = 10;
    std::vector<std::string> named;
    for (std::size_t i = 0; i < review.unchecked.size() && i < kShown; ++i) {
      const UncheckedFile& u = review.unchecked[i];
      named.push_back(fmt::format("{}{}（{}）", u.path, u.part.empty() ? "" : ":" + u.part, u.reason));
    }
    std::string line = "quorvel: 以下文件未检查：" + join(named, ", ");
    if (review.unchecked.size() > kShown) line += fmt::format(", 以及另外 {} 个", review.unchecked.size() - kShown);
    platform::writeStderr(line + "\n");
  }
  std::vector<FileFinding> secrets = messageSecrets(options.message);
  secrets.insert(secrets.end(), review.secrets.begin(), review.secrets.end());
  if (secrets.empty()) return {};
  std::string listing;
  for (const auto& f : secrets) listing += fmt::format("  {}: {}\n", where(f), f.kind);
  if (options.allowSecrets) {
    platform::writeStderr(
        fmt::format("quorvel: warning: committing what looks like secrets (--allow-secrets):\n{}", listing));
    return {};
  }
  platform::writeStderr(fmt::format("quorvel: the files to commit hold what looks like secrets:\n{}", listing));
  return fail(fmt::format(
      "{} possible secret(s) found; nothing was committed. Remove them (or list the files in .gitignore), or pass "
      "--allow-secrets once you have checked they are not secrets",
      secrets.size()));
}

Status checkBeforeCommit(const std::string& root, const CommitCheckOptions& options) {
  // What the user was shown before the question is not read again.
  auto review = pendingReview(root, options.reviewed);
  if (!review) return fail(review.error());
  return judgeReview(*review, options);
}

}  // namespace quorvel
