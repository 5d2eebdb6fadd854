#pragma once

// The free-space gate: no snapshot is taken while the drive that holds the
// data folder is known to have less than 1 GiB free, and the storage figures
// the user interface shows. Free space that cannot be measured is unknown,
// and unknown space never pauses anything: a wrong "full" would stop every
// capture, a wrong "unknown" only skips one safety check.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/storage/app_storage.h"
#include "core/json_writer.h"
#include "core/result.h"

namespace morvek::app {

inline constexpr std::uint64_t kLowDiskBytes = 1'073'741'824;  // 1 GiB
inline constexpr std::string_view kCapturePausedText =
    "Capture is paused: the drive that holds MORVEK storage has less than 1 GB free. Free up "
    "space on that drive, or delete snapshots you no longer need. Capture starts again by itself.";
inline constexpr std::string_view kDiskSpaceLogTarget = "gridkeep_lib::disk_space";

// The free bytes of the drive holding the data folder, or none.
std::optional<std::uint64_t> free_space_of_storage(const AppStorage& storage);

// True when the space is known and below kLowDiskBytes.
constexpr bool is_low_disk_space(std::optional<std::uint64_t> free_bytes) {
  return free_bytes.has_value() && *free_bytes < kLowDiskBytes;
}

struct CaptureSpaceCheck {
  bool paused = false;
  // The pause text, only when this check began a new pause.
  std::optional<std::string> announcement;

  friend bool operator==(const CaptureSpaceCheck&, const CaptureSpaceCheck&) = default;
};

// The gate of the monitoring loops. Low space sets the capture-paused flag;
// the check that sets it (one atomic exchange, so exactly one of the loops)
// logs WARN "Capture paused: low disk space" and returns the pause text to
// record, later low checks return paused without it. Enough or unknown space
// clears the flag, so the next low check announces again.
CaptureSpaceCheck check_capture_space(AppStorage& storage);

struct StorageUsage {
  std::uint64_t snapshots = 0;              // versions that are not Deleted, over all workbooks
  std::uint64_t workbooks = 0;              // workbooks with at least one of them
  std::uint64_t stored_bytes = 0;           // compressed size of every stored object
  std::optional<std::uint64_t> free_bytes;  // none when unknown
  bool capture_paused = false;  // the space known and low right now (the flag is not read)
  std::uint64_t low_disk_bytes = kLowDiskBytes;
  // Why the last clean-up of unused stored data held back, if it did.
  std::optional<std::string> clean_up_blocked;

  friend bool operator==(const StorageUsage&, const StorageUsage&) = default;
};

// Counts under the History lock (released before anything else), then the
// free space, the store's totals (its own locks) and the clean-up state,
// never two locks at once. Failures: "History lock poisoned", the text of
// object_store_usage, "Clean-up state lock poisoned".
core::Result<StorageUsage> get_storage_usage(AppStorage& storage);

// {"snapshots":..,"workbooks":..,"stored_bytes":..,"free_bytes":..|null,
//  "capture_paused":..,"low_disk_bytes":1073741824,"clean_up_blocked":".."|null}
void write_storage_usage(core::json::Writer& writer, const StorageUsage& usage);
// Fails only on text that is not UTF-8: "Failed to serialize storage usage: "
// + the writer's text.
core::Result<std::string> storage_usage_to_json(const StorageUsage& usage);

}  // namespace morvek::app
