#pragma once
// The local clock and time zone.
#include <chrono>
#include <cstdint>
#include <string>

namespace quorvel::platform {

using SystemTime = std::chrono::system_clock::time_point;

struct LocalTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  long offsetSeconds = 0;  // east of UTC
};

LocalTime localTime(std::int64_t unixSeconds);

// RFC 3339 with nanoseconds in local time: trailing zeros of the fraction
// dropped (the point too when nothing is left), "Z" when the offset is zero.
std::string rfc3339Nano(SystemTime t);
// Local time as fourteen digits, yyyymmddhhmmss.
std::string fourteenDigits(SystemTime t);

}  // namespace quorvel::platform
