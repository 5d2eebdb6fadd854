#pragma once

// The workbook reader: the bytes of one .xlsx or .xlsm file in, one
// WorkbookSnapshot or one error text out. It opens no file and keeps nothing
// between calls. In order it checks the size and the package against the
// capture limits, reads the date system, the worksheet metadata, the VBA
// project, and then the values and formulas of every sheet, charging
// everything it keeps to the one budget of the parse; the failure it reports
// is the first one met in that order. To read each worksheet once, it reads
// a worksheet's metadata along with its cells, and after a failure that
// another order might not meet first it reads step by step again.

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"
#include "excel-parser/capture_limits.h"
#include "excel-parser/cell_map.h"
#include "excel-parser/cell_reader.h"
#include "excel-parser/package_check_alongside.h"
#include "excel-parser/snapshot.h"
#include "excel-parser/worksheet_metadata.h"
#include "excel-parser/zip_archive.h"

namespace morvek::excel {

// Under the default capture limits, the only ones a capture uses.
core::Result<WorkbookSnapshot> parse_workbook(std::string_view bytes);
// Under other limits, for tests and benchmarks.
core::Result<WorkbookSnapshot> parse_workbook(std::string_view bytes, const CaptureLimits& limits);
// How the package check and the reading of one parse share the work, and
// how cell elements are read; the answer is the same under every choice.
struct ParseOptions {
  // The package check runs on a thread of its own while the reading begins
  // at once (see PackageCheckAlongside): for a caller with a core to spare.
  // On one core the check before the reading is the quicker.
  bool check_alongside = false;
  // The bound on the parts the check keeps for the readers (see
  // open_package_checked).
  uint64_t max_kept_bytes = kMaxKeptExpandedBytes;
  // With check_alongside, for tests: the check of the parts in place of
  // check_package_keeping_parts.
  CheckParts check_parts;
  // For tests that hold the ways of reading cell elements against each other.
  CellReading reading;
};
core::Result<WorkbookSnapshot> parse_workbook(std::string_view bytes, const CaptureLimits& limits,
                                              const ParseOptions& options);

// --- the steps, for tests ------------------------------------------------------

inline constexpr std::string_view kInvalidWorkbookData =
    "Failed to parse Excel workbook: invalid workbook data";

// Runs `body` (which returns a core::Result) so that an exception escaping a
// reader on malformed data (running out of memory, a container's length
// error) ends the parse with kInvalidWorkbookData, never the process.
template <class F>
auto run_guarded(F&& body) -> decltype(body()) {
  try {
    return std::forward<F>(body)();
  } catch (...) {
    return core::make_error(std::string(kInvalidWorkbookData));
  }
}

// parse_workbook with each step in turn: the metadata of every worksheet,
// then the VBA project, then the cells sheet by sheet. parse_workbook reads
// each worksheet once for its metadata and its cells together and gives the
// same answer, success or failure, reading step by step after a failure
// when the first one in this order could be another.
core::Result<WorkbookSnapshot> parse_workbook_step_by_step(std::string_view bytes,
                                                           const CaptureLimits& limits,
                                                           CellReading reading = {});

// True when the workbook part says the workbook counts dates from 1904: the
// date1904 attribute of the first workbookPr element.
core::Result<bool> read_date_system(const ZipArchive& package);

struct SheetCells {
  CellMap<CellValue> cells;
  CellMap<std::string> formulas;
};

// Both passes over one sheet: the values, and then the formulas when the
// sheet may have any (no metadata, or metadata that saw a formula element).
// The result, and the failure when there is one, are those of
// read_sheet_values followed by read_sheet_formulas; the sheet is read once
// nevertheless. The formulas met while the values are read are held back
// and counted and charged after the values, in document order, as their own
// pass would have; only when that cannot be done exactly (a malformed
// formula element) is the sheet read again for them. Cells out of order are
// sorted once at the end of each pass.
core::Result<SheetCells> read_sheet(const CellReader& reader, const std::string& sheet,
                                    const WorksheetMetadata* metadata, bool is_1904,
                                    CaptureBudget& budget);

struct SheetWithMetadata {
  SheetCells cells;
  WorksheetMetadata metadata;
};

// read_sheet and the metadata reader's walk of the same worksheet
// (read_worksheet_part) in one reading of its part. Succeeds exactly when
// the two would, one after the other, with the same cells, formulas and
// metadata, and the same counters and charges in the end; but the checks
// are made in another order, so the failure, when there is one, need not be
// the one the two in turn would report first (and one malformed kind of
// part that reads alike is refused here). A caller that must report the
// first failure reads step by step after any failure of this. When the
// reading ended at a failure of the metadata reader, `metadata_failure`
// gets that failure as read_worksheet_part words it.
core::Result<SheetWithMetadata> read_sheet_with_metadata(
    const CellReader& reader, const std::string& sheet, const FormatTable& formats, bool is_1904,
    CaptureBudget& budget, std::optional<std::string>* metadata_failure = nullptr);

// The values of one sheet, converted, checked and counted. Without metadata
// (a sheet the metadata reader skipped) empty cells are dropped; with it, an
// empty cell whose element held a value element is kept as empty text.
core::Result<CellMap<CellValue>> read_sheet_values(const CellReader& reader,
                                                   const std::string& sheet,
                                                   const WorksheetMetadata* metadata, bool is_1904,
                                                   CaptureBudget& budget);

// The non-empty formulas of one sheet, counted and charged.
core::Result<CellMap<std::string>> read_sheet_formulas(const CellReader& reader,
                                                       const std::string& sheet,
                                                       CaptureBudget& budget);

}  // namespace morvek::excel
