#pragma once

// The comparison report the Diff view shows, as the JSON text the page
// reads: what differs between two stored snapshots, A the older and B the
// newer, with the values of each changed cell shown as display text and the
// change classified, plus whether the two captured workbook files were
// byte-identical. Built in memory from the two payloads' bytes.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "excel-parser/snapshot.h"
#include "excel-parser/snapshot_diff.h"
#include "excel-parser/stored_envelope.h"

namespace morvek::excel {

inline constexpr std::string_view kNewerCaptureFormatMessage =
    "This snapshot was captured by a newer version of MORVEK and cannot be compared in this "
    "version. Install the newest version to compare it. Save Recovery Copy still works for this "
    "snapshot.";

// The report in the form the page reads it: compact JSON with every key
// present, in the page's order, and null for whatever is absent. Each
// changed cell is written straight from the comparison, its values shown as
// display text once, into this text: a million changed cells are held once,
// as the answer's bytes, and never as values or rows besides.
struct DiffReport {
  std::string json;
  friend bool operator==(const DiffReport&, const DiffReport&) = default;
};

// Reads payload A's and B's envelopes (A's refusal first), then both
// snapshots, compares them and builds the report. Errors: the newer-format
// text, or "Failed to deserialize snapshot A: " / "... B: " followed by the
// JSON reader's description of the fault.
core::Result<DiffReport> load_snapshot_pair_and_diff(std::string_view payload_a,
                                                     std::string_view payload_b);

// One payload of a comparison, read: its snapshot and what
// read_stored_envelope says of it.
struct LoadedPayload {
  core::Result<WorkbookSnapshot> snapshot;
  core::Result<std::optional<Digest>> source_file;
};

// Reads one payload for a comparison on its own, so that the two sides may
// be read at once. `similar`, when given, is the other side's snapshot, which
// sizes this one's maps.
LoadedPayload load_compared_payload(std::string_view payload,
                                    const WorkbookSnapshot* similar = nullptr);

// The report of A against B read by load_compared_payload, with the errors
// of load_snapshot_pair_and_diff in the same order.
core::Result<DiffReport> diff_loaded_payloads(const LoadedPayload& a, const LoadedPayload& b);

// The digest of the payload's captured workbook file, when its envelope
// names one in 64 hexadecimal digits; nothing when it names none or the
// envelope cannot be read (the full reading reports that). Refuses, with the
// newer-format text, a payload whose capture_format is not 0 or 1.
core::Result<std::optional<Digest>> read_stored_envelope(std::string_view payload);

// The report of A against B, whose source files were equal or not, or
// unknown. Fails only on a text that is not UTF-8, which the page could not
// read.
core::Result<DiffReport> diff_report(const WorkbookSnapshot& a, const WorkbookSnapshot& b,
                                     std::optional<bool> original_files_equal);

// "added", "removed" or "modified", from which of the value, formula and
// number format each side holds.
std::string_view change_type(const ChangedCell& cell);

// The text the page shows for a value: numbers in plain decimal, dates in
// the calendar with their serial, durations in days.
std::string display_cell_value(const CellValue& value);

}  // namespace morvek::excel
