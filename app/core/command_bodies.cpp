/*
 * Fills a CommandBodies with the body behind each command. History, deletion and retention,
 * capture, and settings bodies are bound to storage operations, and default_command_bodies adds
 * start-up, agreement and diagnostics. Most storage bodies call one operation on the open storage
 * and turn its result into a CommandValue with the matching serialiser, so an operation's error
 * passes through unchanged as the command's error. default_command_bodies creates the shared
 * MemoryReturn before binding, and fills empty start-up services with the application storage
 * opener and a starter that reports every worker as running.
 */
#include "app/core/command_bodies.h"

#include <utility>

#include "app/capture/capture.h"
#include "app/capture/capture_errors.h"
#include "app/capture/diff_command.h"
#include "app/capture/recovery.h"
#include "app/core/agreement.h"
#include "app/monitor/open_workbooks.h"
#include "app/storage/capture_error_log.h"
#include "app/storage/disk_space.h"
#include "app/storage/history_commands.h"
#include "app/storage/history_records.h"
#include "app/storage/purge.h"
#include "app/storage/retention.h"
#include "app/storage/settings_commands.h"

namespace morvek::app {
namespace {

// A body that answers nothing on success: its failure passed on, else null.
core::Result<CommandValue> as_null_value(core::Status status) {
  // A failed operation's error is returned as is; success answers the default CommandValue, which
  // the archive commands answer as null.
  if (!status) return status.take_error();
  return CommandValue();
}

// The view of the capture error log always serialises: its texts are kept
// as UTF-8.
core::Result<std::string> capture_errors_json(const CaptureErrors& view) {
  return capture_errors_to_json(view);
}

// Each settings command answers the whole settings record after its change, serialised the same
// way.
core::Result<CommandValue> as_settings_value(core::Result<Settings> settings) {
  return as_command_value(std::move(settings), serialize_settings_result);
}

void bind_history_bodies(CommandBodies& bodies) {
  bodies.list_workbooks = [](const StorageHandle& storage) -> core::Result<CommandValue> {
    return CommandValue::of(list_workbooks(*storage), workbook_summaries_to_json);
  };
  bodies.get_snapshots = [](const StorageHandle& storage, const std::string& workbook_id) {
    return as_command_value(get_snapshots(*storage, workbook_id), snapshot_records_to_json);
  };
  // memory_return is copied when the body is bound. When it is null, no memory is ever given back
  // after a diff.
  bodies.get_diff = [memory = bodies.memory_return](
                        const StorageHandle& storage, const std::string& snapshot_a_id,
                        const std::string& snapshot_b_id) -> core::Result<CommandValue> {
    // The report is built as its JSON text on the blocking pool.
    uint64_t read_bytes = 0;
    // get_diff fills read_bytes with how much it read, and that amount decides whether the
    // comparison counts as large.
    auto report = get_diff(*storage, snapshot_a_id, snapshot_b_id, &read_bytes);
    // The two sides read for it are gone by now; the cells of large ones
    // leave the heaps of the threads that read them full of free pages,
    // given back once the answer is out and the program rests.
    if (memory && memory->is_large(read_bytes)) memory->large_work_done();
    if (!report) return report.take_error();
    // The report already holds its JSON text, which is handed over without being serialised again.
    return CommandValue::json(std::move(report->json));
  };
  bodies.get_recovery_info = [](const StorageHandle& storage, const std::string& snapshot_id) {
    return as_command_value(get_recovery_info(*storage, snapshot_id), recovery_info_to_json);
  };
  bodies.save_recovery_copy = [](const StorageHandle& storage, const std::string& snapshot_id,
                                 const std::string& destination) -> core::Result<CommandValue> {
    auto saved = save_recovery_copy(*storage, snapshot_id, destination);
    if (!saved) return saved.take_error();
    return CommandValue::text(std::move(*saved));
  };
  bodies.fork_snapshot = [](const StorageHandle& storage, const std::string& workbook_id,
                            const std::string& snapshot_id) {
    return as_command_value(fork_snapshot(*storage, workbook_id, snapshot_id),
                            snapshot_record_to_json);
  };
  bodies.revert_to_snapshot = [](const StorageHandle& storage, const std::string& workbook_id,
                                 const std::string& snapshot_id) {
    return as_command_value(revert_to_snapshot(*storage, workbook_id, snapshot_id),
                            snapshot_record_to_json);
  };
  bodies.archive_snapshot = [](const StorageHandle& storage, const std::string& snapshot_id) {
    return as_null_value(archive_snapshot(*storage, snapshot_id));
  };
  bodies.unarchive_snapshot = [](const StorageHandle& storage, const std::string& snapshot_id) {
    return as_null_value(unarchive_snapshot(*storage, snapshot_id));
  };
  bodies.set_snapshots_archived = [](const StorageHandle& storage,
                                     const std::vector<std::string>& snapshot_ids, bool archived) {
    return as_null_value(set_snapshots_archived(*storage, snapshot_ids, archived));
  };
}

void bind_capture_bodies(CommandBodies& bodies) {
  bodies.create_snapshot = [](const StorageHandle& storage, const std::string& path,
                              const std::string& message) {
    return as_command_value(create_snapshot(*storage, path, message), serialize_capture_result);
  };
  bodies.discover_open_workbooks = [] { return discover_open_workbooks(); };
  bodies.get_storage_usage = [](const StorageHandle& storage) {
    return as_command_value(get_storage_usage(*storage), storage_usage_to_json);
  };
  bodies.get_capture_errors = [](const StorageHandle& storage) {
    return as_command_value(get_capture_errors(*storage), capture_errors_json);
  };
  bodies.dismiss_capture_errors = [](const StorageHandle& storage, const AppHandlePtr& app,
                                     uint64_t through) {
    // Answers the remaining capture errors in the same form get_capture_errors uses.
    return as_command_value(dismiss_capture_errors(*storage, *app, through), capture_errors_json);
  };
}

void bind_settings_bodies(CommandBodies& bodies) {
  bodies.get_settings = [](const StorageHandle& storage) {
    return as_settings_value(get_settings(*storage));
  };
  bodies.update_settings = [](const StorageHandle& storage, const Preferences& preferences) {
    return as_settings_value(update_settings(*storage, preferences));
  };
  // A relative path would be kept as it is and mean nothing to the passes
  // that capture it later.
  bodies.add_monitored_workbook = [](const StorageHandle& storage,
                                     const std::string& path) -> core::Result<CommandValue> {
    // A relative path fails here, before the storage is touched.
    MORVEK_TRY(require_absolute_workbook_path(path));
    return as_settings_value(add_monitored_workbook(*storage, path));
  };
  // Any path: an entry an older version stored without checking it can
  // still be taken out.
  bodies.remove_monitored_workbook = [](const StorageHandle& storage, const std::string& path) {
    // No path check here, unlike add_monitored_workbook.
    return as_settings_value(remove_monitored_workbook(*storage, path));
  };
}

void bind_deletion_and_retention_bodies(CommandBodies& bodies) {
  bodies.delete_snapshot = [](const StorageHandle& storage, const std::string& snapshot_id,
                              bool later_versions_confirmed) {
    return as_command_value(delete_snapshot(*storage, snapshot_id, later_versions_confirmed),
                            serialize_delete_result);
  };
  bodies.preview_retention = [](const StorageHandle& storage, const Retention& retention,
                                core::UtcTime now) {
    return as_command_value(preview_retention(*storage, retention, now),
                            serialize_retention_preview);
  };
  bodies.set_retention = [](const StorageHandle& storage, const Retention& retention,
                            uint64_t confirmed,
                            core::UtcTime now) -> core::Result<RetentionApplied> {
    // The removed count is read before the result is moved into the CommandValue. RetentionApplied
    // carries it alongside the answer.
    auto result = set_retention(*storage, retention, confirmed, now);
    if (!result) return result.take_error();
    const uint64_t removed = result->removed_snapshots;
    return RetentionApplied{removed,
                            CommandValue::of(std::move(*result), serialize_retention_result)};
  };
}

}  // namespace

// The four groups bind disjoint members, so their order does not change the result.
void bind_storage_command_bodies(CommandBodies& bodies) {
  bind_history_bodies(bodies);
  bind_deletion_and_retention_bodies(bodies);
  bind_capture_bodies(bodies);
  bind_settings_bodies(bodies);
}

CommandBodies default_command_bodies(StartupServices services, const core::Clock& clock) {
  CommandBodies bodies;
  // This must come before the binding below, because get_diff copies this pointer when it is
  // bound. Setting it afterwards would leave get_diff with none.
  bodies.memory_return = std::make_shared<MemoryReturn>();
  bind_storage_command_bodies(bodies);
  if (!services.open_storage) services.open_storage = application_storage_opener();
  if (!services.start_workers) {
    // No workers configured: there is nothing to start.
    services.start_workers = [](const StorageHandle&, const AppHandlePtr&, WorkerSet) {
      // Reports all four workers running with no error, so initialize_app finds nothing left to
      // start.
      return WorkerStart{WorkerSet::all(), std::nullopt};
    };
  }
  // The services, with their defaults filled in, are moved into the body, and every initialize_app
  // call uses this one copy.
  bodies.initialize_app = [services = std::move(services)](Startup& startup,
                                                           const AppHandlePtr& app) {
    return initialize_app(startup, app, services);
  };
  // Only a pointer to the clock is kept, so the clock must outlive every accept_agreement call.
  const core::Clock* time = &clock;
  bodies.accept_agreement = [time](const std::filesystem::path& data_folder,
                                   const std::string& version) {
    return accept_agreement(data_folder, version, *time);
  };
  bodies.export_diagnostics = [](const DiagnosticsExport& request) {
    return export_diagnostics(request);
  };
  return bodies;
}

}  // namespace morvek::app
