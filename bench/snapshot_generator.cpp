/*
 * Builds benchmark workbook snapshots from a seeded random stream and then edits them in place.
 * generate_snapshot fills three sheets row by row in a grid of 20 columns, taking each value from
 * make_value, so the same seed and cell count give the same draws in the same order. change_cells
 * later walks every sheet and rewrites a chosen subset of values through edited, spreading its
 * edits over the metadata.cell_count total that generate_snapshot accumulates.
 */
#include "bench/snapshot_generator.h"

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/seeded_random.h"

namespace morvek::bench {
namespace {

// Six outcomes with text on two of them, so text comes up twice as often as each other kind. Text
// takes one draw from rng and every other kind takes two, so altering any case shifts all later
// values. Ranges: floats 0 to 99,999.99 in cents, integers -500,000 to 499,999, date serials
// 40,000 to 42,499.75 in quarter steps, booleans from the low bit.
excel::CellValue make_value(core::SeededRandom& rng, uint64_t index) {
  switch (rng.next() % 6) {
    case 0:
    case 1:
      return excel::StringCell{"Item " + std::to_string(index) + " of the ledger"};
    case 2:
      return excel::FloatCell{static_cast<double>(rng.next() % 10'000'000) / 100.0};
    case 3:
      return excel::IntCell{static_cast<int64_t>(rng.next() % 1'000'000) - 500'000};
    case 4:
      return excel::DateTimeCell{40'000.0 + static_cast<double>(rng.next() % 10'000) / 4.0, false};
    default:
      return excel::BoolCell{(rng.next() & 1) != 0};
  }
}

// Each matched kind moves by a fixed step: +0.25 for floats, +1 for integers, +1.5 for date
// serials with the 1904 flag kept. Any alternative not matched here becomes the text "edited".
excel::CellValue edited(const excel::CellValue& value) {
  if (const auto* text = std::get_if<excel::StringCell>(&value)) {
    return excel::StringCell{text->value + " (revised)"};
  }
  if (const auto* number = std::get_if<excel::FloatCell>(&value)) {
    return excel::FloatCell{number->value + 0.25};
  }
  if (const auto* integer = std::get_if<excel::IntCell>(&value)) {
    return excel::IntCell{integer->value + 1};
  }
  if (const auto* date = std::get_if<excel::DateTimeCell>(&value)) {
    return excel::DateTimeCell{date->serial + 1.5, date->is_1904};
  }
  if (const auto* flag = std::get_if<excel::BoolCell>(&value)) return excel::BoolCell{!flag->value};
  return excel::StringCell{"edited"};
}

}  // namespace

excel::WorkbookSnapshot generate_snapshot(size_t cell_count, uint64_t seed) {
  core::SeededRandom rng(seed);
  excel::WorkbookSnapshot snapshot;
  const char* names[] = {"Data", "Summary", "Notes"};
  // Data takes all but a fiftieth, Summary a hundredth and Notes the rest of that fiftieth, so the
  // three always add up to cell_count: for 1,000 cells that is 980, 10 and 10.
  const size_t per_sheet[] = {cell_count - cell_count / 50, cell_count / 100,
                              cell_count / 50 - cell_count / 100};
  constexpr uint32_t kColumns = 20;
  // Engages the optional visibility map once so the loop can insert into it through ->.
  snapshot.metadata.sheet_visibility.emplace();
  for (size_t s = 0; s < 3; ++s) {
    excel::SheetSnapshot sheet;
    sheet.name = names[s];
    sheet.cells.reserve(per_sheet[s]);
    for (size_t i = 0; i < per_sheet[s]; ++i) {
      // Cells fill row-major across 20 columns: i = 25 lands on row 1, column 5.
      const excel::CellPosition position{static_cast<uint32_t>(i / kColumns),
                                         static_cast<uint32_t>(i % kColumns)};
      sheet.cells.insert_or_assign(position, make_value(rng, i));
      if (i % 5 == 0) {
        // Every fifth cell, columns 0, 5, 10 and 15 of each row, gets a formula over its own
        // 1-based row from A to T; for i = 25 that is SUM(A2:T2).
        sheet.formulas.insert_or_assign(position, "SUM(A" + std::to_string(position.row + 1) +
                                                      ":T" + std::to_string(position.row + 1) +
                                                      ")");
      }
      if (i % 3 == 0) sheet.number_formats.insert_or_assign(position, "#,##0.00");
    }
    // The same merged range is added to every sheet, whatever its cell count.
    sheet.merged_cells.push_back({0, 0, 0, 3});
    snapshot.metadata.sheet_names.push_back(sheet.name);
    snapshot.metadata.sheet_visibility->emplace(sheet.name, excel::SheetVisibility::Visible);
    // change_cells uses this sum of map sizes as its total.
    snapshot.metadata.cell_count += sheet.cells.size();
    snapshot.sheets.emplace(sheet.name, std::move(sheet));
  }
  return snapshot;
}

size_t change_cells(excel::WorkbookSnapshot& snapshot, size_t changed) {
  const uint64_t total = snapshot.metadata.cell_count;
  if (changed == 0 || total == 0) return 0;
  // Cell i (counted over all sheets in name order) changes when the running
  // share i * changed / total steps past a whole number, which spreads the
  // changes evenly and hits exactly `changed` cells.
  const uint64_t wanted = changed < total ? changed : total;
  // index is not reset per sheet, so the spacing of edits carries on across sheet boundaries.
  uint64_t index = 0;
  size_t done = 0;
  for (auto& [name, sheet] : snapshot.sheets) {
    // Values are edited in a copied entry list and the sheet's map is rebuilt from it afterwards,
    // rather than writing into the map while iterating it.
    std::vector<excel::CellMap<excel::CellValue>::Entry> entries(sheet.cells.begin(),
                                                                 sheet.cells.end());
    for (auto& [position, value] : entries) {
      // With 10 cells and 4 wanted, the quotient steps from 0 to 1 at index 2, to 2 at 4, to 3 at
      // 7 and to 4 at 9, so those four cells change.
      if ((index + 1) * wanted / total != index * wanted / total) {
        value = edited(value);
        ++done;
      }
      ++index;
    }
    sheet.cells = excel::CellMap<excel::CellValue>::from_entries(std::move(entries));
  }
  return done;
}

}  // namespace morvek::bench
