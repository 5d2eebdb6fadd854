#include "core/text_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace morvek::core {
namespace {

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

}  // namespace
}  // namespace morvek::core
