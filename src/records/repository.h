#pragma once
// One catalogue entry as the service lists it, and the pure naming rules the
// commands apply to its names: kinds, Git and display names, document-library
// codes, names of new repositories and folders to clone into.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace quorvel {

// Any naming member may be blank; gitName() and displayName() pick the first
// usable one.
struct repository {
  std::string ID;                 // id
  std::string Name;               // name
  std::string DisplayName;        // display_name
  std::string GitName;            // git_name
  std::string Repository;         // repository
  std::string Code;               // code
  std::string Description;        // description
  std::string Owner;              // owner
  std::string OwnerName;          // owner_name
  bool Private = false;           // private
  std::vector<std::string> Tags;  // tags
  std::string DefaultBranch;      // default_branch
  std::string UserRole;           // user_role

  // Trimmed GitName, else Repository, else Name (possibly empty).
  std::string gitName() const;
  // Trimmed Name, else DisplayName, else Code, else gitName().
  std::string displayName() const;
};

// Far beyond any real catalogue (a real entry takes 150 bytes or more of a
// reply, and a reply at most 32 MiB), and it keeps a list within some 80 MB.
inline constexpr std::size_t kMaxListedRepositories = 200'000;

Status decodeRepository(const Json& v, repository& out);
// null gives an empty list; anything but an array or null is an error.
Status decodeRepositoryList(const Json& v, std::vector<repository>& out);

// "sop" or "repo" for the accepted spellings of a kind (blank means "sop").
Result<std::string> normalizeKind(std::string_view kind);

// A copy with blank names filled from the others, the code normalised (or
// derived when blank) and placeholder descriptions removed. Non-blank members
// keep their exact value.
repository normalizeSOPRepository(repository entry);

// The trimmed description, or empty for the service's placeholder texts.
std::string cleanCLIRepositoryDescription(std::string_view description);

// Upper-cased, only A-Z and 0-9 kept, at most 8 characters.
std::string normalizeSOPCode(std::string_view code);

// Six characters of A-Z/0-9 from a hash of the trimmed text; a blank text
// hashes the current local time instead, so every call differs.
std::string deriveSOPCode(std::string_view text);

// The Git name of a new document library whose name gives none: "sop-", the
// local time as fourteen digits (`stamp`), a hyphen and six lower-case
// letters or digits hashed from `distinguishing` (what tells two folders
// apart, and two runs in the same second), so that two libraries made in the
// same second do not share it.
std::string generatedGitName(std::string_view stamp, std::string_view distinguishing);

// The entries `selector` names, as a find by code or name reads it: the entry
// whose code it is (codes are unique), else every entry whose Git name or
// display name it is, ignoring letter case, in list order. Empty when none.
std::vector<repository> matchSOPRepositories(const std::vector<repository>& list, std::string_view selector);

// A Git-safe repository name (ASCII letters, digits, '.', '_', '-'); may be
// empty.
std::string sanitizeRepoName(std::string_view name);

// A single folder name: path separators, colons, control characters (C0,
// DEL, C1) and format characters (bidirectional controls, zero-width ones)
// turn into hyphens, and the name cannot be "." or "..". May be empty.
std::string safeLocalDirName(std::string_view name);

// The folder `clone` creates when the user names none; always a single safe
// folder name, possibly empty.
std::string defaultCloneDestination(const repository& entry, std::string_view kind);

}  // namespace quorvel
