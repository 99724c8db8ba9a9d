#pragma once
// Where a whole-file replace (replaceFileAtomically in fs.h) puts its bytes,
// and what interrupted ones leave behind.
#include <string>

namespace quorvel::platform {

// The file a chain of symbolic links starting at `path` ends at, whether it
// exists or not; `path` itself when it is no link. Files kept elsewhere and
// linked into place (dot files in a repository) are written and removed
// there, so the link survives and no older copy stays behind.
std::string linkTarget(const std::string& path);

// Removes the temporaries that replaceFileAtomically left beside `path` in
// runs that ended before they could rename them (each may hold a full copy
// of the file, key included). Those of a writer still at work are left to it.
// replaceFileAtomically calls this itself before it writes.
void removeStaleTemporaries(const std::string& path);

}  // namespace quorvel::platform
