/*
 * Builds WorkbookSnapshot values for the tests from plain, unsorted per-sheet lists. SheetLayout
 * holds a sheet's name, cell values, formulas, number formats and merged ranges. make_sheet turns
 * each list into a CellMap through from_entries. make_workbook adds every layout's sheet to the
 * sheets map and fills the metadata: the sheet is appended to sheet_names, marked Visible, and its
 * cells are added to cell_count, while VBA modules are marked as captured.
 */
#pragma once

// Small workbooks for the comparison tests, written the way a reader would
// build them: every sheet listed once, all visible, modules captured.

#include <string>
#include <utility>
#include <vector>

#include "excel-parser/snapshot.h"

namespace morvek::excel::testing {

struct SheetLayout {
  // Every list defaults to empty, so SheetLayout{"S"} is a sheet with no content, and the lists
  // need not be in position order because make_sheet sorts them through from_entries.
  SheetLayout(std::string sheet_name,
            std::vector<std::pair<CellPosition, CellValue>> sheet_cells = {},
            std::vector<std::pair<CellPosition, std::string>> sheet_formulas = {},
            std::vector<std::pair<CellPosition, std::string>> sheet_formats = {},
            std::vector<MergedCellRange> sheet_merged = {})
      : name(std::move(sheet_name)),
        cells(std::move(sheet_cells)),
        formulas(std::move(sheet_formulas)),
        formats(std::move(sheet_formats)),
        merged(std::move(sheet_merged)) {}

  std::string name;
  std::vector<std::pair<CellPosition, CellValue>> cells;
  std::vector<std::pair<CellPosition, std::string>> formulas;
  std::vector<std::pair<CellPosition, std::string>> formats;
  std::vector<MergedCellRange> merged;
};

inline SheetSnapshot make_sheet(SheetLayout layout) {
  SheetSnapshot sheet;
  sheet.name = layout.name;
  sheet.cells = CellMap<CellValue>::from_entries(std::move(layout.cells));
  sheet.formulas = CellMap<std::string>::from_entries(std::move(layout.formulas));
  sheet.number_formats = CellMap<std::string>::from_entries(std::move(layout.formats));
  sheet.merged_cells = std::move(layout.merged);
  return sheet;
}

// Sheets in the workbook's own order, which sheet_names keeps.
inline WorkbookSnapshot make_workbook(std::vector<SheetLayout> sheets) {
  WorkbookSnapshot workbook;
  // emplace turns the optional visibility map from absent into an empty map, so even a workbook
  // with no sheets counts as having visibility data.
  workbook.metadata.sheet_visibility.emplace();
  workbook.metadata.vba_modules_captured = true;
  for (SheetLayout& layout : sheets) {
    // layout.name is read here and on the next line, before make_sheet(std::move(layout)) moves
    // the strings out of layout.
    workbook.metadata.sheet_names.push_back(layout.name);
    workbook.metadata.sheet_visibility->emplace(layout.name, SheetVisibility::Visible);
    SheetSnapshot sheet = make_sheet(std::move(layout));
    // cell_count sums only value cells; formulas and formats without a value add nothing.
    workbook.metadata.cell_count += sheet.cells.size();
    workbook.sheets.emplace(sheet.name, std::move(sheet));
  }
  return workbook;
}

// Builds sheets that have names only, e.g. Names{"A", "B"} gives two empty visible sheets and
// cell_count 0; callers write Names{...} because a bare braced list of strings could also
// initialise SheetLayout values.
inline WorkbookSnapshot make_workbook(std::vector<std::string> names) {
  std::vector<SheetLayout> sheets;
  for (std::string& name : names) sheets.push_back(SheetLayout{std::move(name)});
  return make_workbook(std::move(sheets));
}

}  // namespace morvek::excel::testing
