#include <ctime>

#include "platform/clock.h"

namespace quorvel::platform {

LocalTime localTime(std::int64_t unixSeconds) {
  const __time64_t t = static_cast<__time64_t>(unixSeconds);
  std::tm local{};
  std::tm utc{};
  _localtime64_s(&local, &t);
  _gmtime64_s(&utc, &t);
  // The offset is the local wall clock read back as if it were UTC.
  utc.tm_isdst = 0;
  std::tm asUtc = local;
  asUtc.tm_isdst = 0;
  const long offset = static_cast<long>(_mkgmtime64(&asUtc) - t);
  return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                   local.tm_min,         local.tm_sec,     offset};
}

}  // namespace quorvel::platform
