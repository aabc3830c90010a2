/*
 * Checks write_decimal, which writes a signed 64-bit number into a caller's buffer and returns its
 * length, against fixed texts and std::to_chars.
 */
#include "core/decimal_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <climits>
#include <string>

namespace {

std::string decimal(long long value) {
  // The returned length bounds the string, so the text needs no terminating zero byte.
  char text[dgramlink::kMaxDecimalLength + 1];
  return {text, dgramlink::write_decimal(text, value)};
}

TEST(DecimalText, WritesTheExtremesAndTheDigitBoundaries) {
  EXPECT_EQ(decimal(0), "0");
  EXPECT_EQ(decimal(-1), "-1");
  EXPECT_EQ(decimal(LLONG_MIN), "-9223372036854775808");
  EXPECT_EQ(decimal(LLONG_MAX), "9223372036854775807");
  EXPECT_EQ(decimal(99999999), "99999999");
  EXPECT_EQ(decimal(-9999999), "-9999999");
  EXPECT_EQ(decimal(-10000000), "-10000000");
}

// Byte for byte what std::to_chars writes, over every power of ten and its
// neighbours on both sides of zero.
TEST(DecimalText, MatchesToCharsAroundEveryPowerOfTen) {
  // Unsigned because the loop's last step makes it 10^19, above LLONG_MAX; the largest magnitude
  // tested is 10^18 + 1.
  unsigned long long power = 1;
  for (int digits = 1; digits <= 19; ++digits, power *= 10) {
    for (long long delta : {-1LL, 0LL, 1LL}) {
      for (long long sign : {1LL, -1LL}) {
        const long long value = sign * (static_cast<long long>(power) + delta);
        char expected[32];
        const auto result = std::to_chars(expected, expected + sizeof expected, value);
        EXPECT_EQ(decimal(value), std::string(expected, result.ptr)) << value;
      }
    }
  }
}

}  // namespace
