/*
 * Converts short pieces of text for the sandbox: case, white space, base64, random tokens, time
 * stamps and library codes. Letters and digits are tested against ASCII ranges directly, so the
 * process locale has no say in the result. The functions take views and return new strings or
 * values, leaving their input untouched. The one piece of lasting state is the random engine,
 * which each thread owns and both token functions draw from.
 */
#include "text_util.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <random>

namespace quorvel::sandbox {

namespace {

bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

char asciiLowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The engine is built on a thread's first call and lives until that thread ends, so no lock is
// needed. Two draws from the device fill the upper and lower halves of the 64-bit seed.
std::mt19937_64& generator() {
  thread_local std::mt19937_64 engine{[] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }()};
  return engine;
}

std::string randomFrom(std::string_view alphabet, std::size_t length) {
  // Both bounds are inclusive, hence the minus one; an empty alphabet would wrap it round to the
  // largest size_t, so callers must pass at least one character.
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string out(length, '\0');
  for (char& c : out) c = alphabet[pick(generator())];
  return out;
}

}  // namespace

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciiLowerChar(c);
  return out;
}

std::string trimmed(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isAsciiSpace(text[begin])) ++begin;
  while (end > begin && isAsciiSpace(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

bool isBlank(std::string_view text) { return trimmed(text).empty(); }

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (asciiLowerChar(text[i]) != asciiLowerChar(prefix[i])) return false;
  }
  return true;
}

std::optional<std::string> base64Decode(std::string_view text) {
  // Empty text passes this test and decodes to an empty string, which is distinct from nullopt.
  if (text.size() % 4 != 0) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Padding is counted in the final group alone; an equals sign in an earlier group reaches
    // value() and is refused there as -1.
    const int padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
    if (padding == 1 && text[i + 2] == '=') return std::nullopt;  // "x=y=" is not padding
    std::uint32_t group = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      int v = 0;
      if (k >= 4 - padding) {
        if (c != '=') return std::nullopt;
      } else {
        v = value(c);
        if (v < 0) return std::nullopt;
      }
      // Four 6-bit values make 24 bits: "TWE=" gives 19, 22, 4 and 0, so group ends as 0x4D6100,
      // and with one padding character only the two bytes of "Ma" are kept.
      group = (group << 6) | static_cast<std::uint32_t>(v);
    }
    out.push_back(static_cast<char>((group >> 16) & 0xFF));
    if (padding < 2) out.push_back(static_cast<char>((group >> 8) & 0xFF));
    if (padding < 1) out.push_back(static_cast<char>(group & 0xFF));
  }
  return out;
}

std::string randomAlphanumeric(std::size_t length) {
  return randomFrom("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", length);
}

std::string randomDigits(std::size_t length) { return randomFrom("0123456789", length); }

std::string rfc3339Utc(std::chrono::system_clock::time_point moment) {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(moment.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
  long fraction = static_cast<long>(micros % 1000000);
  // Division truncates toward zero, so a moment before 1970 can leave a negative remainder: -1
  // microsecond gives second 0 and fraction -1, turned here into second -1 and fraction 999999.
  if (fraction < 0) {
    fraction += 1000000;
    --seconds;
  }
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  std::array<char, 64> buffer{};
  const std::size_t n = std::strftime(buffer.data(), buffer.size(), "%Y-%m-%dT%H:%M:%S", &parts);
  std::array<char, 16> tail{};
  std::snprintf(tail.data(), tail.size(), ".%06ldZ", fraction);
  return std::string(buffer.data(), n) + tail.data();
}

std::string hashedCode(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  for (const char c : text) {
    // Where char is signed, a byte above 0x7F would sign-extend and change the upper 24 bits of
    // the hash too, giving a different code.
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  std::string digits;
  do {
    digits.insert(digits.begin(), "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[hash % 36]);
    hash /= 36;
  } while (hash != 0);
  if (digits.size() > 6) return digits.substr(digits.size() - 6);
  return std::string(6 - digits.size(), '0') + digits;
}

std::string normalizedCode(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    if ((upper >= 'A' && upper <= 'Z') || (upper >= '0' && upper <= '9')) out.push_back(upper);
    // Counts kept characters, not those read: "ab-12 cd" is read to its end and gives AB12CD.
    if (out.size() == 8) break;
  }
  return out;
}

}  // namespace quorvel::sandbox
