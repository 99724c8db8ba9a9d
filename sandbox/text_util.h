#pragma once
// Small text helpers the service needs and nothing else in the sandbox should
// have to re-derive: ASCII case, trimming, base64, tokens, time stamps, codes.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::sandbox {

std::string asciiLower(std::string_view text);
// Without leading and trailing ASCII white space.
std::string trimmed(std::string_view text);
bool isBlank(std::string_view text);
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix);

// Standard alphabet with padding; nullopt for anything else.
std::optional<std::string> base64Decode(std::string_view text);

// Letters and digits from a per-thread generator seeded by the OS.
std::string randomAlphanumeric(std::size_t length);
std::string randomDigits(std::size_t length);

// RFC 3339 in UTC with microseconds, e.g. 2026-12-15T02:47:28.123456Z.
std::string rfc3339Utc(std::chrono::system_clock::time_point moment);

// Six characters A-Z0-9 from a 32-bit FNV-1a hash of the text: the last six
// base-36 digits, left-padded with 0. Clients derive the same code from a Git
// name, so a library created without a code lists the code they expect.
std::string hashedCode(std::string_view text);

// Upper-cased, only A-Z and 0-9 kept, at most eight characters.
std::string normalizedCode(std::string_view text);

}  // namespace quorvel::sandbox
