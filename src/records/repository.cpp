#include "records/repository.h"

#include <fmt/format.h>

#include <array>
#include <chrono>

#include "base/encoding.h"
#include "base/quote.h"
#include "base/text.h"
#include "platform/clock.h"

namespace quorvel {

std::string repository::gitName() const {
  for (const std::string* member : {&GitName, &Repository}) {
    if (std::string s = trim(*member); !s.empty()) return s;
  }
  return trim(Name);
}

std::string repository::displayName() const {
  for (const std::string* member : {&Name, &DisplayName, &Code}) {
    if (std::string s = trim(*member); !s.empty()) return s;
  }
  return gitName();
}

Status decodeRepository(const Json& v, repository& out) {
  return decodeMembers(v, "repository",
                       {"id", "name", "display_name", "git_name", "repository", "code", "description", "owner",
                        "owner_name", "private", "tags", "default_branch", "user_role"},
                       [&](int index, const Json& m) -> Status {
                         switch (index) {
                           case 0: return decodeString(m, out.ID, "id");
                           case 1: return decodeString(m, out.Name, "name");
                           case 2: return decodeString(m, out.DisplayName, "display_name");
                           case 3: return decodeString(m, out.GitName, "git_name");
                           case 4: return decodeString(m, out.Repository, "repository");
                           case 5: return decodeString(m, out.Code, "code");
                           case 6: return decodeString(m, out.Description, "description");
                           case 7: return decodeString(m, out.Owner, "owner");
                           case 8: return decodeString(m, out.OwnerName, "owner_name");
                           case 9: return decodeBool(m, out.Private, "private");
                           case 10: return decodeStringList(m, out.Tags, "tags");
                           case 11: return decodeString(m, out.DefaultBranch, "default_branch");
                           default: return decodeString(m, out.UserRole, "user_role");
                         }
                       });
}

Status decodeRepositoryList(const Json& v, std::vector<repository>& out) {
  if (v.is_null()) {
    out.clear();
    return {};
  }
  if (!v.is_array()) return fail(typeError(v, "[]repository"));
  // A record takes some 400 bytes however little of the reply it came from:
  // a reply of "{}" or 0 entries within the size limit would otherwise ask
  // for gigabytes.
  if (v.size() > kMaxListedRepositories) {
    return fail(fmt::format("the reply lists {} libraries, more than the {} the client accepts", v.size(),
                            kMaxListedRepositories));
  }
  std::vector<repository> entries(v.size());
  // Like a record, a list is read to its end and the first fault reported.
  Status first;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (auto s = decodeRepository(v[i], entries[i]); !s && first) first = s;
  }
  out = std::move(entries);
  return first;
}

Result<std::string> normalizeKind(std::string_view kind) {
  const std::string k = toLower(trim(kind));
  if (k.empty() || k == "sop" || k == "rules" || k == "document" || k == "documents") return std::string("sop");
  if (k == "repo" || k == "normal" || k == "repository") return std::string("repo");
  return fail("invalid kind " + quote(k) + "; use sop or repo");
}

repository normalizeSOPRepository(repository r) {
  if (isBlank(r.GitName)) r.GitName = trim(r.Repository);
  if (isBlank(r.GitName)) r.GitName = trim(r.Name);
  if (isBlank(r.Name)) r.Name = trim(r.DisplayName);
  if (isBlank(r.Name)) r.Name = r.GitName;
  r.Code = isBlank(r.Code) ? deriveSOPCode(r.gitName()) : normalizeSOPCode(r.Code);
  r.Description = cleanCLIRepositoryDescription(r.Description);
  return r;
}

std::string cleanCLIRepositoryDescription(std::string_view description) {
  static constexpr std::array<std::string_view, 3> kPlaceholders = {
      "Empty repository created", "Repository created with JSON file", "Repository created with markdown file"};
  std::string d = trim(description);
  for (const auto placeholder : kPlaceholders) {
    if (d == placeholder) return {};
  }
  return d;
}

