#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

// Percent-encoding of one URL path segment.
std::string escapePathSegment(std::string_view s);
// The reverse: every %XX back to its byte; nothing for a malformed escape.
std::optional<std::string> unescapePathSegment(std::string_view s);
// RFC 4648 section 4, with padding.
std::string base64Encode(std::string_view bytes);
// 32-bit FNV-1a.
std::uint32_t fnv1a32(std::string_view bytes);
// Base 36 with upper-case letters, no leading zeros ("0" for zero).
std::string base36(std::uint64_t value);

}  // namespace quorvel
