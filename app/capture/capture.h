#pragma once

// The one road from a workbook file on disk to a snapshot in the history.
// Every capture (the user's Take Snapshot, the local pipe's request, the
// automatic and on-save passes) goes through capture_workbook, so the free
// space gate, the Capture lock, the size limit and the capture cache apply to
// all of them alike.

#include <optional>
#include <string>
#include <string_view>

#include "app/storage/app_storage.h"
#include "app/storage/history_records.h"
#include "app/storage/workbook_key.h"
#include "core/result.h"
#include "excel-parser/capture_limits.h"
#include "platform/files.h"

namespace morvek::app {

inline constexpr std::string_view kCaptureLogTarget = "gridkeep_lib";
inline constexpr std::string_view kDefaultCaptureMessage = "Auto-snapshot";
inline constexpr std::size_t kMaxCaptureMessageChars = 200;
inline constexpr std::string_view kWorkbookExtensionText =
    "Choose an .xlsx or .xlsm workbook filename";
inline constexpr std::string_view kCreateSnapshotFailedText = "Failed to create snapshot";
// A relative path would be resolved against the program's working folder,
// which means nothing to whoever named the workbook.
inline constexpr std::string_view kRelativeWorkbookPathText = "Workbook path must be absolute";

struct CaptureResult {
  std::string workbook_id;  // the workbook key of the path
  SnapshotRecord snapshot;  // the node just added
  // Set only by create_snapshot, when adding the path to the monitored
  // workbooks failed (see create_snapshot).
  std::optional<std::string> monitoring_warning;
  friend bool operator==(const CaptureResult&, const CaptureResult&) = default;
};

// Captured: a result; unchanged: none (only when skip_unchanged was asked);
// failed: the error text meant for the user.
using CaptureOutcome = core::Result<std::optional<CaptureResult>>;

// Refuses, with kRelativeWorkbookPathText, a workbook path that is not
// absolute. Checked wherever a path arrives from outside to be captured or
// monitored, before anything is locked or written.
core::Status require_absolute_workbook_path(std::string_view path);

// The lower-case extension ("xlsx" or "xlsm") of the path's last component,
// or kWorkbookExtensionText.
core::Result<std::string> validate_workbook_extension(std::string_view path);

// White-space runs become one space, the ends are trimmed, an empty message
// becomes "Auto-snapshot", and at most 200 characters are kept.
std::string normalize_capture_message(std::string_view message);

std::string read_workbook_error(std::string_view error_text);

// Reads an open workbook file within the size limit. Never more than one
// byte past limits.max_file_bytes is read; a file larger than the limit, by
// its size when opened or by what was read, gives the limit's "Workbook too
// large to capture: " text.
core::Result<std::string> read_workbook_file(const platform::RegularFile& file,
                                             const excel::CaptureLimits& limits);
std::string snapshot_serialize_error(std::string_view error_text);

// Captures the workbook at `path` (taken as given; its key is derived from
// it). With skip_unchanged, content equal to the head of branch "main" makes
// no node.
CaptureOutcome capture_workbook(AppStorage& storage, std::string_view path,
                                std::string_view message, bool skip_unchanged);

// The user's Take Snapshot: a capture that always makes a node, then the path
// joins the monitored workbooks. A failure there only adds a warning that
// says what is true: monitoring_not_enabled_warning when settings.json is as
// it was, monitoring_kept_warning when its write failed but stayed (the path
// is monitored, now and after a restart, unless a power loss undoes it).
core::Result<CaptureResult> create_snapshot(AppStorage& storage, std::string_view path,
                                            std::string_view message);

// "Snapshot saved, but automatic monitoring could not be enabled for " +
// path + ": " + error + ". Retry adding this file in Settings > Files."
std::string monitoring_not_enabled_warning(std::string_view path, std::string_view error);
// "Snapshot saved, and automatic monitoring is enabled for " + path + ", but
// the settings file may not keep it: " + error + ". If this file is missing
// from Settings > Files later, add it again there."
std::string monitoring_kept_warning(std::string_view path, std::string_view error);

// The capture of the automatic paths: a too-large workbook is reported once,
// until a capture of it succeeds or finds it unchanged again.
CaptureOutcome capture_tracked_workbook(AppStorage& storage, std::string_view path,
                                        std::string_view message);

// {"workbook_id":..,["monitoring_warning":..,]"id":..,"content_hash":..,
//  "timestamp":..,"message":..,"parent_ids":[..],"state":..}
core::Result<std::string> serialize_capture_result(const CaptureResult& result);

}  // namespace morvek::app
