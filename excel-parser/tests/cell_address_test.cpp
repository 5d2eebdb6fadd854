/*
 * Checks parse_cell_address on A1-style text: column letters count in base 26 with no zero digit
 * and rows start at 1, both becoming 0-based positions. Anything else fails with a message that
 * repeats the text.
 */
#include "excel-parser/cell_address.h"

#include <gtest/gtest.h>

#include <string>

namespace morvek::excel {
namespace {

// XFD works out as (24 * 26 + 6) * 26 + 4 = 16384, column 16383, the last allowed; row 1048576 is
// the last row.
TEST(ParseCellAddress, ReadsColumnLettersAndRowDigits) {
  struct Case {
    const char* text;
    uint32_t row;
    uint32_t col;
  };
  const Case cases[] = {
      {"A1", 0, 0},
      {"B1", 0, 1},
      {"Z1", 0, 25},
      {"AA1", 0, 26},
      {"AZ10", 9, 51},
      {"BA2", 1, 52},
      {"ZZ1", 0, 701},
      {"AAA1", 0, 702},
      {"XFD1", 0, 16383},
      {"A1048576", 1048575, 0},
      {"XFD1048576", 1048575, 16383},
      {"C007", 6, 2},  // leading zeros are digits like any other
  };
  for (const Case& c : cases) {
    auto position = parse_cell_address(c.text);
    ASSERT_TRUE(position) << c.text << ": " << position.error();
    EXPECT_EQ(*position, (CellPosition{c.row, c.col})) << c.text;
  }
}

// Covers lowercase, $ markers, row 0, past the last row or column, spaces, signs and a row too big
// for 32 bits.
TEST(ParseCellAddress, RefusesAnythingElseNamingTheText) {
  const char* const cases[] = {
      "",
      "A",
      "1",
      "a1",
      "$A$1",
      "A$1",
      "A0",
      "A1048577",
      "XFE1",
      "AAAA1",
      "A1B",
      "A 1",
      " A1",
      "A1 ",
      "A-1",
      "A+1",
      "A1.0",
      "XFD0",
      "A4294967296",
      "A99999999999999999999999",
      ("\xC3\x84"
       "1"),
  };
  for (const char* text : cases) {
    auto position = parse_cell_address(text);
    ASSERT_FALSE(position) << text;
    EXPECT_EQ(position.error(), std::string("Invalid cell address ") + text);
  }
}

}  // namespace
}  // namespace morvek::excel
