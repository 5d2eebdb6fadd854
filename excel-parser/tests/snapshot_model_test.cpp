/*
 * Pins the ordering and lookup rules of the snapshot model that the comparison depends on.
 * CellPosition must order by row and then column, numerically. CellMap must keep entries sorted by
 * position, with one entry per position, whether it is built by from_entries or by
 * insert_or_assign, and find must match exact positions only. The sheets map must iterate names in
 * byte order while sheet_names keeps workbook order, and MergedCellRange order and the visibility
 * texts are checked last. Most tests are parameterised over case tables and named through
 * case_name.
 */
#include "excel-parser/snapshot.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "excel-parser/cell_map.h"
#include "excel-parser/tests/case_name.h"
#include "excel-parser/tests/snapshot_printers.h"

namespace morvek::excel {
namespace {

using TextMap = CellMap<std::string>;
using TextEntries = TextMap::Entries;

// Largest uint32_t, used as a row and column to show the ordering still holds at the top of the
// range.
constexpr uint32_t kMaxU32 = UINT32_MAX;

using testing::case_name;

// --- CellPosition ---------------------------------------------------------

struct OrderedPair {
  const char* name;
  CellPosition lower;
  CellPosition higher;
};

// Row decides before column, and both compare as numbers: the per-cell maps,
// the stored form and the comparison all walk cells in this order.
const OrderedPair kPositionOrder[] = {
    {"LastColumnOfRowBeforeFirstOfNextRow", {0, 16383}, {1, 0}},
    {"ColumnsWithinARow", {0, 0}, {0, 1}},
    {"ColumnsCompareAsNumbersNotText", {0, 9}, {0, 10}},
    {"RowsCompareAsNumbersNotText", {9, 0}, {10, 0}},
    {"LastCellOfTheGrid", {1048574, 16383}, {1048575, 16383}},
    {"ColumnBeyondTheGridStillBeforeNextRow", {0, kMaxU32}, {1, 0}},
    {"HighestRowAndColumn", {kMaxU32, kMaxU32 - 1}, {kMaxU32, kMaxU32}},
};

class PositionOrderTest : public ::testing::TestWithParam<OrderedPair> {};

// Checks lower < higher but not the reverse, and inequality, so the pair is strictly ordered and
// not merely equal.
TEST_P(PositionOrderTest, LowerSortsFirstInPositionsAndInMaps) {
  const OrderedPair& pair = GetParam();
  EXPECT_LT(pair.lower, pair.higher);
  EXPECT_FALSE(pair.higher < pair.lower);
  EXPECT_NE(pair.lower, pair.higher);

  // A map fed the two in the wrong order still walks them in position order.
  TextMap map = TextMap::from_entries({{pair.higher, "higher"}, {pair.lower, "lower"}});
  // Both ways of building a CellMap must place lower first even though higher was supplied first.
  EXPECT_EQ(map.entries(), (TextEntries{{pair.lower, "lower"}, {pair.higher, "higher"}}));

  TextMap inserted;
  inserted.insert_or_assign(pair.higher, "higher");
  inserted.insert_or_assign(pair.lower, "lower");
  EXPECT_EQ(inserted.entries(), map.entries());
}

INSTANTIATE_TEST_SUITE_P(CellPosition, PositionOrderTest, ::testing::ValuesIn(kPositionOrder),
                         case_name);

// --- CellMap::from_entries ------------------------------------------------

struct FromEntriesCase {
  const char* name;
  TextEntries input;
  TextEntries expected;
};

std::vector<FromEntriesCase> from_entries_cases() {
  // Trace for ManyDuplicatesAmongOthers: (5,0) receives 1, 3 and 6 and keeps 6; (0,0) keeps 5 over
  // 2; (4,9) keeps 8 over 4; (4,10) keeps 7; sorted by position this gives 5, 8, 7, 6.
  return {
      {"Empty", {}, {}},
      {"AlreadyInOrder",
       {{{0, 0}, "a"}, {{0, 1}, "b"}, {{1, 0}, "c"}},
       {{{0, 0}, "a"}, {{0, 1}, "b"}, {{1, 0}, "c"}}},
      {"Reversed",
       {{{1, 0}, "c"}, {{0, 16383}, "b"}, {{0, 0}, "a"}},
       {{{0, 0}, "a"}, {{0, 16383}, "b"}, {{1, 0}, "c"}}},
      {"AdjacentDuplicateKeepsTheLater",
       {{{3, 4}, "first"}, {{3, 4}, "second"}},
       {{{3, 4}, "second"}}},
      // The sort must not reorder equal positions, or the earlier value
      // could win.
      {"SeparatedDuplicatesKeepTheLater",
       {{{1, 0}, "a"}, {{0, 5}, "b"}, {{1, 0}, "c"}, {{0, 2}, "d"}, {{0, 5}, "e"}},
       {{{0, 2}, "d"}, {{0, 5}, "e"}, {{1, 0}, "c"}}},
      {"ThreeAtOnePositionKeepTheLast",
       {{{2, 2}, "x"}, {{0, 0}, "a"}, {{2, 2}, "y"}, {{2, 2}, "z"}},
       {{{0, 0}, "a"}, {{2, 2}, "z"}}},
      {"ManyDuplicatesAmongOthers",
       {{{5, 0}, "1"},
        {{0, 0}, "2"},
        {{5, 0}, "3"},
        {{4, 9}, "4"},
        {{0, 0}, "5"},
        {{5, 0}, "6"},
        {{4, 10}, "7"},
        {{4, 9}, "8"}},
       {{{0, 0}, "5"}, {{4, 9}, "8"}, {{4, 10}, "7"}, {{5, 0}, "6"}}},
  };
}

class FromEntriesTest : public ::testing::TestWithParam<FromEntriesCase> {};

// Expected rule: entries sort by position, and for a repeated position the one given last in the
// input wins wherever the copies sit; entries(), size(), empty() and iteration must all agree.
TEST_P(FromEntriesTest, SortsByPositionAndKeepsTheLaterDuplicate) {
  const FromEntriesCase& c = GetParam();
  TextMap map = TextMap::from_entries(c.input);
  EXPECT_EQ(map.entries(), c.expected);
  EXPECT_EQ(map.size(), c.expected.size());
  EXPECT_EQ(map.empty(), c.expected.empty());
  EXPECT_EQ(TextEntries(map.begin(), map.end()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(CellMap, FromEntriesTest, ::testing::ValuesIn(from_entries_cases()),
                         case_name);

// --- CellMap::insert_or_assign --------------------------------------------

struct InsertCase {
  const char* name;
  TextEntries inserts;  // applied one after the other
  TextEntries expected;
};

// A repeated position replaces the stored value in place rather than adding a second entry, at the
// front, middle or end of the map.
std::vector<InsertCase> insert_cases() {
  return {
      {"AppendsInOrder",
       {{{0, 0}, "a"}, {{0, 9}, "b"}, {{0, 10}, "c"}, {{1, 0}, "d"}},
       {{{0, 0}, "a"}, {{0, 9}, "b"}, {{0, 10}, "c"}, {{1, 0}, "d"}}},
      {"InsertsBeforeTheFirst",
       {{{1, 0}, "b"}, {{2, 0}, "c"}, {{0, 16383}, "a"}},
       {{{0, 16383}, "a"}, {{1, 0}, "b"}, {{2, 0}, "c"}}},
      {"InsertsInTheMiddle",
       {{{0, 0}, "a"}, {{2, 0}, "c"}, {{1, 5}, "b"}},
       {{{0, 0}, "a"}, {{1, 5}, "b"}, {{2, 0}, "c"}}},
      {"ReplacesTheLast",
       {{{0, 0}, "a"}, {{1, 0}, "old"}, {{1, 0}, "new"}},
       {{{0, 0}, "a"}, {{1, 0}, "new"}}},
      {"ReplacesInTheMiddle",
       {{{0, 0}, "a"}, {{0, 1}, "old"}, {{0, 2}, "c"}, {{0, 1}, "new"}},
       {{{0, 0}, "a"}, {{0, 1}, "new"}, {{0, 2}, "c"}}},
      {"ReplacesTheFirst",
       {{{0, 0}, "old"}, {{0, 1}, "b"}, {{0, 0}, "new"}},
       {{{0, 0}, "new"}, {{0, 1}, "b"}}},
      {"ReverseOrderWithRepeats",
       {{{3, 0}, "d"}, {{2, 0}, "c"}, {{1, 0}, "b"}, {{2, 0}, "C"}, {{0, 0}, "a"}, {{3, 0}, "D"}},
       {{{0, 0}, "a"}, {{1, 0}, "b"}, {{2, 0}, "C"}, {{3, 0}, "D"}}},
  };
}

class InsertOrAssignTest : public ::testing::TestWithParam<InsertCase> {};

TEST_P(InsertOrAssignTest, KeepsPositionOrderAndOneEntryPerPosition) {
  const InsertCase& c = GetParam();
  TextMap map;
  // Inserts run in the order listed, so the later value at a position is the one kept.
  for (const auto& [position, value] : c.inserts) map.insert_or_assign(position, value);
  EXPECT_EQ(map.entries(), c.expected);
  // Building the same map in one go gives an equal map.
  EXPECT_EQ(map, TextMap::from_entries(c.inserts));
}

INSTANTIATE_TEST_SUITE_P(CellMap, InsertOrAssignTest, ::testing::ValuesIn(insert_cases()),
                         case_name);

// --- CellMap::find ----------------------------------------------------------

struct FindCase {
  const char* name;
  CellPosition position;
  const char* expected;  // nullptr: not in the map
};

// The map under test holds (0,1), (0,16383), (1,10) and (1048575,16383); the misses probe before
// the first entry, between entries, after the last, and the row/column swap (16383,0) of
// (0,16383).
const FindCase kFindCases[] = {
    {"First", {0, 1}, "b1"},
    {"Middle", {0, 16383}, "xfd1"},
    {"Last", {1048575, 16383}, "xfd1048576"},
    {"BeforeTheFirst", {0, 0}, nullptr},
    {"BetweenTwoInOneRow", {0, 5}, nullptr},
    {"SameColumnOtherRow", {5, 0}, nullptr},
    {"SwappedRowAndColumn", {16383, 0}, nullptr},
    {"AfterTheLast", {1048576, 0}, nullptr},
    {"JustBeforeAnEntry", {1, 9}, nullptr},
    {"EntryInsideTheMap", {1, 10}, "k2"},
};

class FindTest : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindTest, FindsExactlyThePositionsInTheMap) {
  const FindCase& c = GetParam();
  const TextMap map = TextMap::from_entries(
      {{{1048575, 16383}, "xfd1048576"}, {{1, 10}, "k2"}, {{0, 16383}, "xfd1"}, {{0, 1}, "b1"}});
  // find returns a pointer to the stored value or nullptr, and contains must agree with it in
  // every case.
  const std::string* found = map.find(c.position);
  if (c.expected == nullptr) {
    EXPECT_EQ(found, nullptr);
    EXPECT_FALSE(map.contains(c.position));
  } else {
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(*found, c.expected);
    EXPECT_TRUE(map.contains(c.position));
  }
}

INSTANTIATE_TEST_SUITE_P(CellMap, FindTest, ::testing::ValuesIn(kFindCases), case_name);

TEST(CellMap, FindInAnEmptyMapFindsNothing) {
  const TextMap map;
  EXPECT_EQ(map.find({0, 0}), nullptr);
  EXPECT_FALSE(map.contains({0, 0}));
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.begin(), map.end());
}

TEST(CellMap, FindSeesAReplacedValue) {
  CellMap<CellValue> map;
  map.insert_or_assign({2, 3}, IntCell{1});
  map.insert_or_assign({0, 0}, StringCell{"x"});
  // Replacing (2,3) with a different alternative keeps the map at two entries, and find must
  // return the new FloatCell, not the IntCell.
  map.insert_or_assign({2, 3}, FloatCell{2.5});
  const CellValue* found = map.find({2, 3});
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(*found, CellValue(FloatCell{2.5}));
  EXPECT_EQ(map.size(), 2u);
}

// --- Sheets and sheet order -----------------------------------------------

TEST(WorkbookSnapshot, SheetsAreInByteOrderWhileSheetNamesKeepWorkbookOrder) {
  // "é" is two bytes above 0x7F: byte order puts it after every ASCII name,
  // whatever the locale or the signedness of char says.
  const std::vector<std::string> workbook_order = {"b", "B", "A", "été", "Z", "a"};
  WorkbookSnapshot snapshot;
  for (const std::string& name : workbook_order) {
    SheetSnapshot sheet;
    sheet.name = name;
    snapshot.sheets.emplace(name, std::move(sheet));
  }
  snapshot.metadata.sheet_names = workbook_order;

  std::vector<std::string> keys;
  // Iteration follows the keys, and each key must still match the name stored in its sheet.
  for (const auto& [key, sheet] : snapshot.sheets) {
    keys.push_back(key);
    EXPECT_EQ(sheet.name, key);
  }
  // Upper-case ASCII sorts before lower-case, so A, B, Z come before a and b.
  EXPECT_EQ(keys, (std::vector<std::string>{"A", "B", "Z", "a", "b", "été"}));
  EXPECT_EQ(snapshot.metadata.sheet_names, workbook_order);
}

// --- MergedCellRange --------------------------------------------------------

struct RangeOrderCase {
  const char* name;
  MergedCellRange lower;
  MergedCellRange higher;
};

// Lexicographic over start_row, start_col, end_row, end_col: the
// comparison's set operations depend on it.
const RangeOrderCase kRangeOrder[] = {
    {"StartRowFirst", {0, 9, 9, 9}, {1, 0, 1, 0}},
    {"ThenStartColumn", {1, 0, 9, 9}, {1, 1, 1, 1}},
    {"ThenEndRow", {1, 1, 2, 9}, {1, 1, 3, 1}},
    {"ThenEndColumn", {1, 1, 3, 1}, {1, 1, 3, 2}},
    {"NumbersNotText", {9, 0, 9, 0}, {10, 0, 10, 0}},
};

class RangeOrderTest : public ::testing::TestWithParam<RangeOrderCase> {};

// Each case differs first in the field its name gives, with later fields set against it: in
// StartRowFirst the lower range has the larger column and end values, so a comparison that skipped
// a field would order the pair wrongly.
TEST_P(RangeOrderTest, OrdersByTheFourFieldsInTurn) {
  const RangeOrderCase& c = GetParam();
  EXPECT_LT(c.lower, c.higher);
  EXPECT_FALSE(c.higher < c.lower);
  EXPECT_NE(c.lower, c.higher);
}

INSTANTIATE_TEST_SUITE_P(MergedCellRange, RangeOrderTest, ::testing::ValuesIn(kRangeOrder),
                         case_name);

// --- SheetVisibility texts ----------------------------------------------------

struct VisibilityTextCase {
  SheetVisibility visibility;
  std::string_view text;
};

// The three states with their exact texts, including the camel-case "veryHidden".
const VisibilityTextCase kVisibilityTexts[] = {
    {SheetVisibility::Visible, "visible"},
    {SheetVisibility::Hidden, "hidden"},
    {SheetVisibility::VeryHidden, "veryHidden"},
};

// visibility_text and parse_visibility_text must be inverses on each of these pairs.
TEST(SheetVisibility, TextsReadBackToTheSameState) {
  for (const VisibilityTextCase& c : kVisibilityTexts) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(visibility_text(c.visibility), c.text);
    EXPECT_EQ(parse_visibility_text(c.text), c.visibility);
  }
}

TEST(SheetVisibility, OnlyTheExactTextsAreRecognised) {
  // Parsing is exact: case variants, surrounding whitespace, a trailing newline, an empty string
  // and an underscore spelling all give nullopt.
  for (std::string_view text : {"Visible", "Hidden", "VeryHidden", "veryhidden", "HIDDEN", "",
                                " hidden", "hidden ", "visible\n", "very_hidden"}) {
    SCOPED_TRACE(std::string(text));
    EXPECT_EQ(parse_visibility_text(text), std::nullopt);
  }
}

}  // namespace
}  // namespace morvek::excel