namespace {
bool isAsciiUpperOrDigit(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isAsciiAlnum(char c) { return isAsciiUpperOrDigit(c) || (c >= 'a' && c <= 'z'); }
}  // namespace

std::string normalizeSOPCode(std::string_view code) {
  // Upper-casing first lets letters such as the dotless i and the long s,
  // whose upper-case forms are ASCII, survive the filter.
  const std::string upper = toUpper(trim(code));
  std::string out;
  for (const char c : upper) {
    if (!isAsciiUpperOrDigit(c)) continue;
    out.push_back(c);
    if (out.size() == 8) break;
  }
  return out;
}

std::string deriveSOPCode(std::string_view text) {
  std::string source = trim(text);
  if (source.empty()) source = platform::rfc3339Nano(std::chrono::system_clock::now());
  std::string code = base36(fnv1a32(source));
  if (code.size() < 6) code.insert(0, 6 - code.size(), '0');
  return code.substr(code.size() - 6);
}

std::string generatedGitName(std::string_view stamp, std::string_view distinguishing) {
  std::string suffix = base36(fnv1a32(distinguishing));
  if (suffix.size() < 6) suffix.insert(0, 6 - suffix.size(), '0');
  return fmt::format("sop-{}-{}", stamp, toLower(suffix.substr(suffix.size() - 6)));
}

std::vector<repository> matchSOPRepositories(const std::vector<repository>& list, std::string_view selector) {
  if (const std::string target = normalizeSOPCode(selector); !target.empty()) {
    for (const auto& entry : list) {
      if (equalFold(entry.Code, target)) return {entry};
    }
  }
  std::vector<repository> named;
  for (const auto& entry : list) {
    if (equalFold(entry.gitName(), selector) || equalFold(entry.displayName(), selector)) named.push_back(entry);
  }
  return named;
}

std::string sanitizeRepoName(std::string_view name) {
  const std::string trimmed = trim(name);
  std::string out;
  bool inRun = false;  // inside a run of characters that became one hyphen
  for (const char c : trimmed) {
    if (c == ' ') {
      // Each space is its own hyphen, before runs are collapsed.
      out.push_back('-');
      inRun = false;
    } else if (isAsciiAlnum(c) || c == '.' || c == '_' || c == '-') {
      out.push_back(c);
      inRun = false;
    } else if (!inRun) {
      // Every byte of a non-ASCII character lands here, so the whole
      // character (and any run of them) becomes one hyphen.
      out.push_back('-');
      inRun = true;
    }
  }
  const auto edge = [](char c) { return c == '.' || c == '-' || c == '_'; };
  std::size_t b = 0, e = out.size();
  while (b < e && edge(out[b])) ++b;
  while (e > b && edge(out[e - 1])) --e;
  return out.substr(b, e - b);
}

std::string safeLocalDirName(std::string_view name) {
  const std::string trimmed = trim(name);
  std::string out;
  bool inRun = false;
  for (std::size_t i = 0; i < trimmed.size();) {
    std::size_t len;
    bool valid;
    const char32_t cp = decodeRune(trimmed, i, len, valid);
    // Control and format characters too: C1 controls act on terminals, and
    // bidirectional ones make a name read as another (with U+202E,
    // "report<U+202E>fdp.exe" shows as "reportexe.pdf").
    const bool separator = valid && (cp == '/' || cp == '\\' || cp == ':' || isControlOrFormat(cp));
    if (separator) {
      if (!inRun) out.push_back('-');
      inRun = true;
    } else {
      if (valid) {
        out.append(trimmed, i, len);
      } else {
        appendUtf8(out, kReplacementChar);
      }
      inRun = false;
    }
    i += len;
  }
  const auto edge = [](char c) { return c == '.' || c == '-' || c == ' '; };
  std::size_t b = 0, e = out.size();
  while (b < e && edge(out[b])) ++b;
  while (e > b && edge(out[e - 1])) --e;
  return out.substr(b, e - b);
}

std::string defaultCloneDestination(const repository& entry, std::string_view kind) {
  // Every candidate comes from the service, so each one goes through
  // safeLocalDirName: the clone must land in a new folder right here, never
  // in a parent folder or at a path the service chose.
  if (kind != "sop") return safeLocalDirName(entry.Name);
  if (std::string dir = safeLocalDirName(entry.displayName()); !dir.empty()) return dir;
  if (std::string dir = safeLocalDirName(toLower(trim(entry.Code))); !dir.empty()) return dir;
  return safeLocalDirName(entry.gitName());
}

}  // namespace quorvel
