#pragma once
// Platform-specific pieces of the shared path rules.
#include <cstddef>
#include <string>

namespace quorvel::platform {

std::size_t volumeNameLength(const std::string& path);
bool isSeparator(char c);
// Whether the file system usually compares names without regard to letter
// case (NTFS, APFS and HFS+ as set up by default).
bool namesFoldCase();

}  // namespace quorvel::platform
