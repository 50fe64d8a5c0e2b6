/*
 * Compares FormatDuration with exact strings, from zero through each unit to both ends of int64_t,
 * then passes it coarser chrono types.
 */
#include "base/duration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace korvel::base {
namespace {

using std::chrono::nanoseconds;

// Cases sit on both sides of unit changes: 999999999 stays in ms, while kS gives "1s". The minimum
// has a magnitude one above the maximum, so its last digit is 8, not 7.
TEST(FormatDurationTest, Table) {
  constexpr int64_t kUs = 1000, kMs = 1000 * kUs, kS = 1000 * kMs, kM = 60 * kS, kH = 60 * kM;
  const struct {
    int64_t ns;
    const char* want;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {1 * kUs, "1\xC2\xB5s"},
      {2 * kUs, "2µs"},
      {1500, "1.5µs"},
      {1 * kMs, "1ms"},
      {250 * kMs, "250ms"},
      {1500 * kUs, "1.5ms"},
      {kMs + 1, "1.000001ms"},
      {999999999, "999.999999ms"},
      {kS, "1s"},
      {1500 * kMs, "1.5s"},
      {kS + 1, "1.000000001s"},
      {30 * kS, "30s"},
      {90 * kS, "1m30s"},
      {10 * kM, "10m0s"},
      {kH, "1h0m0s"},
      {kH + kM + kS + 100 * kMs, "1h1m1.1s"},
      {100 * kH, "100h0m0s"},
      {-1500 * kMs, "-1.5s"},
      {-1, "-1ns"},
      {-30 * kS, "-30s"},
      {std::numeric_limits<int64_t>::max(), "2562047h47m16.854775807s"},
      {std::numeric_limits<int64_t>::min(), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDuration(nanoseconds(c.ns)), c.want) << c.ns;
  }
}

// Seconds and milliseconds convert implicitly to nanoseconds without loss, so callers need no
// cast.
TEST(FormatDurationTest, AcceptsCoarserUnits) {
  EXPECT_EQ(FormatDuration(std::chrono::seconds(10)), "10s");
  EXPECT_EQ(FormatDuration(std::chrono::milliseconds(5)), "5ms");
}

}  // namespace
}  // namespace korvel::base
