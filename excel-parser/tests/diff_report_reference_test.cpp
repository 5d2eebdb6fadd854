// The report of a large comparison against the report built the way it was
// before its rows were written straight from the comparison: every changed
// cell first made a row of owned display texts, then the rows written out
// one key after another. The two texts must agree byte for byte.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/json_typed.h"
#include "core/json_writer.h"
#include "core/seeded_random.h"
#include "excel-parser/diff_report.h"
#include "excel-parser/stored_snapshot.h"
#include "excel-parser/tests/owned_cell_changes.h"
#include "excel-parser/tests/snapshot_builder.h"

namespace morvek::excel {
namespace {

using testing::make_workbook;
using testing::owned_cell_changes;
using testing::OwnedCellChange;
using testing::SheetLayout;

// One changed cell as a row of owned texts, the reference's first step.
struct ReferenceRow {
  uint32_t row = 0;
  uint32_t col = 0;
  std::string sheet;
  std::optional<std::string> old_value;
  std::optional<std::string> new_value;
  std::optional<std::string> old_formula;
  std::optional<std::string> new_formula;
  std::optional<std::string> old_format;
  std::optional<std::string> new_format;
  std::string change_type;
};

template <class T>
const T* pointer_to(const std::optional<T>& value) {
  return value ? &*value : nullptr;
}

std::optional<std::string> shown(const std::optional<CellValue>& value) {
  if (!value) return std::nullopt;
  return display_cell_value(*value);
}

ReferenceRow reference_row(const OwnedCellChange& change) {
  const ChangedCell sides{change.sheet,
                          change.row,
                          change.col,
                          pointer_to(change.old_value),
                          pointer_to(change.new_value),
                          pointer_to(change.old_formula),
                          pointer_to(change.new_formula),
                          pointer_to(change.old_format),
                          pointer_to(change.new_format)};
  return ReferenceRow{change.row,
                      change.col,
                      change.sheet,
                      shown(change.old_value),
                      shown(change.new_value),
                      change.old_formula,
                      change.new_formula,
                      change.old_format,
                      change.new_format,
                      std::string(change_type(sides))};
}

// The report's cell_changes array, built the old way.
std::string reference_rows(const std::vector<OwnedCellChange>& changes) {
  using core::json::write_nullable_string;
  std::vector<ReferenceRow> rows;
  for (const OwnedCellChange& cell : changes) rows.push_back(reference_row(cell));
  core::json::Writer w;
  w.begin_array();
  for (const ReferenceRow& row : rows) {
    w.begin_object();
    w.key("row");
    w.unsigned_integer(row.row);
    w.key("col");
    w.unsigned_integer(row.col);
    w.key("sheet");
    w.string(row.sheet);
    w.key("old_value");
    write_nullable_string(w, row.old_value);
    w.key("new_value");
    write_nullable_string(w, row.new_value);
    w.key("old_formula");
    write_nullable_string(w, row.old_formula);
    w.key("new_formula");
    write_nullable_string(w, row.new_formula);
    w.key("old_format");
    write_nullable_string(w, row.old_format);
    w.key("new_format");
    write_nullable_string(w, row.new_format);
    w.key("change_type");
    w.string(row.change_type);
    w.end_object();
  }
  w.end_array();
  EXPECT_TRUE(w.status()) << w.status().error();
  return w.take();
}

// The same workbook without a cell, value, formula or format: its report
// has every part of the whole one but the rows.
WorkbookSnapshot without_cells(WorkbookSnapshot book) {
  for (auto& [name, sheet] : book.sheets) {
    sheet.cells = {};
    sheet.formulas = {};
    sheet.number_formats = {};
  }
  return book;
}

// The same seed gives the same workbooks on every run.
class Random : public core::SeededRandom {
 public:
  using SeededRandom::SeededRandom;
  template <class T, size_t N>
  const T& pick(const T (&choices)[N]) {
    return choices[below(N)];
  }
};

// Texts that need escaping, that run past a usual length, or that are not
// ASCII, beside plain ones.
const std::string kTexts[] = {"plain",
                              "",
                              "quote \" in it",
                              "back\\slash",
                              "tab\tand\nline",
                              "bell \x07",
                              "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac",
                              "\xf0\x9f\x98\x80 emoji",
                              std::string(300, 'w'),
                              "Item 12 of the ledger"};

CellValue random_value(Random& random) {
  switch (random.below(11)) {
    case 0:
      return EmptyCell{};
    case 1:
      return StringCell{random.pick(kTexts) + std::to_string(random.below(1000))};
    case 2: {
      const int64_t extremes[] = {std::numeric_limits<int64_t>::min(),
                                  std::numeric_limits<int64_t>::max(), 0, -1};
      if (random.below(4) == 0) return IntCell{random.pick(extremes)};
      return IntCell{static_cast<int64_t>(random.below(2'000'000)) - 1'000'000};
    }
    case 3: {
      // Magnitudes from 1e-30 to 1e30, which the plain decimal writes out in
      // full, longer than a usual number.
      double value = static_cast<double>(random.below(1'000'000)) / 7.0;
      const int exponent = static_cast<int>(random.below(61)) - 30;
      for (int i = 0; i < (exponent < 0 ? -exponent : exponent); ++i) {
        value = exponent < 0 ? value / 10 : value * 10;
      }
      return FloatCell{random.below(2) == 0 ? value : -value};
    }
    case 4:
      return BoolCell{random.below(2) == 0};
    case 5: {
      const std::string errors[] = {"Div0", "NA", "Name", "Null", "Num", "Ref", "Value"};
      return ErrorCell{random.pick(errors)};
    }
    case 6: {
      // Around the phantom leap day, across the calendar, and far outside it.
      const double serials[] = {60.5, 59.25, 0, -1.5, 45292.000005787035, 2958466, 1e20, -96440091};
      if (random.below(3) == 0) return DateTimeCell{random.pick(serials), random.below(2) == 0};
      return DateTimeCell{static_cast<double>(random.below(4'000'000)) / 8.0 - 100'000,
                          random.below(2) == 0};
    }
    case 7:
      return DurationCell{static_cast<double>(random.below(100'000)) / 16.0};
    case 8:
      return DateTimeIsoCell{"2024-0" + std::to_string(1 + random.below(9)) + "-01T10:00:00"};
    case 9:
      return DurationIsoCell{"PT" + std::to_string(random.below(100)) + "H"};
    default:
      return FloatCell{static_cast<double>(random.below(10'000'000)) / 100.0};
  }
}

const std::string kFormulas[] = {"SUM(A1:T1)", "=\"a\"&B2", "IF(A1>0,\"yes\",\"no\")", "A1*0.5"};
const std::string kFormats[] = {"0.00", "#,##0", "\"q\"@", "[Red]0%", "yyyy-mm-dd"};

struct SheetPair {
  SheetLayout old_sheet;
  SheetLayout new_sheet;
};

// A sheet of `positions` cells, and its edited copy: about half the cells
// keep everything, the others lose or change their value, formula or
// format, and new cells appear between them.
SheetPair random_sheet_pair(const std::string& name, size_t positions, Random& random) {
  SheetPair pair{SheetLayout{name}, SheetLayout{name}};
  for (size_t i = 0; i < positions; ++i) {
    const CellPosition at{static_cast<uint32_t>(i / 30), static_cast<uint32_t>(i % 30 * 2)};
    std::optional<CellValue> value;
    std::optional<std::string> formula;
    std::optional<std::string> format;
    if (random.below(8) != 0) value = random_value(random);
    if (random.below(4) == 0) formula = random.pick(kFormulas);
    if (random.below(3) == 0) format = random.pick(kFormats);
    std::optional<CellValue> new_value = value;
    std::optional<std::string> new_formula = formula;
    std::optional<std::string> new_format = format;
    switch (random.below(10)) {
      case 0:
        new_value = random_value(random);
        break;
      case 1:
        new_value.reset();
        break;
      case 2:
        new_formula = formula ? std::optional<std::string>() : random.pick(kFormulas);
        break;
      case 3:
        new_format = format ? std::optional<std::string>() : random.pick(kFormats);
        break;
      case 4:
        new_value.reset();
        new_formula.reset();
        new_format.reset();
        break;
      default:
        break;
    }
    if (value) pair.old_sheet.cells.emplace_back(at, *value);
    if (formula) pair.old_sheet.formulas.emplace_back(at, *formula);
    if (format) pair.old_sheet.formats.emplace_back(at, *format);
    if (new_value) pair.new_sheet.cells.emplace_back(at, *new_value);
    if (new_formula) pair.new_sheet.formulas.emplace_back(at, *new_formula);
    if (new_format) pair.new_sheet.formats.emplace_back(at, *new_format);
    // A cell only the new side has, in the column between two old ones.
    if (random.below(12) == 0) {
      const CellPosition beside{at.row, at.col + 1};
      pair.new_sheet.cells.emplace_back(beside, random_value(random));
      if (random.below(2) == 0) pair.new_sheet.formats.emplace_back(beside, random.pick(kFormats));
    }
  }
  pair.old_sheet.merged = {{0, 0, 0, 3}, {5, 1, 6, 2}};
  pair.new_sheet.merged = {{0, 0, 0, 3}, {5, 1, 7, 2}};
  return pair;
}

WorkbookSnapshot read_back(const WorkbookSnapshot& book, const std::string& payload) {
  auto snapshot = deserialize_workbook_snapshot(payload);
  EXPECT_TRUE(snapshot) << snapshot.error();
  return snapshot ? std::move(*snapshot) : book;
}

TEST(DiffReportReference, LargeComparisonIsTheReportBuiltRowByRow) {
  Random random(36);
  SheetPair data = random_sheet_pair("Data", 16'000, random);
  SheetPair notes = random_sheet_pair("Notes \"q\"", 3'000, random);
  SheetPair wide = random_sheet_pair("caf\xc3\xa9", 3'000, random);
  WorkbookSnapshot a = make_workbook({std::move(data.old_sheet), std::move(notes.old_sheet),
                                      std::move(wide.old_sheet), SheetLayout{"Old"}});
  WorkbookSnapshot b = make_workbook({std::move(notes.new_sheet), std::move(data.new_sheet),
                                      SheetLayout{"New"}, std::move(wide.new_sheet)});
  (*b.metadata.sheet_visibility)["Data"] = SheetVisibility::Hidden;
  a.metadata.vba_modules = {{"Module1", "Sub A()\n\tx = \"1\"\nEnd Sub"}, {"Module2", "'"}};
  b.metadata.vba_modules = {{"Module1", "Sub A()\n\tx = \"2\"\nEnd Sub"}, {"Module3", ""}};

  auto payload_a = serialize_stored_snapshot(1, a, RecoverySource{std::string(64, 'a'), "xlsx"});
  auto payload_b = serialize_stored_snapshot(1, b, RecoverySource{std::string(64, 'b'), "xlsx"});
  ASSERT_TRUE(payload_a && payload_b);
  auto report = load_snapshot_pair_and_diff(*payload_a, *payload_b);
  ASSERT_TRUE(report) << report.error();

  // The reference compares the snapshots as they read back from their
  // payloads, exactly what the report compared.
  const std::vector<OwnedCellChange> changes =
      owned_cell_changes(read_back(a, *payload_a), read_back(b, *payload_b));
  ASSERT_GT(changes.size(), 10'000u);
  // The parts around the rows, which the rows do not touch, come from the
  // report of the same workbooks without their cells.
  auto frame = diff_report(without_cells(read_back(a, *payload_a)),
                           without_cells(read_back(b, *payload_b)), false);
  ASSERT_TRUE(frame) << frame.error();
  std::string expected = frame->json;
  const std::string no_rows = "\"cell_changes\":[],";
  const size_t rows_at = expected.find(no_rows);
  ASSERT_NE(rows_at, std::string::npos) << expected;
  expected.replace(rows_at, no_rows.size(), "\"cell_changes\":" + reference_rows(changes) + ",");
  // Compared whole, but a failure shows where the texts part rather than
  // printing megabytes.
  if (report->json != expected) {
    size_t at = 0;
    while (at < expected.size() && at < report->json.size() && report->json[at] == expected[at]) {
      ++at;
    }
    const size_t from = at < 200 ? 0 : at - 200;
    ADD_FAILURE() << "the texts part at byte " << at << " of " << expected.size()
                  << "\nreport:    " << report->json.substr(from, 400)
                  << "\nreference: " << expected.substr(from, 400);
  }
}

}  // namespace
}  // namespace morvek::excel
