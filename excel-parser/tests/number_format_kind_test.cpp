/*
 * Checks how built-in number format ids and format code strings are sorted into the number, date
 * and duration kinds. The first test sweeps ids 0 to 200 against a table of date ranges and the
 * single duration id 46. The second runs codes through classify_format_code, including codes whose
 * date letters sit in quotes, after escapes or padding marks, or inside bracketed sections that
 * are not elapsed-time counters.
 */
#include "excel-parser/number_format_kind.h"

#include <gtest/gtest.h>

#include <string>

namespace morvek::excel {
namespace {

// Turns a kind into a word so that a failed comparison prints readably; "?" covers a value outside
// the three enumerators.
std::string kind_text(NumberFormatKind kind) {
  switch (kind) {
    case NumberFormatKind::Number:
      return "number";
    case NumberFormatKind::Date:
      return "date";
    case NumberFormatKind::Duration:
      return "duration";
  }
  return "?";
}

TEST(ClassifyBuiltInFormat, KnowsTheDateAndElapsedTimeIds) {
  for (uint32_t id = 0; id <= 200; ++id) {
    // Ids 14–22, 27–36, 45, 47 and 50–58 are dates. Any other id in the sweep except 46, including
    // 164 and up, is expected to be a plain number.
    const bool date = (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || id == 45 || id == 47 ||
                      (id >= 50 && id <= 58);
    const NumberFormatKind expected = id == 46 ? NumberFormatKind::Duration
                                      : date   ? NumberFormatKind::Date
                                               : NumberFormatKind::Number;
    EXPECT_EQ(kind_text(classify_built_in_format(id)), kind_text(expected)) << "id " << id;
  }
}

TEST(ClassifyFormatCode, LooksOnlyAtTheLettersThatFormatDatesAndTimes) {
  struct Case {
    const char* code;
    const char* kind;
  };
  // A bracket counts as elapsed time only when it holds a run of one of h, m or s: "[MM]:ss" is a
  // duration, while "[hm]0" and "[Color10]0" stay numbers.
  const Case cases[] = {
      {"General", "number"},
      {"0.00", "number"},
      {"#,##0.00;[Red]-#,##0.00", "number"},
      {"0.00E+00", "number"},
      {"@", "number"},
      {"", "number"},
      {"d/m/yyyy", "date"},
      {"yyyy-mm-dd h:mm:ss", "date"},
      {"MMM YY", "date"},
      {"h:mm AM/PM", "date"},
      {"ss", "date"},
      {"[$-409]dddd, mmmm dd, yyyy", "date"},
      {"[h]:mm:ss", "duration"},
      {"[hh]:mm", "duration"},
      {"[MM]:ss", "duration"},
      {"[s].000", "duration"},
      {"[Red][h]:mm", "duration"},
      // Letters that are shown as text say nothing about the kind.
      {"0.00 \"days\"", "number"},
      {"0\\d", "number"},
      {"0_m", "number"},
      {"0*s", "number"},
      {"[Color10]0", "number"},
      {"[hm]0", "number"},
      {"[>=100]0;0", "number"},
      // An unterminated quote or section runs to the end.
      {"0\"d", "number"},
      {"0[d", "number"},
      {"\"d\"yy", "date"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kind_text(classify_format_code(c.code)), c.kind) << c.code;
  }
}

}  // namespace
}  // namespace morvek::excel
