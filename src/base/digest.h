#pragma once
// SHA-256 (FIPS 180-4), for names that must follow from content.
#include <string>
#include <string_view>

namespace quorvel {

// The digest in lower-case hexadecimal (64 digits).
std::string sha256Hex(std::string_view data);

}  // namespace quorvel
