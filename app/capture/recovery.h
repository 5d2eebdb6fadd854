#pragma once

// Recovery copies: the workbook file a snapshot kept at capture, written back
// to disk as an ordinary workbook, never over an existing file.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "app/storage/app_storage.h"
#include "core/result.h"
#include "excel-parser/stored_snapshot.h"
#include "platform/user_file.h"

namespace morvek::app {

inline constexpr std::string_view kOlderSnapshotRecoveryText =
    "This older snapshot contains parsed cells only; its original workbook was not retained. Full "
    "workbook recovery is unavailable for this snapshot. Capture a new snapshot from the original "
    "file to enable future recovery.";
inline constexpr std::string_view kNewerSnapshotRecoveryText =
    "This snapshot was captured by a newer version of MORVEK. Install the newest version to save a "
    "recovery copy of it.";
inline constexpr std::string_view kUnsupportedRecoveryFormatText =
    "Snapshot has an unsupported recovery format";
inline constexpr std::string_view kRecoveryDestinationExistsText =
    "A file already exists at that location. Choose a new filename for the recovery copy.";

struct RecoveryInfo {
  std::string suggested_name;
  std::string extension;
  friend bool operator==(const RecoveryInfo&, const RecoveryInfo&) = default;
};

// The workbook key of the snapshot and where its captured file is stored.
core::Result<std::pair<std::string, excel::RecoverySource>> find_recovery_source(
    AppStorage& storage, std::string_view snapshot_id);

// Proposes "<stem>-recovered-<first 8 characters of the id>.<extension>".
core::Result<RecoveryInfo> get_recovery_info(AppStorage& storage, std::string_view snapshot_id);

// Writes the captured file to `destination` (a new file; an existing one is
// never touched), flushes it and its folder, and gives the destination back
// as text. A failure or a kill on the way leaves nothing at the destination
// (see platform/user_file.h). `hooks` are for tests.
core::Result<std::string> save_recovery_copy(AppStorage& storage, std::string_view snapshot_id,
                                             const std::filesystem::path& destination,
                                             const platform::UserFileHooks& hooks = {});

// {"suggested_name":..,"extension":..}
core::Result<std::string> recovery_info_to_json(const RecoveryInfo& info);

}  // namespace morvek::app
