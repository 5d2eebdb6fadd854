#pragma once

// The comparison report the Diff view shows: the typed comparison of two
// stored snapshots with every cell value turned into display text and every
// changed cell classified, plus whether the two captured workbook files were
// byte-identical. Built whole in memory from the two payloads' bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "excel-parser/snapshot.h"
#include "excel-parser/snapshot_diff.h"
#include "excel-parser/stored_envelope.h"

namespace morvek::excel {

inline constexpr std::string_view kNewerCaptureFormatMessage =
    "This snapshot was captured by a newer version of MORVEK and cannot be compared in this "
    "version. Install the newest version to compare it. Save Recovery Copy still works for this "
    "snapshot.";

// One changed cell as the page shows it.
struct CellChange {
  uint32_t row = 0;  // 0-based, as the snapshot keys it
  uint32_t col = 0;  // 0-based; 0 is column A
  std::string sheet;
  std::optional<std::string> old_value;  // display text; absent when A has no value there
  std::optional<std::string> new_value;
  std::optional<std::string> old_formula;
  std::optional<std::string> new_formula;
  std::optional<std::string> old_format;
  std::optional<std::string> new_format;
  std::string change_type;  // "added", "removed" or "modified"
  friend bool operator==(const CellChange&, const CellChange&) = default;
};

struct DiffReport {
  std::vector<std::string> added_sheets;
  std::vector<std::string> removed_sheets;
  std::vector<CellChange> cell_changes;
  std::vector<MergedCellChange> merged_cell_changes;
  std::optional<SheetOrderChange> sheet_order_change;
  // Unknown unless both payloads name their captured file.
  std::optional<bool> original_files_equal;
  std::optional<std::vector<VbaModuleChange>> vba_changes;
  std::optional<std::vector<SheetVisibilityChange>> sheet_visibility_changes;
  friend bool operator==(const DiffReport&, const DiffReport&) = default;
};

// Reads payload A's and B's envelopes (A's refusal first), then both
// snapshots, compares them and builds the report. Errors: the newer-format
// text, or "Failed to deserialize snapshot A: " / "... B: " followed by the
// JSON reader's description of the fault.
core::Result<DiffReport> load_snapshot_pair_and_diff(std::string_view payload_a,
                                                     std::string_view payload_b);

// The digest of the payload's captured workbook file, when its envelope
// names one in 64 hexadecimal digits; nothing when it names none or the
// envelope cannot be read (the full reading reports that). Refuses, with the
// newer-format text, a payload whose capture_format is not 0 or 1.
core::Result<std::optional<Digest>> read_stored_envelope(std::string_view payload);

// Consumes the comparison; original_files_equal stays unknown.
DiffReport to_diff_report(WorkbookDiff&& diff);
CellChange cell_change_row(CellDiff diff);

// "added", "removed" or "modified", from which of the value, formula and
// number format each side holds.
std::string_view change_type(const CellDiff& diff);

// The text the page shows for a value: numbers in plain decimal, dates in
// the calendar with their serial, durations in days.
std::string display_cell_value(const CellValue& value);

// The report as compact JSON: every key present, in the page's order, and
// null for whatever is absent.
core::Result<std::string> diff_report_json(const DiffReport& report);

}  // namespace morvek::excel
