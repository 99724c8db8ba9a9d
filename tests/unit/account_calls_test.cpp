/*
 * Runs isRFC3339 over a table of timestamps, each paired with the verdict it must give. A new rule
 * needs just another row.
 */
#include "api/account_calls.h"

#include <gtest/gtest.h>

using namespace quorvel;

TEST(AccountCalls, RFC3339TimeStamps) {
  // The February 29 rows cover the leap year rule: 2024 is a multiple of 4, 2000 also of 400,
  // while 1900 is a multiple of 100 but not of 400 and has no such day.
  const struct {
    std::string_view text;
    bool valid;
  } cases[] = {
      {"2026-12-15T02:47:28Z", true},
      {"2026-12-15t02:47:28z", true},
      {"2026-12-15T02:47:28.5+08:00", true},
      {"2026-12-15T02:47:28.123456789-05:30", true},
      {"2026-04-30T23:59:59Z", true},
      {"2024-02-29T00:00:00Z", true},
      {"2000-02-29T00:00:00Z", true},
      // The zone is required.
      {"2026-12-15T02:47:28", false},
      {"2026-12-15T02:47:28.5", false},
      {"2026-12-15T02:47:28+0800", false},
      {"2026-12-15T02:47:28+08", false},
      // The day is limited by the month.
      {"2026-02-31T00:00:00Z", false},
      {"2026-04-31T00:00:00Z", false},
      {"2026-02-29T00:00:00Z", false},
      {"1900-02-29T00:00:00Z", false},
      {"2026-12-32T00:00:00Z", false},
      {"2026-12-00T00:00:00Z", false},
      {"2026-13-01T00:00:00Z", false},
      {"2026-00-01T00:00:00Z", false},
      {"2026-12-15T24:00:00Z", false},
      {"2026-12-15T23:60:00Z", false},
      {"2026-12-15T23:59:60Z", false},
      {"2026-12-15T02:47:28.Z", false},
      {"2026-12-15T02:47:28+24:00", false},
      {"2026-12-15T02:47:28ZZ", false},
      {"2026-12-15 02:47:28Z", false},
      {"", false},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the printed text names the row.
  for (const auto& c : cases) EXPECT_EQ(isRFC3339(c.text), c.valid) << c.text;
}
