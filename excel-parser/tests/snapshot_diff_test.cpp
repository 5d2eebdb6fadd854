/*
 * Tests the workbook comparison by building pairs of snapshots that differ in one aspect at a
 * time. cell_values_equal is checked as a symmetric, type-strict equality. diff_snapshots is
 * checked for added and removed sheets, sheet order, merged ranges, per-cell changes and the order
 * these are listed in. diff_vba_modules and diff_sheet_visibility are checked for when they return
 * no result at all rather than an empty list. Expected results are written in the required output
 * order, so the tests pin ordering as well as content.
 */
#include "excel-parser/snapshot_diff.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "excel-parser/tests/snapshot_builder.h"

namespace morvek::excel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::make_workbook;
using testing::SheetLayout;

using Names = std::vector<std::string>;

// Wraps a string as a StringCell so the case tables stay short.
CellValue text(std::string s) { return StringCell{std::move(s)}; }

TEST(CellValuesEqual, SameVariantAndSamePayloadOnly) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    CellValue a;
    CellValue b;
    bool equal;
  };
  // Equality needs both the same alternative and an equal payload: IntCell{1} never equals
  // FloatCell{1.0}, and EmptyCell never equals an empty string; floats follow IEEE comparison, so
  // 0.0 equals -0.0, NaN never equals itself, and 0.1 + 0.2 differs from 0.3.
  const Case cases[] = {
      {EmptyCell{}, EmptyCell{}, true},
      {text("a"), text("a"), true},
      {text("a"), text("A"), false},
      {text("1"), IntCell{1}, false},
      {EmptyCell{}, text(""), false},
      {IntCell{1}, FloatCell{1.0}, false},
      {IntCell{-7}, IntCell{-7}, true},
      {FloatCell{0.0}, FloatCell{-0.0}, true},
      {FloatCell{nan}, FloatCell{nan}, false},
      {FloatCell{0.1 + 0.2}, FloatCell{0.3}, false},
      {DurationCell{1.5}, DurationCell{1.5}, true},
      {DurationCell{1.5}, FloatCell{1.5}, false},
      {DateTimeCell{45000, false}, DateTimeCell{45000, false}, true},
      {DateTimeCell{45000, false}, DateTimeCell{45000, true}, false},
      {DateTimeCell{45000, false}, FloatCell{45000}, false},
      {BoolCell{true}, BoolCell{true}, true},
      {BoolCell{true}, BoolCell{false}, false},
      {ErrorCell{"Div0"}, ErrorCell{"Div0"}, true},
      {ErrorCell{"Div0"}, text("Div0"), false},
      {DateTimeIsoCell{"2024-01-01T00:00:00"}, DateTimeIsoCell{"2024-01-01T00:00:00"}, true},
      {DateTimeIsoCell{"P1D"}, DurationIsoCell{"P1D"}, false},
  };
  // Each case runs in both argument orders to require symmetry, and the index in the message names
  // the failing row.
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cell_values_equal(cases[i].a, cases[i].b), cases[i].equal) << "case " << i;
    EXPECT_EQ(cell_values_equal(cases[i].b, cases[i].a), cases[i].equal) << "case " << i;
  }
}

TEST(DiffSnapshots, IdenticalSnapshotsDifferInNothing) {
  // Sheet S has a value, formula, format and merged range at (0, 0), and T is empty, so every diff
  // list has something it could wrongly report.
  const WorkbookSnapshot book = make_workbook(
      {SheetLayout{"S", {{{0, 0}, text("a")}}, {{{0, 0}, "=1"}}, {{{0, 0}, "0.00"}}, {{0, 0, 1, 1}}},
       SheetLayout{"T"}});
  // Comparing one snapshot with itself must produce no differences of any kind.
  const WorkbookDiff diff = diff_snapshots(book, book);
  EXPECT_THAT(diff.added_sheets, IsEmpty());
  EXPECT_THAT(diff.removed_sheets, IsEmpty());
  EXPECT_THAT(diff.cell_changes, IsEmpty());
  EXPECT_THAT(diff.merged_cell_changes, IsEmpty());
  EXPECT_FALSE(diff.sheet_order_change);
  // Compared and equal is an empty list, not an absent one.
  ASSERT_TRUE(diff.vba_changes);
  EXPECT_THAT(*diff.vba_changes, IsEmpty());
  ASSERT_TRUE(diff.sheet_visibility_changes);
  EXPECT_THAT(*diff.sheet_visibility_changes, IsEmpty());
}

