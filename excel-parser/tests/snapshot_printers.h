/*
 * Gives GoogleTest a PrintTo overload for each value, cell, range, sheet and workbook type of the
 * snapshot model, so a failed comparison shows readable text. The container printers hand their
 * members to ::testing::PrintToString, which picks these overloads again for nested values and
 * prints the maps and vectors around them. Strings also go through PrintToString, so they appear
 * quoted and escaped. Every double passes through exact_text, so values that print alike really
 * are equal or differ only as NaNs.
 */
#pragma once

// Readable failure output for the snapshot model. Without these GoogleTest
// prints model values as raw bytes, which says nothing about which cell or
// member differs.

#include <gtest/gtest.h>

#include <charconv>
#include <ostream>
#include <string>

#include "excel-parser/snapshot.h"

namespace morvek::excel {

// Shortest round-trip text, so that 0.1 and 0.10000000000000002 or 0 and -0
// never print alike.
inline std::string exact_text(double value) {
  // The longest shortest-form text of a double is 24 characters, as in -2.2250738585072014e-308,
  // so 32 bytes always leave room.
  char buffer[32];
  // With no format or precision, to_chars gives the shortest text that reads back to the same
  // double: 0.1 prints as 0.1, -0.0 as -0, and 1e21 as 1e+21.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  // to_chars fails only when the buffer is too short; the question mark keeps the printer from
  // ever throwing in the middle of a failure report.
  return ec == std::errc() ? std::string(buffer, end) : std::string("?");
}

// Row first, then column, both zero-based as stored; a cell at row 4, column 1 prints as (4, 1).
inline void PrintTo(const CellPosition& position, std::ostream* os) {
  *os << '(' << position.row << ", " << position.col << ')';
}

inline void PrintTo(const EmptyCell&, std::ostream* os) { *os << "Empty"; }
inline void PrintTo(const StringCell& cell, std::ostream* os) {
  *os << "String(" << ::testing::PrintToString(cell.value) << ')';
}
inline void PrintTo(const IntCell& cell, std::ostream* os) { *os << "Int(" << cell.value << ')'; }
inline void PrintTo(const FloatCell& cell, std::ostream* os) {
  *os << "Float(" << exact_text(cell.value) << ')';
}
inline void PrintTo(const BoolCell& cell, std::ostream* os) {
  *os << "Bool(" << (cell.value ? "true" : "false") << ')';
}
inline void PrintTo(const ErrorCell& cell, std::ostream* os) {
  *os << "Error(" << ::testing::PrintToString(cell.value) << ')';
}
// The flag is shown as the epoch it selects, so DateTimeCell{45292.5, false} prints as
// DateTime(45292.5, 1900).
inline void PrintTo(const DateTimeCell& cell, std::ostream* os) {
  *os << "DateTime(" << exact_text(cell.serial) << (cell.is_1904 ? ", 1904" : ", 1900") << ')';
}
inline void PrintTo(const DurationCell& cell, std::ostream* os) {
  *os << "Duration(" << exact_text(cell.value) << ')';
}
inline void PrintTo(const DateTimeIsoCell& cell, std::ostream* os) {
  *os << "DateTimeIso(" << ::testing::PrintToString(cell.value) << ')';
}
inline void PrintTo(const DurationIsoCell& cell, std::ostream* os) {
  *os << "DurationIso(" << ::testing::PrintToString(cell.value) << ')';
}

inline void PrintTo(const MergedCellRange& range, std::ostream* os) {
  *os << '[' << range.start_row << ',' << range.start_col << " .. " << range.end_row << ','
      << range.end_col << ']';
}

// Each named enumerator prints its name and returns; any other value falls out of the switch and
// prints its number, such as SheetVisibility(3), so a bad value still shows.
inline void PrintTo(SheetVisibility visibility, std::ostream* os) {
  switch (visibility) {
    case SheetVisibility::Visible:
      *os << "Visible";
      return;
    case SheetVisibility::Hidden:
      *os << "Hidden";
      return;
    case SheetVisibility::VeryHidden:
      *os << "VeryHidden";
      return;
  }
  *os << "SheetVisibility(" << static_cast<int>(visibility) << ')';
}

inline void PrintTo(const VbaModule& module, std::ostream* os) {
  *os << "{name=" << ::testing::PrintToString(module.name)
      << ", code=" << ::testing::PrintToString(module.code) << '}';
}

inline void PrintTo(const SheetSnapshot& sheet, std::ostream* os) {
  *os << "{name=" << ::testing::PrintToString(sheet.name)
      << ", cells=" << ::testing::PrintToString(sheet.cells)
      << ", formulas=" << ::testing::PrintToString(sheet.formulas)
      << ", number_formats=" << ::testing::PrintToString(sheet.number_formats)
      << ", merged_cells=" << ::testing::PrintToString(sheet.merged_cells) << '}';
}

// cell_count is printed as a plain number and the captured flag as true or false, so a difference
// in either is easy to spot.
inline void PrintTo(const WorkbookMetadata& metadata, std::ostream* os) {
  *os << "{sheet_names=" << ::testing::PrintToString(metadata.sheet_names)
      << ", sheet_visibility=" << ::testing::PrintToString(metadata.sheet_visibility)
      << ", cell_count=" << metadata.cell_count
      << ", vba_modules=" << ::testing::PrintToString(metadata.vba_modules)
      << ", vba_modules_captured=" << (metadata.vba_modules_captured ? "true" : "false") << '}';
}

inline void PrintTo(const WorkbookSnapshot& snapshot, std::ostream* os) {
  *os << "{sheets=" << ::testing::PrintToString(snapshot.sheets)
      << ", metadata=" << ::testing::PrintToString(snapshot.metadata) << '}';
}

}  // namespace morvek::excel
