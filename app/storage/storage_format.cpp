#include "app/storage/storage_format.h"

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/storage/settings.h"
#include "core/app_version.h"
#include "core/log.h"
#include "platform/directory.h"
#include "platform/file_access.h"
#include "platform/file_handle.h"
#include "platform/files.h"
#include "platform/private_folder_log.h"
#include "platform/temp_file.h"
#include "snapshot-store/metadata_database.h"
#include "snapshot-store/metadata_schema.h"
#include "snapshot-store/object_sweep.h"
#include "vcs-graph/history_file.h"

namespace morvek::app {
namespace {

namespace log = core::log;
using core::Result;
using core::Status;

// The largest file an upgrade copies with copy_file_to_backup: graphs.json
// (settings.json is far smaller), which its own reader already bounds.
constexpr std::uint64_t kMaxBackupCopyBytes = graph::kMaxGraphsFileBytes;

std::string upgrade_failure_prefix() {
  return "Storage could not be upgraded to the format of MORVEK " + std::string(core::kAppVersion) +
         ": ";
}

// Whether the store holds anything stored: a row in metadata.db, or any
// entry in objects/ (an object file whose row was lost is still someone's
// data, and the clean-up would erase it as a stray file).
Result<bool> store_holds_objects(const store::ObjectStore& store) {
  Result<store::ObjectStoreUsage> usage = store::object_store_usage(store);
  if (!usage) return usage.take_error();
  if (usage->objects > 0) return true;
  platform::DirectoryOpen opened =
      platform::open_directory(store.root() / store::kObjectsFolderName);
  if (!opened.error) {
    return core::make_error("Failed to inspect objects directory: " + opened.error.text());
  }
  platform::DirectoryRead first = opened.directory.next();
  if (!first.error) {
    return core::make_error("Failed to inspect objects directory: " + first.error.text());
  }
  return first.entry.has_value();
}

// The settings stamp, or none when there is no file or it cannot be read or
// understood: such faults surface when the settings are next loaded.
std::optional<std::uint64_t> settings_format(const std::filesystem::path& data_folder) {
  Result<std::optional<StampedSettingsFile>> stamped = read_settings_stamp(data_folder);
  if (!stamped || !stamped->has_value()) return std::nullopt;
  return (*stamped)->stamp.format_version;
}

// Which stored files are in an older format, with what the upgrade needs.
struct UpgradePlan {
  bool history = false;
  bool index = false;
  // Set when settings.json is older and loads; what the upgrade saves.
  std::optional<Settings> settings;