TEST(DiffSnapshots, RenamedSheetIsRemovedAndAddedWithoutComparingCells) {
  // Byte order: upper-case names before lower-case ones, Sheet10 before Sheet2.
  const WorkbookSnapshot a = make_workbook(
      {SheetLayout{"Old", {{{0, 0}, IntCell{1}}}}, SheetLayout{"Sheet2"}, SheetLayout{"zeta"}});
  const WorkbookSnapshot b =
      make_workbook({SheetLayout{"New", {{{0, 0}, IntCell{2}}}}, SheetLayout{"Sheet2"},
                     SheetLayout{"alpha"}, SheetLayout{"Sheet10"}, SheetLayout{"Zulu"}});
  // Old and New hold different values at the same position, but because the sheets have different
  // names the cells are never compared; Sheet2 is the only shared sheet, so there is no order
  // change either.
  const WorkbookDiff diff = diff_snapshots(a, b);
  EXPECT_THAT(diff.added_sheets, ElementsAre("New", "Sheet10", "Zulu", "alpha"));
  EXPECT_THAT(diff.removed_sheets, ElementsAre("Old", "zeta"));
  EXPECT_THAT(diff.cell_changes, IsEmpty());
  EXPECT_FALSE(diff.sheet_order_change);
}

TEST(DiffSnapshots, SheetOrderChangesOnlyWhenSharedSheetsMove) {
  struct Case {
    const char* what;
    WorkbookSnapshot a;
    WorkbookSnapshot b;
    bool changed;
  };
  // Builds the sheets from one list and then overwrites sheet_names with another, giving metadata
  // that disagrees with the sheets actually present.
  auto with_names = [](Names sheets, Names listed) {
    WorkbookSnapshot book = make_workbook(std::move(sheets));
    book.metadata.sheet_names = std::move(listed);
    return book;
  };
  // The cases expect only the relative order of sheets present on both sides to matter; added,
  // removed, repeated, ghost or unlisted names alone cause no change, while B moving ahead of A
  // across the new N does.
  const Case cases[] = {
      {"same order", make_workbook(Names{"A", "B"}), make_workbook(Names{"A", "B"}), false},
      {"swapped", make_workbook(Names{"A", "B", "C"}), make_workbook(Names{"B", "A", "C"}), true},
      {"new sheet between", make_workbook(Names{"A", "B"}), make_workbook(Names{"A", "N", "B"}),
       false},
      {"sheet removed", make_workbook(Names{"A", "X", "B"}), make_workbook(Names{"A", "B"}), false},
      {"moved past an added one", make_workbook(Names{"A", "B"}),
       make_workbook(Names{"B", "N", "A"}), true},
      {"A lists a sheet twice", with_names({"A", "B"}, {"A", "B", "A"}),
       make_workbook(Names{"B", "A"}), false},
      {"B names a sheet it lacks", make_workbook(Names{"A", "B"}),
       with_names({"A", "B"}, {"B", "A", "Ghost"}), false},
      {"B leaves a sheet out", make_workbook(Names{"A", "B", "C"}),
       with_names({"A", "B", "C"}, {"B", "A"}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WorkbookDiff diff = diff_snapshots(c.a, c.b);
    // Presence must match exactly; when a change is reported, it carries both complete sheet_names
    // lists, not just the shared names.
    ASSERT_EQ(diff.sheet_order_change.has_value(), c.changed);
    if (c.changed) {
      // Both whole lists, added and removed sheets included.
      EXPECT_EQ(diff.sheet_order_change->old_order, c.a.metadata.sheet_names);
      EXPECT_EQ(diff.sheet_order_change->new_order, c.b.metadata.sheet_names);
    }
  }
}

TEST(DiffSnapshots, MergedRangesCompareAsSets) {
  const MergedCellRange r1{0, 0, 1, 1};
  const MergedCellRange r2{0, 0, 1, 2};  // r1 grown by a column
  const MergedCellRange r3{5, 0, 5, 3};
  const MergedCellRange r4{2, 7, 3, 7};
  // Sheet "b" lists r1 twice in a, and sheet "A" lists r4 twice in b, so the comparison must
  // ignore repeats and listing order.
  const WorkbookSnapshot a = make_workbook(
      {SheetLayout{"b", {}, {}, {}, {r3, r1, r1}}, SheetLayout{"A", {}, {}, {}, {r4, r3, r1}}});
  const WorkbookSnapshot b = make_workbook(
      {SheetLayout{"b", {}, {}, {}, {r1, r3}}, SheetLayout{"A", {}, {}, {}, {r3, r2, r4, r4, r1}}});
  const WorkbookDiff diff = diff_snapshots(a, b);
  // "b" lists r1 twice on one side and once on the other: no change. In "A"
  // (first by name) r2 is new; a moved range would be one removal and one addition.
  EXPECT_THAT(diff.merged_cell_changes, ElementsAre(MergedCellChange{"A", r2, ChangeType::Added}));

  // In c, sheet "A" has no ranges, and sheet "b" trades r1 and r3 for r2 and r4.
  const WorkbookSnapshot c =
      make_workbook({SheetLayout{"b", {}, {}, {}, {r2, r4}}, SheetLayout{"A", {}, {}, {}, {}}});
  // Expected order is by sheet name, then all removals before additions, each in range order: r1
  // {0,0,1,1} < r4 {2,7,3,7} < r3 {5,0,5,3} by start row, and r2 < r4 among the additions.
  EXPECT_THAT(diff_snapshots(a, c).merged_cell_changes,
              ElementsAre(MergedCellChange{"A", r1, ChangeType::Removed},
                          MergedCellChange{"A", r4, ChangeType::Removed},
                          MergedCellChange{"A", r3, ChangeType::Removed},
                          MergedCellChange{"b", r1, ChangeType::Removed},
                          MergedCellChange{"b", r3, ChangeType::Removed},
                          MergedCellChange{"b", r2, ChangeType::Added},
                          MergedCellChange{"b", r4, ChangeType::Added}));
}

TEST(DiffSnapshots, CellsDifferByValueThenFormulaThenFormat) {
  const WorkbookSnapshot a = make_workbook({SheetLayout{
      "S",
      {
          {{0, 0}, EmptyCell{}},               // against nothing: differs
          {{0, 1}, IntCell{1}},                // against Float 1.0: differs
          {{0, 2}, DateTimeCell{100, false}},  // same serial, other system: differs
          {{0, 3}, FloatCell{0.0}},            // against -0.0: equal
          {{0, 4}, text("x")},                 // same value, formula changed
          {{0, 5}, text("y")},                 // same value and formula, format removed
          {{0, 6}, text("z")},                 // unchanged with formula and format
          {{0, 16383}, text("last")},          // removed
      },
      {{{0, 4}, "=A1"}, {{0, 5}, "=B1"}, {{0, 6}, "=C1"}},
      {{{0, 5}, "0.00"}, {{0, 6}, "@"}, {{1, 1}, "0%"}},
  }});
  const WorkbookSnapshot b = make_workbook({SheetLayout{
      "S",
      {
          {{0, 1}, FloatCell{1.0}},
          {{0, 2}, DateTimeCell{100, true}},
          {{0, 3}, FloatCell{-0.0}},
          {{0, 4}, text("x")},
          {{0, 5}, text("y")},
          {{0, 6}, text("z")},
          {{1, 0}, text("new")},
      },
      {{{0, 4}, "=a1"}, {{0, 5}, "=B1"}, {{0, 6}, "=C1"}},
      {{{0, 6}, "@"}, {{1, 2}, "0%"}},
  }});
  // Expected rule: a position is listed when its value (by cell_values_equal), formula text or
  // format differs; formulas compare case-sensitively, so "=A1" against "=a1" is a change, and
  // EmptyCell against no entry also counts.
  const WorkbookDiff diff = diff_snapshots(a, b);
  // Each row gives the sheet, row, column, old and new value, old and new formula, and old and new
  // format, with {} meaning absent. Rows run in position order over the union of both sides, and
  // (0, 3) and (0, 6) are left out because nothing differs.
  const std::vector<CellDiff> expected = {
      {"S", 0, 0, CellValue(EmptyCell{}), std::nullopt, {}, {}, {}, {}},
      {"S", 0, 1, CellValue(IntCell{1}), CellValue(FloatCell{1.0}), {}, {}, {}, {}},
      {"S",
       0,
       2,
       CellValue(DateTimeCell{100, false}),
       CellValue(DateTimeCell{100, true}),
       {},
       {},
       {},
       {}},
      // The unchanged sides travel with the change.
      {"S", 0, 4, text("x"), text("x"), "=A1", "=a1", {}, {}},
      {"S", 0, 5, text("y"), text("y"), "=B1", "=B1", "0.00", std::nullopt},
      {"S", 0, 16383, text("last"), std::nullopt, {}, {}, {}, {}},
      // (0, 16383) comes before (1, 0).
      {"S", 1, 0, std::nullopt, text("new"), {}, {}, {}, {}},
      // A format alone, on either side, is a difference.
      {"S", 1, 1, std::nullopt, std::nullopt, {}, {}, "0%", std::nullopt},
      {"S", 1, 2, std::nullopt, std::nullopt, {}, {}, std::nullopt, "0%"},
  };
  EXPECT_EQ(diff.cell_changes, expected);
}

TEST(DiffSnapshots, CellChangesComeSheetBySheetInNameOrder) {
  // Each of the sheets b, B and A changes one cell; output must follow byte order of names (A, B,
  // b), not workbook order or cell positions, even though A's change is at (9, 9).
  const WorkbookSnapshot a =
      make_workbook({SheetLayout{"b", {{{0, 0}, IntCell{1}}}}, SheetLayout{"B", {{{3, 0}, IntCell{1}}}},
                     SheetLayout{"A", {{{9, 9}, IntCell{1}}}}});
  const WorkbookSnapshot b =
      make_workbook({SheetLayout{"b", {{{0, 0}, IntCell{2}}}}, SheetLayout{"B", {{{3, 0}, IntCell{2}}}},
                     SheetLayout{"A", {{{9, 9}, IntCell{2}}}}});
  std::vector<std::string> order;
  for (const CellDiff& cell : diff_snapshots(a, b).cell_changes) order.push_back(cell.sheet);
  EXPECT_THAT(order, ElementsAre("A", "B", "b"));
}

TEST(DiffSnapshots, SheetsAreNamedByTheirKey) {
  WorkbookSnapshot a = make_workbook({SheetLayout{"S", {{{0, 0}, IntCell{1}}}}});
  WorkbookSnapshot b = make_workbook({SheetLayout{"S", {{{0, 0}, IntCell{2}}}}});
  // Only the sheet inside the map is renamed; the change must still be named by the map key "S",
  // so a sheet's own name field plays no part.
  a.sheets.at("S").name = "Inside";
  const WorkbookDiff diff = diff_snapshots(a, b);
  ASSERT_EQ(diff.cell_changes.size(), 1u);
  EXPECT_EQ(diff.cell_changes[0].sheet, "S");
}

// Single-sheet workbook with the given modules; passing captured=false marks the module list as
// not read.
WorkbookSnapshot with_modules(std::vector<VbaModule> modules, bool captured = true) {
  WorkbookSnapshot book = make_workbook(Names{"S"});
  book.metadata.vba_modules = std::move(modules);
  book.metadata.vba_modules_captured = captured;
  return book;
}

TEST(DiffVbaModules, ComparedOnlyWhenBothSidesCapturedDistinctModules) {
  const std::vector<VbaModule> modules = {{"Module1", "Sub A()"}, {"Sheet1", ""}};
  // There is no result when either side is uncaptured, or when a side repeats a module name,
  // whether the repeated entries agree (first pair) or differ (second pair).
  EXPECT_FALSE(diff_vba_modules(with_modules(modules, false), with_modules(modules)));
  EXPECT_FALSE(diff_vba_modules(with_modules(modules), with_modules(modules, false)));
  EXPECT_FALSE(
      diff_vba_modules(with_modules({{"M", "1"}, {"M", "1"}}), with_modules({{"M", "1"}})));
  EXPECT_FALSE(
      diff_vba_modules(with_modules({{"M", "1"}}), with_modules({{"M", "1"}, {"M", "2"}})));
  // Both sides captured with unique names gives a present but empty list.
  const auto same = diff_vba_modules(with_modules(modules), with_modules(modules));
  ASSERT_TRUE(same);
  EXPECT_THAT(*same, IsEmpty());
  // Not captured on one side, the list is absent from the whole comparison too.
  EXPECT_FALSE(diff_snapshots(with_modules(modules), with_modules(modules, false)).vba_changes);
}

TEST(DiffVbaModules, ListsAddedRemovedAndChangedModulesInNameOrder) {
  // The expected output has one entry for each module name that is missing on one side or whose
  // code differs, sorted by byte order (Added, Case, Gone, b). Code compares case-sensitively, so
  // Case changes, Same is left out, and a side without the module is nullopt.
  const auto changes = diff_vba_modules(
      with_modules({{"b", "x"}, {"Same", "s"}, {"Gone", "g"}, {"Case", "MsgBox 1"}}),
      with_modules({{"Case", "msgbox 1"}, {"Same", "s"}, {"Added", "a"}, {"b", "y"}}));
  ASSERT_TRUE(changes);
  EXPECT_THAT(*changes, ElementsAre(VbaModuleChange{"Added", std::nullopt, "a"},
                                    VbaModuleChange{"Case", "MsgBox 1", "msgbox 1"},
                                    VbaModuleChange{"Gone", "g", std::nullopt},
                                    VbaModuleChange{"b", "x", "y"}));
}

TEST(DiffSheetVisibility, ComparedOnlyWhenEachMapNamesExactlyItsSheets) {
  // Visibility is compared only when each map has exactly one entry for each sheet of its own
  // workbook; an absent map, a missing name or an extra name gives no result in either argument
  // order.
  const WorkbookSnapshot plain = make_workbook(Names{"A", "B"});
  WorkbookSnapshot absent = plain;
  absent.metadata.sheet_visibility.reset();
  WorkbookSnapshot missing_one = plain;
  missing_one.metadata.sheet_visibility->erase("B");
  WorkbookSnapshot extra = plain;
  extra.metadata.sheet_visibility->emplace("Ghost", SheetVisibility::Hidden);
  for (const WorkbookSnapshot* odd : {&absent, &missing_one, &extra}) {
    EXPECT_FALSE(diff_sheet_visibility(plain, *odd));
    EXPECT_FALSE(diff_sheet_visibility(*odd, plain));
  }
  EXPECT_FALSE(diff_snapshots(plain, absent).sheet_visibility_changes);

  // "Only A" and "Only B" each exist on one side only, so their Hidden state is not reported;
  // shared sheets B and C differ and are listed by name as old then new visibility, while D, the
  // same on both sides, is omitted.
  WorkbookSnapshot a = make_workbook(Names{"Only A", "B", "C", "D"});
  WorkbookSnapshot b = make_workbook(Names{"D", "C", "B", "Only B"});
  (*a.metadata.sheet_visibility)["B"] = SheetVisibility::Hidden;
  (*b.metadata.sheet_visibility)["C"] = SheetVisibility::VeryHidden;
  (*a.metadata.sheet_visibility)["Only A"] = SheetVisibility::Hidden;
  (*b.metadata.sheet_visibility)["Only B"] = SheetVisibility::Hidden;
  const auto changes = diff_sheet_visibility(a, b);
  ASSERT_TRUE(changes);
  EXPECT_THAT(
      *changes,
      ElementsAre(
          SheetVisibilityChange{"B", SheetVisibility::Hidden, SheetVisibility::Visible},
          SheetVisibilityChange{"C", SheetVisibility::Visible, SheetVisibility::VeryHidden}));
}

}  // namespace
}  // namespace morvek::excel
