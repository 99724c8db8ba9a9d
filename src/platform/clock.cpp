/*
 * Formats a system clock time as local time text, taking both the calendar fields and the zone
 * offset from localTime for that same second.
 */
#include "platform/clock.h"

#include <fmt/format.h>

namespace quorvel::platform {

std::string rfc3339Nano(SystemTime t) {
  const auto since = t.time_since_epoch();
  // floor rounds down before 1970 too, so the fraction is never negative: -0.25 s becomes second
  // -1 and 750000000 ns.
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
  const LocalTime lt = localTime(secs.count());
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", lt.year, lt.month, lt.day, lt.hour,
                                lt.minute, lt.second);
  if (nanos != 0) {
    // 5000000 ns is padded to "005000000" and trimmed to "005"; being non-zero, it keeps at least
    // one digit.
    std::string frac = fmt::format("{:09d}", nanos);
    while (frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  if (lt.offsetSeconds == 0) {
    out += "Z";
  } else {
    // The sign is printed apart, so the division works on the magnitude: -12600 gives 3 and 30,
    // hence "-03:30".
    const long off = lt.offsetSeconds < 0 ? -lt.offsetSeconds : lt.offsetSeconds;
    out += fmt::format("{}{:02d}:{:02d}", lt.offsetSeconds < 0 ? '-' : '+', off / 3600, (off / 60) % 60);
  }
  return out;
}

std::string fourteenDigits(SystemTime t) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  const LocalTime lt = localTime(secs);
  return fmt::format("{:04d}{:02d}{:02d}{:02d}{:02d}{:02d}", lt.year, lt.month, lt.day, lt.hour, lt.minute, lt.second);
}

}  // namespace quorvel::platform
