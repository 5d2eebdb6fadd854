#pragma once

// AppStorage: the open data folder, through which every later operation
// reaches the history, the object store, the settings file and the capture
// bookkeeping. open_app_storage (app/storage/storage_format.h) builds the one
// instance of a process; it lives, shared, until the process ends and is
// never closed, so the data-folder lock it holds is released only by the
// process's end.
//
// Each piece of shared state sits behind its own lock, and the locks are
// only ever taken in this order (a lock may be skipped, never reversed):
//
//   Capture  ->  Capture cache (briefly: a look-up or a remember, released
//                before any store call)  ->  History
//   Capture  ->  Settings  ->  History  (saving a retention limit: the count
//                confirmed is checked again, the limit saved and the
//                snapshots removed in one History section)
//   Settings alone (the settings commands, the monitoring loops)
//
// Nothing takes the Settings lock while it holds the History lock. The
// Capture cache and History locks are never held together. The Capture
// state, capture-error and Clean-up state locks are taken alone, never with
// another lock held. The object store's own locks (.objects.lock, then its
// connection) are the innermost of all: each store call takes and releases
// them itself, so they are never held while one of these is taken.
//
// Inside a lock scope only operations that report failures as values run,
// so an ordinary I/O error never poisons a lock; a lock is poisoned only by a
// panic that unwinds through its holder, and stays poisoned, reporting its
// fixed text, for the rest of the process.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/storage/capture_cache.h"
#include "app/storage/capture_error_log.h"
#include "core/poison_mutex.h"
#include "core/result.h"
#include "core/time.h"
#include "platform/app_lock.h"
#include "platform/storage_file.h"
#include "snapshot-store/object_store.h"
#include "vcs-graph/workbook_graphs.h"

namespace morvek::app {

inline constexpr std::string_view kHistoryLockPoisoned = "History lock poisoned";
inline constexpr std::string_view kCaptureLockPoisoned = "Capture lock poisoned";
inline constexpr std::string_view kCaptureCacheLockPoisoned = "Capture cache lock poisoned";
inline constexpr std::string_view kCaptureErrorsUnavailable = "Capture error state unavailable";
inline constexpr std::string_view kSettingsLockPoisoned = "Settings lock poisoned";
inline constexpr std::string_view kCaptureStateLockPoisoned = "Capture state lock poisoned";
inline constexpr std::string_view kCleanUpStateLockPoisoned = "Clean-up state lock poisoned";

// The probe of free space on the drive of a folder: the free bytes, or none
// when they cannot be known.
using FreeSpaceProbe = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

// Points inside captures and history changes where tests step in: to make
// an allocation fail there, to count how often one is reached, or to change
// the history at a moment the operation has let go of the History lock.
enum class StorageStep {
  read_workbook,        // a capture is about to read the workbook file
  parse_workbook,       // a capture is about to parse the workbook's bytes
  serialize_payload,    // a capture is about to serialise its payload
  store_object,         // a capture is about to store an object
  copy_history,         // a history change is about to copy the history (History lock held)
  retention_confirmed,  // a retention save has checked the count it was given (no History lock)
  deletion_looked_up,   // a deletion has looked its snapshot up and released the History lock
  // A failed write of graphs.json is about to write out the history it
  // replaced, to put that back (History lock held).
  write_previous_history,
};
using StepProbe = std::function<void(StorageStep)>;

// What the storage takes from its surroundings; tests replace parts of it.
// The defaults are the system's own.
struct StorageEnvironment {
  // "Now": the name of an upgrade's backup folder and the time of versions
  // made by revert and fork. Null means the system clock; a given clock must
  // outlive the storage.
  const core::Clock* clock = nullptr;
  // The steps of every write of graphs.json and settings.json.
  platform::StorageFileHooks files;
  // The free space of the storage drive; empty means the system's answer.
  FreeSpaceProbe free_space;
  // The object store's clock, busy timeout and publishing steps.
  store::ObjectStoreOptions store;
  // The attempt to take .app.lock.
  platform::AppLockHooks app_lock;
  // Called at each step it names; empty in the application.
  StepProbe step_probe;
};

class AppStorage {
 public:
  // What the Capture and Settings locks guard: nothing in memory. The
  // Capture lock serialises every change of stored data; the Settings lock
  // every read-modify-write of settings.json.
  struct Nothing {};
  using HistoryLock = core::PoisonMutex<graph::WorkbookGraphs>;
  using CaptureLock = core::PoisonMutex<Nothing>;
  using CaptureCacheLock = core::PoisonMutex<CaptureCache>;
  using CaptureErrorLock = core::PoisonMutex<CaptureErrorLog>;
  using SettingsLock = core::PoisonMutex<Nothing>;
  using CaptureStateLock = core::PoisonMutex<CaptureState>;
  // Why the last clean-up of stored data that nothing uses held back; none
  // until a clean-up has held back.
  using CleanUpStateLock = core::PoisonMutex<std::optional<std::string>>;

  AppStorage(std::filesystem::path path, graph::WorkbookGraphs history, store::ObjectStore store,
             platform::AppLock app_lock, StorageEnvironment environment);
  AppStorage(const AppStorage&) = delete;
  AppStorage& operator=(const AppStorage&) = delete;

  // The data folder as open_app_storage was given it.
  const std::filesystem::path& path() const noexcept { return path_; }
  HistoryLock& history() noexcept { return history_; }
  const store::ObjectStore& store() const noexcept { return store_; }
  CaptureLock& capture() noexcept { return capture_; }
  CaptureCacheLock& capture_cache() noexcept { return capture_cache_; }
  CaptureErrorLock& capture_errors() noexcept { return capture_errors_; }
  SettingsLock& settings() noexcept { return settings_; }
  CaptureStateLock& capture_state() noexcept { return capture_state_; }
  CleanUpStateLock& clean_up_state() noexcept { return clean_up_state_; }
  // Set when a pause for lack of space has been announced, cleared when
  // space is found sufficient (or unknown) again; changed by one exchange so
  // the automatic and on-save threads announce a pause once between them.
  std::atomic<bool>& capture_paused() noexcept { return capture_paused_; }
  const platform::AppLock& app_lock() const noexcept { return app_lock_; }

  const core::Clock& clock() const noexcept;
  const platform::StorageFileHooks& file_hooks() const noexcept { return environment_.files; }
  // The free bytes of the drive that holds the data folder, or none.
  std::optional<std::uint64_t> free_space() const;
  // Tells the step probe, if any, that `step` is reached.
  void reach(StorageStep step) const {
    if (environment_.step_probe) environment_.step_probe(step);
  }

 private:
  std::filesystem::path path_;
  HistoryLock history_;
  store::ObjectStore store_;
  CaptureLock capture_;
  CaptureCacheLock capture_cache_;
  CaptureErrorLock capture_errors_;
  SettingsLock settings_;
  CaptureStateLock capture_state_;
  CleanUpStateLock clean_up_state_;
  std::atomic<bool> capture_paused_{false};
  platform::AppLock app_lock_;
  StorageEnvironment environment_;
};

// Every copy of a StorageHandle shares the one storage; initialize_app
// registers one copy with the shell and hands others to the background
// workers.
using StorageHandle = std::shared_ptr<AppStorage>;

// Opens the storage of a data folder: creates the folder when missing, takes
// .app.lock, reads and upgrades the stored formats. Fails with a text meant
// for the user; nothing it opened stays held after a failure.
using StorageOpener =
    std::function<core::Result<StorageHandle>(const std::filesystem::path& data_folder)>;

}  // namespace morvek::app
