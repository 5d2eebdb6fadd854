/*
 * Checks the capture limits and the budget that counts against them. It covers the default limits,
 * the exact too-large message each check gives, and the order in which counters are raised before
 * being compared, so a failure leaves them one past the limit. It also checks that the text budget
 * saturates instead of wrapping, and the two recognisers for shared-strings part names and
 * too-large messages. Each table-driven test runs its cases in one loop and streams the case's
 * input into the failure output, so a failing expectation names its case.
 */
#include "excel-parser/capture_limits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "excel-parser/tests/too_large_text.h"

namespace morvek::excel {
namespace {

using testing::kMiB;
using testing::too_large;
constexpr uint64_t kGiB = uint64_t{1} << 30;
// The largest and saturation cases depend on kMax: 2^64 - 1 bytes must be reported and summed
// without wrapping.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// The defaults are powers of two where they look round: 268,435,456 is 256 MiB, 536,870,912 is 512
// MiB and 2,147,483,648 is 2 GiB, and the messages quote such sizes as 256 MB, 512 MB and 2 GB.
TEST(CaptureLimits, DefaultsAreTheCaptureValues) {
  const CaptureLimits limits;
  EXPECT_EQ(limits.max_file_bytes, 268'435'456u);
  EXPECT_EQ(limits.max_parts, 100'000u);
  EXPECT_EQ(limits.max_part_bytes, 536'870'912u);
  EXPECT_EQ(limits.max_shared_strings_bytes, 268'435'456u);
  EXPECT_EQ(limits.max_expanded_bytes, 2'147'483'648u);
  EXPECT_EQ(limits.max_cells, 5'000'000u);
  EXPECT_EQ(limits.max_cell_styles, 200'000u);
  EXPECT_EQ(limits.max_text_bytes, 536'870'912u);

  const CaptureBudget budget{limits};
  EXPECT_EQ(budget.cell_styles, 0u);
  EXPECT_EQ(budget.metadata_cells, 0u);
  EXPECT_EQ(budget.stored_values, 0u);
  EXPECT_EQ(budget.stored_formulas, 0u);
  EXPECT_EQ(budget.text_bytes, 0u);
}

// Exactly at the limit passes and one byte over fails. The expected texts show the units: a whole
// number of GiB is given in GB (3 GiB as 3 GB). Other sizes of a MiB or more are given in MB
// rounded up, so 256 MiB + 1 becomes 257 MB and 2^64 - 1 becomes 2^44 = 17592186044416 MB. 1001
// bytes stays in bytes.
TEST(CheckFileSizeLimit, PassesAtTheLimitAndNamesBothSizesAbove) {
  struct Case {
    uint64_t size;
    uint64_t limit;
    const char* expected;  // null: passes
  };
  const Case cases[] = {
      {0, 256 * kMiB, nullptr},
      {256 * kMiB, 256 * kMiB, nullptr},
      {256 * kMiB + 1, 256 * kMiB, "the file is 257 MB and the limit is 256 MB."},
      {kGiB, 256 * kMiB, "the file is 1 GB and the limit is 256 MB."},
      {kMax, 256 * kMiB, "the file is 17592186044416 MB and the limit is 256 MB."},
      {1001, 1000, "the file is 1001 bytes and the limit is 1000 bytes."},
      {3 * kGiB, 2 * kGiB, "the file is 3 GB and the limit is 2 GB."},
  };
  for (const Case& c : cases) {
    CaptureLimits limits;
    limits.max_file_bytes = c.limit;
    const core::Status status = check_file_size_limit(c.size, limits);
    if (c.expected == nullptr) {
      EXPECT_TRUE(status) << c.size;
    } else {
      ASSERT_FALSE(status) << c.size;
      EXPECT_EQ(status.error(), too_large(c.expected));
    }
  }
}

// Counts are written with thousands separators (100,001) and both the count and the limit appear;
// at exactly max_parts the check still passes.
TEST(CheckPartCountLimit, GroupsBothCounts) {
  const CaptureLimits limits;
  EXPECT_TRUE(check_part_count_limit(0, limits));
  EXPECT_TRUE(check_part_count_limit(100'000, limits));
  const core::Status over = check_part_count_limit(100'001, limits);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), too_large("it holds 100,001 parts and the limit is 100,000."));

  CaptureLimits small;
  small.max_parts = 3;
  const core::Status small_over = check_part_count_limit(4, small);
  ASSERT_FALSE(small_over);
  EXPECT_EQ(small_over.error(), too_large("it holds 4 parts and the limit is 3."));
}

// The counter is raised before it is compared: from 4,999,999 the first call reaches 5,000,000 and
// passes, and the second reaches 5,000,001 and fails.
TEST(CountCellAgainstLimit, CountsFirstAndFailsOnlyPastTheLimit) {
  uint64_t counter = 4'999'999;
  EXPECT_TRUE(count_cell_against_limit(counter, 5'000'000));
  EXPECT_EQ(counter, 5'000'000u);
  const core::Status over = count_cell_against_limit(counter, 5'000'000);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), too_large("it has too many cells (more than 5,000,000)."));
  EXPECT_EQ(counter, 5'000'001u);  // stays incremented after the failure
}

// stored_values, stored_formulas and metadata_cells are separate counters checked against the same
// max_cells. After three rounds each holds 3, and a fourth charge to one of them fails without
// touching the other two.
TEST(CountCellAgainstLimit, EachCounterHasItsOwnLimit) {
  CaptureBudget budget;
  budget.limits.max_cells = 3;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(count_cell_against_limit(budget.stored_values, budget.limits.max_cells));
    ASSERT_TRUE(count_cell_against_limit(budget.stored_formulas, budget.limits.max_cells));
    ASSERT_TRUE(count_cell_against_limit(budget.metadata_cells, budget.limits.max_cells));
  }
  EXPECT_FALSE(count_cell_against_limit(budget.stored_values, budget.limits.max_cells));
  EXPECT_EQ(budget.stored_formulas, 3u);
  EXPECT_EQ(budget.metadata_cells, 3u);
}

// Same count-then-compare order as for cells, but the counter lives in the budget: 199,999 becomes
// 200,000 and passes, then 200,001 fails.
TEST(CountStyleAgainstLimit, PassesAtTheLimitAndFailsOneAbove) {
  CaptureBudget budget;
  budget.cell_styles = 199'999;
  EXPECT_TRUE(count_style_against_limit(budget));
  EXPECT_EQ(budget.cell_styles, 200'000u);
  const core::Status over = count_style_against_limit(budget);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), too_large("it has more than 200,000 cell styles."));
  EXPECT_EQ(budget.cell_styles, 200'001u);
}

// The charge is added even when it fails, and the sum sticks at the maximum instead of wrapping: 5
// + (2^64 - 1) leaves text_bytes at 2^64 - 1, not at 4.
TEST(ChargeTextBudget, SumsSaturatesAndFailsPastTheLimit) {
  struct Case {
    uint64_t before;
    uint64_t charge;
    uint64_t after;
    bool passes;
  };
  const Case cases[] = {
      {0, 0, 0, true},
      {0, 512 * kMiB, 512 * kMiB, true},
      {512 * kMiB - 10, 10, 512 * kMiB, true},
      {512 * kMiB, 1, 512 * kMiB + 1, false},
      {0, kMax, kMax, false},
      {5, kMax, kMax, false},
      {kMax, kMax, kMax, false},
  };
  for (const Case& c : cases) {
    CaptureBudget budget;
    budget.text_bytes = c.before;
    const core::Status status = charge_text_budget(budget, c.charge);
    EXPECT_EQ(budget.text_bytes, c.after) << c.before << " + " << c.charge;
    if (c.passes) {
      EXPECT_TRUE(status) << c.before << " + " << c.charge;
    } else {
      ASSERT_FALSE(status) << c.before << " + " << c.charge;
      EXPECT_EQ(status.error(), too_large("its cells hold more than 512 MB of text."));
    }
  }
}

// Only the last 17 bytes count, compared without regard to ASCII case. No slash is needed before
// them, so mysharedStrings.xml matches, while a 16-byte name or a longer extension does not.
TEST(IsSharedStringsPart, MatchesTheSuffixInAnyAsciiCase) {
  struct Case {
    const char* name;
    bool expected;
  };
  const Case cases[] = {
      {"xl/sharedStrings.xml", true},
      {"XL/SHAREDSTRINGS.XML", true},
      {"sharedstrings.xml", true},  // exactly 17 bytes
      {"xl/other/mysharedStrings.xml", true},
      {"haredstrings.xml", false},
      {"xl/sharedStrings.xml.rels", false},
      {"xl/sharedStrings.bin", false},
      {"xl/worksheets/sheet1.xml", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_shared_strings_part(c.name), c.expected) << c.name;
}

// The prefix, its trailing space included, must open the message in exactly this case; the same
// words after a part name do not count.
TEST(IsTooLargeError, NeedsTheExactPrefixAtTheStart) {
  struct Case {
    std::string message;
    bool expected;
  };
  const Case cases[] = {
      {too_large("it holds 4 parts and the limit is 3."), true},
      {"Workbook too large to capture: ", true},  // exactly 31 bytes
      {"Workbook too large to capture:", false},  // 30 bytes
      {"workbook too large to capture: x", false},
      {"WORKBOOK TOO LARGE TO CAPTURE: x", false},
      {"Invalid xl/styles.xml: Workbook too large to capture: x", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_too_large_error(c.message), c.expected) << c.message;
}

// Drives every check to failure, with each limit at 1 and the budget counters already at 1, to
// confirm that each message carries the prefix is_too_large_error looks for.
TEST(LimitMessages, EveryOneIsRecognisedAsTooLarge) {
  CaptureBudget budget;
  budget.limits = CaptureLimits{1, 1, 1, 1, 1, 1, 1, 1};
  budget.cell_styles = 1;
  budget.text_bytes = 1;
  uint64_t cells = 1;
  const core::Status failures[] = {
      check_file_size_limit(2, budget.limits),
      check_part_count_limit(2, budget.limits),
      count_cell_against_limit(cells, budget.limits.max_cells),
      count_style_against_limit(budget),
      charge_text_budget(budget, 1),
  };
  for (const core::Status& failure : failures) {
    ASSERT_FALSE(failure);
    EXPECT_TRUE(is_too_large_error(failure.error())) << failure.error();
  }
}

}  // namespace
}  // namespace morvek::excel
