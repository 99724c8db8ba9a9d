#pragma once
// Platform-specific pieces of the shared path rules.
#include <cstddef>
#include <string>

namespace quorvel::platform {

std::size_t volumeNameLength(const std::string& path);
bool isSeparator(char c);

}  // namespace quorvel::platform
