#pragma once

// The body behind each command: what runs once the command layer has read
// the arguments and found the states. The bindings (command_table.h) call
// these and nothing else, so a body is replaced in one place: here for the
// built ones (command_bodies.cpp), in command_stubs.cpp for those whose
// layers do not exist yet.
//
// Storage bodies receive the open storage's handle and the arguments exactly
// as received (no trimming, no checks: parsing ids and checking paths is the
// body's business) and answer their record as a CommandValue, or the error
// text the page shows unchanged.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/background_workers.h"
#include "app/core/command_value.h"
#include "app/core/diagnostics_export.h"
#include "app/core/memory_return.h"
#include "app/core/startup.h"
#include "app/storage/app_handle.h"
#include "app/storage/app_storage.h"
#include "app/storage/retention_setting.h"
#include "app/storage/settings.h"
#include "core/result.h"
#include "core/time.h"

namespace morvek::app {

template <class... Args>
using StorageBody = std::function<core::Result<CommandValue>(const StorageHandle&, Args...)>;

struct CommandBodies {
  // --- start-up, agreement, diagnostics --------------------------------
  std::function<StartupStatus(Startup&, const AppHandlePtr&)> initialize_app;
  std::function<core::Status(const std::filesystem::path& data_folder, const std::string& version)>
      accept_agreement;
  std::function<core::Result<std::string>(const DiagnosticsExport&)> export_diagnostics;

  // --- history ----------------------------------------------------------
  StorageBody<> list_workbooks;
  StorageBody<const std::string& /*workbook_id*/> get_snapshots;
  StorageBody<const std::string& /*workbook_id*/, const std::string& /*snapshot_id*/> fork_snapshot;
  StorageBody<const std::string& /*workbook_id*/, const std::string& /*snapshot_id*/>
      revert_to_snapshot;
  StorageBody<const std::string& /*snapshot_a_id*/, const std::string& /*snapshot_b_id*/> get_diff;
  StorageBody<const std::string& /*snapshot_id*/> archive_snapshot;
  StorageBody<const std::string& /*snapshot_id*/> unarchive_snapshot;
  StorageBody<const std::vector<std::string>& /*snapshot_ids*/, bool /*archived*/>
      set_snapshots_archived;
  StorageBody<const std::string& /*snapshot_id*/, bool /*later_versions_confirmed*/>
      delete_snapshot;

  // --- capture and monitoring -------------------------------------------
  StorageBody<const std::string& /*workbook_path*/, const std::string& /*message*/> create_snapshot;
  // The full paths of the workbooks open in spreadsheet programs; never fails.
  std::function<std::vector<std::string>()> discover_open_workbooks;
  StorageBody<> get_storage_usage;
  // Quick: run on the dispatcher's thread, in memory only.
  StorageBody<> get_capture_errors;
  // Quick; sends "snapshot-error" with the new list itself on success.
  StorageBody<const AppHandlePtr& /*app*/, uint64_t /*through*/> dismiss_capture_errors;

  // --- retention and settings -------------------------------------------
  StorageBody<const Retention&, core::UtcTime /*now*/> preview_retention;
  std::function<core::Result<RetentionApplied>(const StorageHandle&, const Retention&,
                                               uint64_t /*confirmed*/, core::UtcTime /*now*/)>
      set_retention;
  StorageBody<> get_settings;
  StorageBody<const Preferences&> update_settings;
  StorageBody<const std::string& /*path*/> add_monitored_workbook;
  StorageBody<const std::string& /*path*/> remove_monitored_workbook;

  // --- recovery -----------------------------------------------------------
  StorageBody<const std::string& /*snapshot_id*/> get_recovery_info;
  StorageBody<const std::string& /*snapshot_id*/, const std::string& /*destination*/>
      save_recovery_copy;

  // Gives back what a large comparison left in the heaps once no command
  // runs; the dispatcher marks each command running. None: nothing is
  // given back.
  std::shared_ptr<MemoryReturn> memory_return;
};

// Every body: start-up, agreement and diagnostics from `services` and
// `clock`, the rest from bind_storage_command_bodies.
CommandBodies default_command_bodies(StartupServices services,
                                     const core::Clock& clock = core::SystemClock::instance());

// Binds the bodies of the history, settings, storage-usage, capture-error
// and open-workbook commands to their operations on the open storage, each
// answering its record's compact JSON (null for the archive commands).
// dismiss_capture_errors sends kSnapshotErrorEvent with the new list;
// get_diff tells `bodies.memory_return`, when there is one, of a large
// comparison.
void bind_storage_command_bodies(CommandBodies& bodies);

// The application's storage opener: open_app_storage.
StorageOpener application_storage_opener();

// The application's pipe server and worker passes: the pipe server on the
// open storage, automatic capture, maintenance (retention, then clean-up)
// and the on-save monitor.
WorkerConfig application_worker_config();

}  // namespace morvek::app
