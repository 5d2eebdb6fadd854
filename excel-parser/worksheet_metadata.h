#pragma once

// What a snapshot keeps of a worksheet besides its values and formulas: the
// number format of each cell, the merged ranges, which cells hold a value
// element at all, and whether the sheet has formulas. Read from the package
// in one streamed pass over the workbook relationships, the styles part, the
// workbook part and every worksheet part, enforcing the structural rules a
// snapshot relies on and charging the cell, style and text limits.

#include <map>
#include <string>
#include <vector>

#include "core/result.h"
#include "excel-parser/capture_limits.h"
#include "excel-parser/cell_map.h"
#include "excel-parser/snapshot.h"
#include "excel-parser/zip_archive.h"

namespace morvek::excel {

struct WorksheetMetadata {
  // Ordered by (start_row, start_col, end_row, end_col), without duplicates.
  std::vector<MergedCellRange> merged_cells;
  // Positions of the cell elements holding a v element, ascending.
  std::vector<CellPosition> value_cells;
  // Every cell whose style has a format, with its own copy of the text.
  CellMap<std::string> number_formats;
  bool has_formulas = false;

  bool has_value_element(CellPosition position) const;

  friend bool operator==(const WorksheetMetadata&, const WorksheetMetadata&) = default;
};

// Sheet name -> metadata, one entry per sheet whose relationship is a
// worksheet relationship; chart sheets and the like are left out.
using WorksheetMetadataMap = std::map<std::string, WorksheetMetadata>;

core::Result<WorksheetMetadataMap> read_worksheet_metadata(const ZipArchive& package,
                                                           CaptureBudget& budget);

}  // namespace morvek::excel
