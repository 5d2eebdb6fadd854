#pragma once

// What a snapshot keeps of a worksheet besides its values and formulas: the
// number format of each cell, the merged ranges, which cells hold a value
// element at all, and whether the sheet has formulas. Read from the package
// in one streamed pass over the workbook relationships, the styles part, the
// workbook part and every worksheet part, enforcing the structural rules a
// snapshot relies on and charging the cell, style and text limits.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "excel-parser/capture_limits.h"
#include "excel-parser/cell_map.h"
#include "excel-parser/snapshot.h"
#include "excel-parser/styles.h"
#include "excel-parser/xml_walk.h"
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

// --- the steps, for a reader that reads the worksheets itself -------------------

struct WorksheetPart {
  std::string name;  // as the workbook part gives it
  std::string part;  // the worksheet part's name in the package
};

// What the worksheets are read with: the format of each cell style, and the
// worksheets in the workbook's order.
struct WorksheetMetadataPlan {
  FormatTable formats;
  std::vector<WorksheetPart> sheets;
};

// The reading before the worksheets: the workbook relationships, the styles
// part and the sheet list of the workbook part, with their checks, failures
// and charges. read_worksheet_metadata is this, then read_worksheet_part for
// each sheet in order.
core::Result<WorksheetMetadataPlan> read_worksheet_metadata_plan(const ZipArchive& package,
                                                                 CaptureBudget& budget);

// The metadata of one worksheet from the start tags of its part, handed over
// in document order as walk_xml_part_with_views hands them. The checks and
// charges are made tag by tag; a failure is the handler's text, which the
// walk words ("Invalid {part}: ...") unless it is a limit message.
class WorksheetMetadataReader {
 public:
  WorksheetMetadataReader(const FormatTable& formats, CaptureBudget& budget);
  ~WorksheetMetadataReader();
  WorksheetMetadataReader(WorksheetMetadataReader&&) noexcept;

  core::Status on_start_tag(std::optional<std::string_view> parent, std::string_view name,
                            const XmlAttributeViews& attributes);

  // The handlers on_start_tag hands each tag to, for a reader that tells
  // the tags apart itself. Only these tags count, each by its local name
  // under a parent of this local name; every other start tag is ignored,
  // whatever its attributes:
  //   row under sheetData          on_row
  //   col under cols               on_col
  //   mergeCell under mergeCells   on_merge_cell
  //   c under row                  on_cell_at, with the cell's place (from
  //                                its r attribute by parse_cell_address, or
  //                                else the column after the previous cell
  //                                in the row's number, as on_start_tag
  //                                places it) and the value of its s
  //                                attribute (as optional_u32_attribute)
  //   v under c                    on_value
  //   f under c                    on_formula
  core::Status on_row(const XmlAttributeViews& attributes);
  core::Status on_col(const XmlAttributeViews& attributes);
  core::Status on_merge_cell(const XmlAttributeViews& attributes);
  core::Status on_cell_at(CellPosition position, std::optional<uint32_t> s);
  void on_value();
  void on_formula();

  // True when the cell element read last is at `position` and a value
  // element of it has been seen: a reader going through the same tags learns
  // whether the cell it is finishing holds one without waiting for the end.
  bool value_element_seen(CellPosition position) const;

  // The metadata, once every start tag has been handed over.
  WorksheetMetadata finish() &&;

  class State;

 private:
  std::unique_ptr<State> state_;
};

// One worksheet part walked with a WorksheetMetadataReader.
core::Result<WorksheetMetadata> read_worksheet_part(const ZipArchive& package,
                                                    std::string_view part,
                                                    const FormatTable& formats,
                                                    CaptureBudget& budget);

}  // namespace morvek::excel
