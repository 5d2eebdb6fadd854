#include "excel-parser/shared_formula.h"

#include <gtest/gtest.h>

#include <string>

namespace morvek::excel {
namespace {

TEST(ShiftFormula, MovesRelativeReferencesOnly) {
  struct Case {
    const char* formula;
    int64_t rows;
    int64_t columns;
    const char* expected;
  };
  const Case cases[] = {
      {"A1*2", 1, 0, "A2*2"},
      {"A1+B1", 3, 2, "C4+D4"},
      {"$A$1+A$1+$A1", 2, 2, "$A$1+C$1+$A3"},
      {"SUM(A1:B2)", 1, 1, "SUM(B2:C3)"},
      {"SUM($A$1:B2)", 5, 0, "SUM($A$1:B7)"},
      {"SUM(A:A)", 0, 1, "SUM(B:B)"},
      {"SUM($A:B)", 4, 1, "SUM($A:C)"},
      {"SUM(1:3)", 2, 5, "SUM(3:5)"},
      {"SUM($1:3)", 2, 0, "SUM($1:5)"},
      {"Z1+AA1", 0, 1, "AA1+AB1"},
      {"XFC1", 0, 1, "XFD1"},
      {"A1048575", 1, 0, "A1048576"},
      // Off the grid: the reference, or the whole range, becomes #REF!.
      {"XFD1+1", 0, 1, "#REF!+1"},
      {"A1048576", 1, 0, "#REF!"},
      {"B2-A1", -1, 0, "B1-#REF!"},
      {"SUM(A1:B2)", 0, -1, "SUM(#REF!)"},
      {"Sheet2!A1", 0, 16383, "Sheet2!XFD1"},
      {"Sheet2!B1", 0, 16383, "Sheet2!#REF!"},
      // Sheet names, strings, functions, names and brackets stay.
      {"Sheet1!A1", 1, 0, "Sheet1!A2"},
      {"'My Sheet'!A1&\"A1\"", 1, 0, "'My Sheet'!A2&\"A1\""},
      {"'It''s A1'!B1", 1, 0, "'It''s A1'!B2"},
      {"\"say \"\"A1\"\"\"&B1", 1, 0, "\"say \"\"A1\"\"\"&B2"},
      {"LOG10(A1)", 1, 0, "LOG10(A2)"},
      {"ATAN2(A1,B1)", 0, 1, "ATAN2(B1,C1)"},
      {"_xlfn.XLOOKUP(A1,B:B,C:C)", 1, 1, "_xlfn.XLOOKUP(B2,C:C,D:D)"},
      {"Table1[Column1]+A1", 1, 0, "Table1[Column1]+A2"},
      {"Table1[[#This Row],[A1]]", 1, 0, "Table1[[#This Row],[A1]]"},
      {"[1]Sheet1!A1", 1, 0, "[1]Sheet1!A2"},
      {"'[Book 1.xlsx]Data'!A1", 0, 1, "'[Book 1.xlsx]Data'!B1"},
      {"TRUE+FALSE+1.5E+3", 1, 1, "TRUE+FALSE+1.5E+3"},
      {"MyName+A1B+ABCD1+XFE1", 1, 1, "MyName+A1B+ABCD1+XFE1"},
      {"IF(A1>0,#N/A,#DIV/0!)", 1, 0, "IF(A2>0,#N/A,#DIV/0!)"},
      {"A1#+1", 1, 0, "A2#+1"},
      {"{1,2;3,4}*A1", 1, 0, "{1,2;3,4}*A2"},
      {"a1+b$2", 1, 1, "B2+C$2"},
      {"A01", 1, 0, "A01"},
      {"A1 : B2", 1, 0, "A2 : B3"},
      {"", 1, 1, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shift_formula(c.formula, c.rows, c.columns), c.expected)
        << c.formula << " by (" << c.rows << ", " << c.columns << ")";
  }
}

TEST(ShiftFormula, UnterminatedQuotesAndBracketsRunToTheEnd) {
  EXPECT_EQ(shift_formula("A1&\"B1", 1, 0), "A2&\"B1");
  EXPECT_EQ(shift_formula("A1+'B1", 1, 0), "A2+'B1");
  EXPECT_EQ(shift_formula("A1+T[[B1", 1, 0), "A2+T[[B1");
}

TEST(ShiftableFormula, GivesEachCellItsOwnTextFromOneReading) {
  const std::string text = "IF($A1>B$1,SUM(C1:C10),\"C1\")";
  const ShiftableFormula formula(text, ShiftableFormula::split_bytes(text));
  std::string out;
  formula.append_shifted(out, 0, 0);
  EXPECT_EQ(out, "IF($A1>B$1,SUM(C1:C10),\"C1\")");
  out.clear();
  formula.append_shifted(out, 4, 1);
  EXPECT_EQ(out, "IF($A5>C$1,SUM(D5:D14),\"C1\")");
  out = "kept:";
  formula.append_shifted(out, 1048570, 0);
  EXPECT_EQ(out, "kept:IF($A1048571>B$1,SUM(#REF!),\"C1\")");
}

TEST(SharedFormulas, SplitsAMasterOnlyOnceALaterCellUsesIt) {
  SharedFormulas formulas;
  formulas.set_master(0, "A1+B$1", CellPosition{0, 0});
  formulas.set_master(1, "SUM(C1:C2)", CellPosition{0, 2});
  // A master no cell uses costs its text alone, however long.
  EXPECT_EQ(formulas.split_count(), 0u);

  std::string out;
  EXPECT_TRUE(formulas.append_for(0, CellPosition{2, 1}, out));
  EXPECT_EQ(out, "B3+C$1");
  out = "kept:";
  EXPECT_TRUE(formulas.append_for(0, CellPosition{1, 0}, out));
  EXPECT_EQ(out, "kept:A2+B$1");
  EXPECT_EQ(formulas.split_count(), 1u);

  out.clear();
  EXPECT_FALSE(formulas.append_for(7, CellPosition{1, 0}, out));
  EXPECT_EQ(out, "");

  // A new master of the same index replaces the old one, and waits in turn.
  formulas.set_master(0, "D4", CellPosition{3, 3});
  EXPECT_EQ(formulas.split_count(), 0u);
  EXPECT_TRUE(formulas.append_for(0, CellPosition{4, 3}, out));
  EXPECT_EQ(out, "D5");
  EXPECT_EQ(formulas.split_count(), 1u);
}

TEST(SharedFormulas, LeavesWholeTheMastersWhoseSplitFormsWouldPassTheirBound) {
  // Room for the pieces of one short master, not for those of a long one.
  const size_t bound = ShiftableFormula::split_bytes("A1+B1") * 2;
  std::string long_master = "A1";
  for (int k = 0; k < 20; ++k) long_master += "+A1";
  ASSERT_GT(ShiftableFormula::split_bytes(long_master), bound);

  SharedFormulas formulas(bound);
  formulas.set_master(0, long_master, CellPosition{0, 0});
  formulas.set_master(1, "A1+B1", CellPosition{0, 0});
  std::string out;
  for (int k = 0; k < 2; ++k) {
    out.clear();
    EXPECT_TRUE(formulas.append_for(0, CellPosition{1, 1}, out));
    EXPECT_EQ(out, shift_formula(long_master, 1, 1));
  }
  EXPECT_EQ(formulas.split_count(), 0u);
  out.clear();
  EXPECT_TRUE(formulas.append_for(1, CellPosition{1, 1}, out));
  EXPECT_EQ(out, "B2+C2");
  EXPECT_EQ(formulas.split_count(), 1u);
  EXPECT_LE(formulas.split_bytes(), bound);
}

}  // namespace
}  // namespace morvek::excel
