#pragma once

// Opening the data folder: its lock, the refusal of data written by a newer
// version, the choice whether a new object store may be made, and the
// upgrade of files an older version wrote, after copying them into a backup
// folder that nothing ever deletes:
//
//   (data folder)/backups/format-upgrade-20250314T093005Z/graphs.json
//                                                        /settings.json
//                                                        /metadata.db
//
// Only the files an upgrade is about to rewrite are copied; objects/ never
// is, since no upgrade rewrites an object.
//
// The data folder is (home)/.morvek/data: where the system keeps it under the
// roaming application-data folder, this one keeps it under the home folder's
// .morvek, beside the logs.

#include <filesystem>
#include <memory>
#include <string_view>

#include "app/storage/app_storage.h"
#include "core/result.h"
#include "platform/private_folder_log.h"

namespace morvek::app {

inline constexpr std::string_view kBackupsFolderName = "backups";
inline constexpr std::string_view kUpgradeFolderPrefix = "format-upgrade-";
// format-upgrade-STAMP, then -2 up to -99 when a name is taken.
inline constexpr int kMaxUpgradeFoldersPerSecond = 99;
// The folder-privacy events and the upgrade's share one target.
inline constexpr std::string_view kStorageFormatLogTarget = platform::kPrivateFolderLogTarget;

// Opens the data folder once per process. Every failure is one text to show
// the user unchanged; it leaves nothing held (the data-folder lock is
// released, the store closed), so start-up may try again. Texts by step:
//   "Failed to create storage directory: " + the system's text,
//   those of lock_app_storage, load_graphs, open_object_store and
//     object_metadata_format, unchanged,
//   the newer-version refusal (nothing has been written),
//   missing_history_text (graphs.json gone while the store holds objects),
//   "Storage could not be upgraded to the format of MORVEK 1.0.3: " + the
//     failing upgrade step's text (what the upgrade did before it stays; the
//     rest is found older and upgraded at the next open, into a new folder).
core::Result<std::shared_ptr<AppStorage>> open_app_storage(const std::filesystem::path& data_folder,
                                                           StorageEnvironment environment = {});

// Makes (data folder)/backups/format-upgrade-STAMP (STAMP: the clock's UTC
// second as %Y%m%dT%H%M%SZ), or the first of STAMP-2 ... STAMP-99 not taken.
// Failures: "Cannot create the backup folder " + the folder + ": " + the
// system's text, "Cannot create a new backup folder in " + backups folder.
core::Result<std::filesystem::path> create_upgrade_backup_folder(
    const std::filesystem::path& data_folder, const core::Clock& clock);

// Copies one file into a backup as a new file (an existing one is never
// overwritten) and flushes it to disk. Failures: "Cannot read " + source +
// " for backup: ", "Cannot create backup " + destination + ": ", "Cannot
// write backup " + destination + ": ", each + the system's text; a partly
// written copy stays.
core::Status copy_file_to_backup(const std::filesystem::path& source,
                                 const std::filesystem::path& destination);

// Removes the temporary files (".tmp" + 6 letters or digits) that a write
// interrupted by a crash left directly in `folder`: the data folder, or the
// application's folder that holds the agreement record. Only for the holder
// of the data-folder lock: nobody else may be writing one. A file that cannot
// be removed is logged and left. Returns how many were removed.
std::size_t remove_leftover_temporary_files(const std::filesystem::path& folder);

// Removes the temporary files that an object write interrupted by a crash
// left in the prefix folders of objects/, under the store's locks. Failures
// and files that cannot be removed are logged and left to the next clean-up.
void remove_leftover_object_files(const store::ObjectStore& store);

// The refusal of a data folder whose graphs.json is missing while its
// object store holds stored snapshots: that is a lost history, not an empty
// one, and opening it as empty would let the clean-up erase every object.
std::string missing_history_text(const std::filesystem::path& data_folder);

}  // namespace morvek::app
