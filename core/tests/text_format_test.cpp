/*
 * Table-driven checks of three formatters: digit grouping of counts, a size limit written in
 * bytes, MB or GB, and doubles written in plain decimal with the shortest digits that read back,
 * plus appending into an existing string. Each failing row is labelled with its input.
 */
#include "core/text_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

namespace morvek::core {
namespace {

// Binary units: the size formatter's MB and GB are 2^20 and 2^30 bytes.
constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kGiB = uint64_t{1} << 30;
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

TEST(FormatCountGrouped, GroupsDigitsInThreesFromTheRight) {
  struct Case {
    uint64_t count;
    const char* expected;
  };
  const Case cases[] = {
      {0, "0"},
      {7, "7"},
      {999, "999"},
      {1000, "1,000"},
      {12345, "12,345"},
      {100000, "100,000"},
      {100001, "100,001"},
      {999999, "999,999"},
      {1000000, "1,000,000"},
      {5000000, "5,000,000"},
      {5000001, "5,000,001"},
      {kMax, "18,446,744,073,709,551,615"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_count_grouped(c.count), c.expected) << c.count;
}

TEST(FormatSizeForLimit, ChoosesTheUnitAtEachBoundary) {
  struct Case {
    uint64_t bytes;
    const char* expected;
  };
  // The table fixes these rules. Anything below 1 MiB stays in bytes, with no kilobyte step, so
  // 1024 gives 1024 bytes. An exact multiple of 1 GiB is written in GB. Anything else is in MB
  // rounded up, so kMiB + 1 gives 2 MB and kGiB + 1 gives 1025 MB. For kMax the exact quotient
  // rounds up to 2^44 = 17592186044416, while adding 2^20 - 1 before dividing would wrap.
  const Case cases[] = {
      {0, "0 bytes"},
      {1, "1 bytes"},
      {1023, "1023 bytes"},
      {1024, "1024 bytes"},
      {kMiB - 1, "1048575 bytes"},
      {kMiB, "1 MB"},
      {kMiB + 1, "2 MB"},
      {10 * kMiB, "10 MB"},
      {256 * kMiB, "256 MB"},
      {256 * kMiB + 1, "257 MB"},
      {300 * kMiB, "300 MB"},
      {512 * kMiB, "512 MB"},
      {kGiB - 1, "1024 MB"},
      {kGiB, "1 GB"},
      {kGiB + 1, "1025 MB"},
      {kGiB + kGiB / 2, "1536 MB"},
      {2 * kGiB - 1, "2048 MB"},
      {2 * kGiB, "2 GB"},
      {2 * kGiB + kMiB, "2049 MB"},
      {1024 * kGiB, "1024 GB"},
      // The largest value still rounds up without overflowing.
      {kMax, "17592186044416 MB"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_size_for_limit(c.bytes), c.expected) << c.bytes;
}

TEST(FormatPlainDecimal, ShortestDigitsWrittenOutWithoutExponent) {
  struct Case {
    double value;
    const char* expected;
  };
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the literal is already 2^53 and
  // prints as 9007199254740992. -0.0 keeps its sign.
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {2.0, "2"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {45292.5, "45292.5"},
      {123456789.125, "123456789.125"},
      {1e15, "1000000000000000"},
      {1e21, "1000000000000000000000"},
      // Fixed notation would print the exact binary value, 99999999999999991611392.
      {1e23, "100000000000000000000000"},
      {1.5e-7, "0.00000015"},
      {-1.5e-7, "-0.00000015"},
      {1e-7, "0.0000001"},
      {9007199254740993.0, "9007199254740992"},
      {1.2345e-5, "0.000012345"},
      {12.5e3, "12500"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_plain_decimal(c.value), c.expected) << c.expected;
}

TEST(FormatPlainDecimal, ExtremesHaveEveryDigitAndReadBack) {
  const double max = std::numeric_limits<double>::max();
  const std::string big = format_plain_decimal(max);
  // The largest double is about 1.8e308, so written without an exponent it has 309 integer digits.
  // Its shortest significant digits are 17 long, so from index 17 onward every digit must be 0.
  EXPECT_EQ(big.size(), 309u);
  EXPECT_EQ(big.substr(0, 18), "179769313486231570");
  EXPECT_EQ(big.find_first_not_of('0', 17), std::string::npos);

  const double tiny = std::numeric_limits<double>::denorm_min();
  const std::string small = format_plain_decimal(tiny);
  // The smallest denormal is about 4.9e-324 and its shortest form is 5e-324, which puts the 5
  // after 323 zeros.
  EXPECT_EQ(small, "0." + std::string(323, '0') + "5");

  // strtod of each output must give back the identical double. This covers both ends of the range,
  // the smallest normal value and 0.1 + 0.2, whose sum is not exactly 0.3.
  for (double v : {max, tiny, -max, 1e300, 2.2250738585072014e-308, 0.1 + 0.2}) {
    EXPECT_EQ(std::strtod(format_plain_decimal(v).c_str(), nullptr), v);
  }

  // Appending keeps what the buffer held.
  std::string out = "x=";
  append_plain_decimal(out, 3.0);
  EXPECT_EQ(out, "x=3");
}

}  // namespace
}  // namespace morvek::core
