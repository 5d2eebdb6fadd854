#pragma once

// The stored JSON form of a snapshot: the payload whose content hash names a
// version. Equal snapshots must give identical bytes, so key order, number
// text and escaping here are part of the stored format.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_writer.h"
#include "core/result.h"
#include "excel-parser/snapshot.h"

namespace morvek::excel {

inline constexpr uint32_t kCurrentCaptureFormat = 1;

// The stored copy of the captured workbook file.
struct RecoverySource {
  std::string content_hash;  // 64 lower-case hex digits
  std::string extension;     // "xlsx" or "xlsm"
  friend bool operator==(const RecoverySource&, const RecoverySource&) = default;
};

struct StoredSnapshot {
  uint32_t capture_format = kCurrentCaptureFormat;
  WorkbookSnapshot snapshot;
  std::optional<RecoverySource> recovery_source;
};

// Compact JSON, UTF-8, no trailing newline. Fails only on data the model does
// not allow (a non-finite float, text that is not UTF-8), so a payload that
// could never be read back is never stored.
core::Result<std::string> serialize_stored_snapshot(uint32_t capture_format,
                                                    const WorkbookSnapshot& snapshot,
                                                    const std::optional<RecoverySource>& source);
core::Result<std::string> serialize_stored_snapshot(const StoredSnapshot& stored);

// The same text, handed to `sink` in pieces of about `piece_bytes` as it is
// written and never held whole. The status is serialize_stored_snapshot's;
// after a failure the pieces already sent are no payload and must be dropped.
core::Status stream_stored_snapshot(uint32_t capture_format, const WorkbookSnapshot& snapshot,
                                    const std::optional<RecoverySource>& source,
                                    std::function<void(std::string_view)> sink, size_t piece_bytes);

// {"start_row":..,"start_col":..,"end_row":..,"end_col":..}: one merged range
// as stored, which is also how the diff report shows it.
void write_merged_cell_range(core::json::Writer& writer, const MergedCellRange& range);

// Reads the sheets and metadata of a payload; every other top-level member is
// skipped. The error is the JSON reader's text with its line and column.
core::Result<WorkbookSnapshot> deserialize_workbook_snapshot(std::string_view payload);

// Told of the top-level members the snapshot reader steps over, so that a
// caller who needs one of them too does not go over the whole payload again.
class SkippedMembers {
 public:
  virtual ~SkippedMembers() = default;
  // A member other than "sheets" and "metadata", once its value has been
  // checked as JSON: its key as decoded, and the text of its value.
  virtual void member(std::string_view key, std::string_view value_text) = 0;
  // The top level is given as an array, whose extra elements have no key.
  virtual void array_form() = 0;
};

// What a caller can tell the snapshot reader beyond the payload. Neither
// changes what is read or the error.
struct SnapshotReading {
  // Told of what the reader steps over on the way, when given.
  SkippedMembers* skipped = nullptr;
  // A snapshot read before from a payload like this one, such as the other
  // side of a comparison: each map of a sheet of the same name is sized up
  // front for as many entries as its counterpart there, so that it is not
  // regrown and copied while it fills.
  const WorkbookSnapshot* similar = nullptr;
};

core::Result<WorkbookSnapshot> deserialize_workbook_snapshot(std::string_view payload,
                                                             const SnapshotReading& reading);

}  // namespace morvek::excel
