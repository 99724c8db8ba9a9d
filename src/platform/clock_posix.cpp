/*
 * Breaks a Unix time into local calendar fields, turning the C library's years since 1900 and
 * zero-based months into ordinary numbers.
 */
#include <ctime>

#include "platform/clock.h"

namespace quorvel::platform {

LocalTime localTime(std::int64_t unixSeconds) {
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_gmtoff};
}

}  // namespace quorvel::platform
