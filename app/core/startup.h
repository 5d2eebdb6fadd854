#pragma once

// Start-up: where the data folder is, and the one-time opening of the
// storage when the page asks for it. run() only fixes the folder and
// registers Startup; initialize_app checks the agreement, opens the storage,
// registers AppStorage with the shell and starts the background workers,
// all under the Startup lock, so each happens at most once per process.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/background_workers.h"
#include "app/storage/app_handle.h"
#include "app/storage/app_storage.h"
#include "core/poison_mutex.h"

namespace morvek::app {

inline constexpr std::string_view kStartupLockFailedText =
    "Startup lock failed. Close MORVEK and reopen it.";
inline constexpr std::string_view kStorageAlreadyRegisteredText =
    "Application storage is already registered. Close MORVEK and reopen it.";

// What the Startup lock guards.
struct StartupProgress {
  // The storage has been opened and registered; never goes back to false.
  bool initialised = false;
  // The workers started so far. All four once start-up is complete; fewer
  // only when a thread could not start, and a later call tries the rest.
  WorkerSet workers_running;
};

struct Startup {
  explicit Startup(std::optional<std::filesystem::path> data_folder, bool start = true)
      : storage_path(std::move(data_folder)), start_workers(start) {}

  // home/.morvek/data; none without a home folder.
  std::optional<std::filesystem::path> storage_path;
  // False only in tests: the storage opens but no worker starts.
  bool start_workers = true;
  // Taken on its own, never inside another lock; a panic while it is held
  // poisons it for good.
  core::PoisonMutex<StartupProgress> progress{std::string(kStartupLockFailedText)};
};

// storage_path = home/.morvek/data when there is a home folder.
std::shared_ptr<Startup> new_startup_state(const std::optional<std::filesystem::path>& home);

// The answer of initialize_app. `ready` exactly when `error` and
// `agreement_required` are both unset.
struct StartupStatus {
  bool ready = false;
  std::optional<std::string> storage_path;
  std::optional<std::string> error;
  std::optional<std::string> agreement_required;

  friend bool operator==(const StartupStatus&, const StartupStatus&) = default;
};

// {"ready":..,"storage_path":..,"error":..,"agreement_required":..}: compact,
// every key present, null for an unset value.
std::string serialize_startup_status(const StartupStatus& status);

// Logs the one start-up event of an answered initialize_app: error "Storage
// startup failed" (with the error), or info "Storage ready", or info
// "Waiting for the legal documents to be accepted".
void log_startup_event(const StartupStatus& status);

// What initialize_app uses besides Startup and the application handle.
struct StartupServices {
  StorageOpener open_storage;
  // Starts the workers not yet running (BackgroundWorkers::start).
  std::function<WorkerStart(const StorageHandle&, const AppHandlePtr&, WorkerSet running)>
      start_workers;
};

// The body of initialize_app, on the blocking pool. In order: the agreement
// check (without the lock), the Startup lock, the already-open answer, the
// home-folder check, open_storage, registration of AppStorage, the workers.
// A worker thread that cannot start does not poison the lock: the storage
// stays open and registered, the workers that could start run, the failure
// is answered in `error`, and the next call starts what is still missing.
StartupStatus initialize_app(Startup& startup, const AppHandlePtr& app,
                             const StartupServices& services);

}  // namespace morvek::app