  bool needed() const { return history || index || settings.has_value(); }
};

// The settings of an older settings.json, loaded for the upgrade, or none
// when the file is current, missing or unreadable. An older file that fails
// to load is left as it is and the open goes on: refusing here would block
// every start until the user repaired a file most of them never see, while
// each load of the settings reports the fault anyway.
Result<std::optional<Settings>> older_settings_to_upgrade(AppStorage& storage) {
  if (settings_format(storage.path()) != std::optional<std::uint64_t>(0)) {
    return std::optional<Settings>();
  }
  auto lock = storage.settings().lock();
  if (!lock) return lock.take_error();
  Result<Settings> loaded = load_settings(storage.path());
  if (!loaded) {
    log::warn(kStorageFormatLogTarget, "Settings file kept in its older format",
              {log::field("error", loaded.error())});
    return std::optional<Settings>();
  }
  return std::optional<Settings>(std::move(loaded).value());
}

// What a rewrite of the upgrade puts back when it fails after its move: the
// file as it was, read from the copy made before any rewrite.
platform::PreviousContent backed_up(const std::filesystem::path& copy, std::uint64_t max_bytes) {
  return [copy, max_bytes]() { return platform::read_file_if_exists(copy, max_bytes); };
}

Status upgrade(AppStorage& storage, UpgradePlan& plan, const core::Clock& clock) {
  const std::filesystem::path& folder = storage.path();
  Result<std::filesystem::path> backup = create_upgrade_backup_folder(folder, clock);
  if (!backup) return backup.take_error();

  // Every copy is made before anything is rewritten.
  if (plan.history) {
    MORVEK_TRY(
        copy_file_to_backup(folder / graph::kGraphsFileName, *backup / graph::kGraphsFileName));
  }
  if (plan.settings) {
    MORVEK_TRY(copy_file_to_backup(folder / kSettingsFileName, *backup / kSettingsFileName));
  }
  if (plan.index) {
    MORVEK_TRY(store::backup_object_metadata(storage.store(), *backup / store::kMetadataFileName));
  }
  // The copies are flushed; their names in the new folders are flushed here,
  // before the first rewrite, so a power loss cannot keep the rewrite and
  // lose the copy. Not reported: the copies exist, only their survival of a
  // power loss at this very moment is in question.
  static_cast<void>(platform::sync_directory(*backup));
  static_cast<void>(platform::sync_directory(backup->parent_path()));

  if (plan.history) {
    auto history = storage.history().lock();
    if (!history) return history.take_error();
    MORVEK_TRY(graph::save_graphs(
        folder, **history, backed_up(*backup / graph::kGraphsFileName, graph::kMaxGraphsFileBytes),
        storage.file_hooks()));
  }
  if (plan.settings) {
    auto lock = storage.settings().lock();
    if (!lock) return lock.take_error();
    MORVEK_TRY(save_settings(folder, *plan.settings,
                             backed_up(*backup / kSettingsFileName, kMaxSettingsFileBytes),
                             storage.file_hooks()));
  }
  if (plan.index) MORVEK_TRY(store::upgrade_object_metadata_format(storage.store()));

  const std::string backup_text = backup->string();
  log::info(kStorageFormatLogTarget, "Storage upgraded to the current format",
            {log::field("history", plan.history), log::field("settings", plan.settings.has_value()),
             log::field("index", plan.index), log::field("backup", backup_text)});
  return {};
}

// The application's own folder, as start-up lays it out: (home)/.morvek/data.
constexpr std::string_view kApplicationFolderName = ".morvek";

// A folder made by hand or restored from a backup keeps the mode it was made
// with; one that other users may enter lets them remove or swap the history
// and the stored objects. Only folders storage owns are touched: the data
// folder, those it keeps inside, and the application's own folder above it.
void make_storage_folders_private(const std::filesystem::path& data_folder) {
  std::vector<std::filesystem::path> folders;
  if (data_folder.parent_path().filename() == kApplicationFolderName) {
    folders.push_back(data_folder.parent_path());
  }
  folders.push_back(data_folder);
  folders.push_back(data_folder / store::kObjectsFolderName);
  folders.push_back(data_folder / kBackupsFolderName);
  for (const std::filesystem::path& folder : folders) {
    platform::log_folder_made_private(folder, platform::make_directory_private(folder));
  }
}

}  // namespace

std::string missing_history_text(const std::filesystem::path& data_folder) {
  return "The MORVEK storage in " + data_folder.string() +
         " holds snapshot data, but its history file graphs.json is missing. Restore graphs.json, "
         "or a complete backup of that folder, and start MORVEK again. Nothing was changed.";
}

std::size_t remove_leftover_temporary_files(const std::filesystem::path& folder) {
  platform::DirectoryOpen opened = platform::open_directory(folder);
  if (!opened.error) return 0;
  std::size_t removed = 0;
  for (;;) {
    platform::DirectoryRead read = opened.directory.next();
    if (!read.entry) break;
    const platform::DirectoryEntry& entry = *read.entry;
    if (entry.type != platform::FileType::regular ||
        !platform::is_temporary_file_name(entry.name)) {
      continue;
    }
    if (const platform::OsStatus gone = opened.directory.remove_file(entry.name); !gone) {
      const std::string path = (folder / entry.name).string();
      const std::string error = gone.text();
      log::warn(kStorageFormatLogTarget, "Cannot remove a leftover temporary file",
                {log::field("path", path), log::field("error", error)});
      continue;
    }
    ++removed;
  }
  if (removed > 0) {
    log::info(kStorageFormatLogTarget, "Removed temporary files left by an interrupted write",
              {log::field("count", removed)});
  }
  return removed;
}

void remove_leftover_object_files(const store::ObjectStore& store) {
  // Whatever stays is removed by the next clean-up, as every file in objects/
  // that no object owns.
  Result<std::size_t> removed = store::remove_interrupted_object_writes(store);
  if (!removed) {
    log::warn(kStorageFormatLogTarget, "Cannot remove temporary object files",
              {log::field("error", removed.error())});
  } else if (*removed > 0) {
    log::info(kStorageFormatLogTarget, "Removed object files left by an interrupted write",
              {log::field("count", *removed)});
  }
}

Result<std::filesystem::path> create_upgrade_backup_folder(const std::filesystem::path& data_folder,
                                                           const core::Clock& clock) {
  const std::filesystem::path backups = data_folder / kBackupsFolderName;
  if (Status made = platform::create_private_directories(backups); !made) {
    return core::make_error("Cannot create the backup folder " + backups.string() + ": " +
                            made.error());
  }
  const std::string stamp =
      std::string(kUpgradeFolderPrefix) + core::format_compact_utc(clock.now());
  for (int n = 1; n <= kMaxUpgradeFoldersPerSecond; ++n) {
    const std::filesystem::path tried =
        backups / (n == 1 ? stamp : stamp + "-" + std::to_string(n));
    const platform::OsStatus made = platform::create_private_directory(tried);
    if (made) return tried;
    if (made.code() == EEXIST) continue;
    return core::make_error("Cannot create the backup folder " + tried.string() + ": " +
                            made.text());
  }
  return core::make_error("Cannot create a new backup folder in " + backups.string());
}

Status copy_file_to_backup(const std::filesystem::path& source,
                           const std::filesystem::path& destination) {
  Result<std::string> bytes = platform::read_whole_file(source, kMaxBackupCopyBytes);
  if (!bytes) {
    return core::make_error("Cannot read " + source.string() + " for backup: " + bytes.error());
  }
  Result<platform::FileHandle> file = platform::create_new_file(destination);
  if (!file) {
    return core::make_error("Cannot create backup " + destination.string() + ": " + file.error());
  }
  Status written = platform::write_all(*file, *bytes);
  if (written) {
    if (const platform::OsStatus synced = platform::sync_file(*file); !synced) {
      written = core::make_error(synced.text());
    }
  }
  if (!written) {
    return core::make_error("Cannot write backup " + destination.string() + ": " + written.error());
  }
  return {};
}

Result<std::shared_ptr<AppStorage>> open_app_storage(const std::filesystem::path& data_folder,
                                                     StorageEnvironment environment) {
  if (Status made = platform::create_private_directories(data_folder); !made) {
    return core::make_error("Failed to create storage directory: " + made.error());
  }
  Result<platform::AppLock> app_lock =
      platform::lock_app_storage(data_folder, environment.app_lock);
  if (!app_lock) return app_lock.take_error();
  // Only now is nobody else writing here.
  remove_leftover_temporary_files(data_folder);

  Result<graph::LoadedGraphs> loaded = graph::load_graphs(data_folder);
  if (!loaded) return loaded.take_error();
  const bool history_missing = loaded->missing;

  const std::optional<std::uint64_t> settings_stamp = settings_format(data_folder);
  const bool settings_newer = settings_stamp.has_value() && *settings_stamp > kSettingsFormat;
  Result<std::optional<std::uint32_t>> probed =
      store::probe_object_metadata_format(data_folder, environment.store.busy_timeout);
  // A probe that fails counts as not newer: the store's own open reports it.
  const bool index_newer = probed && probed->has_value() && **probed > store::kObjectMetadataFormat;
  if (settings_newer || index_newer) return core::make_error(core::newer_storage_message());

  // A history that names even one version (deleted ones too) needs its
  // store: a data folder that has lost it is damaged and must be reported,
  // never given a new, empty store.
  const store::StoreCreation creation = loaded->graphs.node_count() == 0
                                            ? store::StoreCreation::allowed
                                            : store::StoreCreation::existing_only;
  Result<store::ObjectStore> opened_store =
      store::open_object_store(data_folder, creation, environment.store);
  if (!opened_store) return opened_store.take_error();
  remove_leftover_object_files(*opened_store);

  if (history_missing) {
    Result<bool> holds = store_holds_objects(*opened_store);
    if (!holds) return holds.take_error();
    if (*holds) return core::make_error(missing_history_text(data_folder));
    // From now on graphs.json exists, so its absence at a later open can only
    // mean it was lost. Without it the history is simply empty, so a failed
    // write is worth a warning, not a refusal.
    if (platform::StorageWriteStatus saved = graph::save_graphs(
            data_folder, graph::WorkbookGraphs{}, platform::no_previous_file(), environment.files);
        !saved) {
      log::warn(kStorageFormatLogTarget, "Cannot record the empty history",
                {log::field("error", saved.error())});
    }
  }

  const core::Clock& clock =
      environment.clock != nullptr ? *environment.clock : core::SystemClock::instance();
  UpgradePlan plan;
  plan.history = loaded->format == graph::kOlderHistoryFormat;
  auto storage = std::make_shared<AppStorage>(data_folder, std::move(loaded->graphs),
                                              std::move(opened_store).value(),
                                              std::move(app_lock).value(), std::move(environment));

  Result<std::optional<Settings>> older_settings = older_settings_to_upgrade(*storage);
  if (!older_settings) return older_settings.take_error().prefixed(upgrade_failure_prefix());
  plan.settings = std::move(older_settings).value();
  Result<std::uint32_t> index_format = store::object_metadata_format(storage->store());
  if (!index_format) return index_format.take_error();
  plan.index = *index_format == 0;

  if (plan.needed()) {
    if (Status upgraded = upgrade(*storage, plan, clock); !upgraded) {
      return upgraded.take_error().prefixed(upgrade_failure_prefix());
    }
  }
  make_storage_folders_private(data_folder);
  return storage;
}

}  // namespace morvek::app
