#include "excel-parser/plain_decimal.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace morvek::excel {
namespace {

// What std::from_chars reads, bit for bit (so -0 and 0 differ).
bool same_as_from_chars(const std::string& text, double value) {
  double expected = 0;
  const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), expected);
  if (error != std::errc() || stop != text.data() + text.size()) return false;
  return std::memcmp(&expected, &value, sizeof value) == 0;
}

TEST(PlainDecimal, ReadsWhatFromCharsReads) {
  const std::vector<std::string> read = {"0",
                                         "-0",
                                         "7",
                                         "007",
                                         "1.5",
                                         "-1.5",
                                         "0.03346994800189042",
                                         "708592740",
                                         "0.1",
                                         "0.3",
                                         "2.675",
                                         "-0.0",
                                         "9007199254740992",
                                         "900719925474099.2",
                                         "0.00000000000000001",
                                         "123456789012345.6",
                                         "1.000000000000000"};
  for (const std::string& text : read) {
    double value = 0;
    ASSERT_TRUE(read_plain_decimal(text, value)) << text;
    EXPECT_TRUE(same_as_from_chars(text, value)) << text;
  }
}

TEST(PlainDecimal, LeavesOtherSpellingsToTheGeneralReading) {
  for (const std::string text : {"",
                                 "-",
                                 "+1",
                                 "1.",
                                 ".5",
                                 "-.5",
                                 "1e5",
                                 "1E5",
                                 "1.5e-3",
                                 "1..5",
                                 "1.2.3",
                                 " 1",
                                 "1 ",
                                 "--1",
                                 "0x10",
                                 "inf",
                                 "NaN",
                                 "9007199254740993",
                                 "12345678901234567890",
                                 "0.00000000000000000000001",
                                 "1,5"}) {
    double value = 0;
    EXPECT_FALSE(read_plain_decimal(text, value)) << text;
  }
}

TEST(PlainDecimal, AgreesWithFromCharsOnRandomDecimals) {
  std::mt19937_64 rng(20261215);
  for (int k = 0; k < 200000; ++k) {
    std::string text = rng() % 4 == 0 ? "-" : "";
    const size_t digits = 1 + rng() % 20;
    const size_t point = rng() % (digits + 1);  // none when it is `digits`
    for (size_t d = 0; d < digits; ++d) {
      if (d == point && d > 0) text += '.';
      text += static_cast<char>('0' + rng() % 10);
    }
    double value = 0;
    if (read_plain_decimal(text, value)) {
      ASSERT_TRUE(same_as_from_chars(text, value)) << text;
    }
  }
}

}  // namespace
}  // namespace morvek::excel
