#include "app/storage/purge.h"

#include <map>
#include <set>
#include <thread>
#include <utility>

#include "app/storage/history_commands.h"
#include "app/storage/history_save.h"
#include "app/storage/retention.h"
#include "app/storage/workbook_key.h"
#include "core/allocation_failure.h"
#include "core/json_writer.h"
#include "core/log.h"
#include "core/uuid.h"
#include "excel-parser/stored_envelope.h"
#include "snapshot-store/metadata_database.h"
#include "snapshot-store/object_store.h"
#include "snapshot-store/object_sweep.h"
#include "vcs-graph/history_file.h"

namespace morvek::app {
namespace {

using core::Result;
using core::Status;
namespace log = core::log;

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Records the run's outcome where the storage usage shows it. A poisoned
// Clean-up state lock loses only the record, never the run's result.
void record_clean_up_state(AppStorage& storage, std::optional<std::string> state) {
  auto lock = storage.clean_up_state().lock();
  if (!lock) return;
  **lock = std::move(state);
}

// Marks: every hash a snapshot still in the history refers to, each with the
// first snapshot met that holds it. Deleted tombstones protect nothing. The
// history is first made known to be on disk, so the marks are those of the
// history a restart finds, even after a power loss.
Result<std::map<std::string, ReferenceEntry>> mark_referenced(AppStorage& storage) {
  auto lock = storage.history().lock();
  if (!lock) return lock.take_error();
  return core::failed_allocation_as_error([&]() -> Result<std::map<std::string, ReferenceEntry>> {
    if (Status flushed = flush_history(storage); !flushed) {
      log::warn(kPurgeLogTarget, "Stored data kept until the history is on disk",
                {log::field("error", flushed.error())});
      return core::make_error(history_not_on_disk_error(flushed.error()));
    }
    std::map<std::string, ReferenceEntry> marks;
    for (const auto entry : **lock) {
      for (const auto& [id, node] : entry.graph.nodes) {
        if (node.state == graph::NodeState::Deleted) continue;
        std::string hash = ascii_lower(node.content_hash);
        if (marks.contains(hash)) continue;
        ReferenceEntry reference{hash, entry.key, node.message, node.timestamp};
        marks.emplace(std::move(hash), std::move(reference));
      }
    }
    return marks;
  });
}

// Every marked payload gets a recorded link before the sweep, because the
// sweep keeps a source workbook file only through its payload's recorded
// link.
Status ensure_links(const store::ObjectStore& store,
                    const std::map<std::string, ReferenceEntry>& marks) {
  for (const auto& [hash, entry] : marks) {
    auto link = store::get_object_link(store, hash);
    if (!link) return core::make_error(unreadable_snapshot_error(entry, link.error()));
    if (link->has_value()) continue;
    auto target = resolve_object_target(store, hash);
    if (!target) return core::make_error(unreadable_snapshot_error(entry, target.error()));
    std::optional<std::string_view> target_view;
    if (target->has_value()) target_view = **target;
    MORVEK_TRY(store::set_object_link(store, hash, target_view));
  }
  return core::ok_status();
}

Result<CleanupResult> purge_unlogged_state(AppStorage& storage) {
  auto marks = mark_referenced(storage);
  if (!marks) return marks.take_error();
  MORVEK_TRY(ensure_links(storage.store(), *marks));
  std::set<std::string> roots;
  for (const auto& [hash, entry] : *marks) roots.insert(hash);
  auto report = store::remove_unreferenced_objects(storage.store(), roots);
  if (!report) return report.take_error();
  const std::uint64_t removed = report->objects + report->stray_files;
  if (removed > 0) {
    log::info(
        kPurgeLogTarget, "Unused stored data erased",
        {log::field("objects", report->objects), log::field("stray_files", report->stray_files),
         log::field("freed_bytes", report->freed_bytes),
         log::field("files_left", report->files_left)});
  }
  return CleanupResult{removed, report->freed_bytes, report->files_left};
}

// Where the link of a payload points, for the Shared/Erased answer only:
// every failure here means no target is known.
std::optional<std::string> known_link_target(const store::ObjectStore& store,
                                             std::string_view hash) {
  auto link = store::get_object_link(store, hash);
  if (!link) return std::nullopt;
  if (link->has_value()) return (*link)->target;
  auto target = resolve_object_target(store, hash);
  if (!target) return std::nullopt;
  return *target;
}

// A presence test that fails counts as present: claiming data is erased
// when it may not be would mislead the user.
bool object_present(const store::ObjectStore& store, std::string_view hash) {
  auto exists = store::object_exists(store, hash);
  return !exists || *exists;
}

bool object_still_stored(const store::ObjectStore& store, std::string_view payload,
                         const std::optional<std::string>& target) {
  if (object_present(store, payload)) return true;
  if (!target) return false;
  return object_present(store, *target);
}

// The workbook whose graph holds the node, whatever the node's state.
std::optional<std::string> workbook_holding(const graph::WorkbookGraphs& graphs,
                                            const core::Uuid& id) {
  for (const auto entry : graphs) {
    if (entry.graph.nodes.contains(id)) return entry.key;
  }
  return std::nullopt;
}

// Direct children that are not tombstones: versions built on this one.
bool has_later_versions(const graph::VersionGraph& graph, const core::Uuid& id) {
  for (const auto& [child_id, child] : graph.nodes) {
    if (child.state == graph::NodeState::Deleted) continue;
    for (const core::Uuid& parent : child.parent_ids) {
      if (parent == id) return true;
    }
  }
  return false;
}

// The deletion once the Capture lock is held.
Result<DeleteResult> delete_locked(AppStorage& storage, const core::Uuid& id,
                                   bool later_versions_confirmed) {
  std::string content_hash;
  {
    auto history = storage.history().lock();
    if (!history) return history.take_error();
    Status looked_up = core::failed_allocation_as_error([&]() -> Status {
      const std::optional<std::string> key = workbook_holding(**history, id);
      if (!key) return core::make_error(std::string(kSnapshotNotFoundText));
      const graph::VersionGraph& graph = *(*history)->find(*key);
      if (has_later_versions(graph, id) && !later_versions_confirmed) {
        return core::make_error(std::string(kLaterVersionsText));
      }
      content_hash = graph.nodes.at(id).content_hash;
      return {};
    });
    if (!looked_up) return looked_up.take_error();
  }
  storage.reach(StorageStep::deletion_looked_up);

  // The object store is read without the History lock, so history edits
  // that touch no stored data are not held up meanwhile.
  const std::optional<std::string> target = known_link_target(storage.store(), content_hash);

  {
    auto history = storage.history().lock();
    if (!history) return history.take_error();
    Status removed = core::failed_allocation_as_error([&]() -> Status {
      storage.reach(StorageStep::copy_history);
      graph::WorkbookGraphs copy = **history;
      // The node may have gone while the History lock was released, and a
      // fork or a revert may have built on it meanwhile: the confirmation
      // holds only for what the user was shown.
      const std::optional<std::string> key = workbook_holding(copy, id);
      if (!key) return core::make_error(std::string(kSnapshotNotFoundText));
      graph::VersionGraph& graph = *copy.find_mutable(*key);
      if (has_later_versions(graph, id) && !later_versions_confirmed) {
        return core::make_error(std::string(kLaterVersionsText));
      }
      graph::NodeIdSet removal{id};
      MORVEK_TRY(graph::remove_nodes(graph, removal));
      MORVEK_TRY(save_history(storage, **history, copy));
      return {};
    });
    if (!removed) return removed.take_error();
  }

  const core::UuidText id_text = core::uuid_text(id);
  log::info(kPurgeLogTarget, "Snapshot deleted from history",
            {log::field("snapshot", id_text.view()),
             log::field("later_versions_confirmed", later_versions_confirmed)});

  DeleteResult result;
  Result<CleanupResult> cleanup = purge_unused_objects(storage);
  if (!cleanup) {
    result.stored_data = StoredDataState::Pending;
    result.freed_bytes = 0;
    result.warning = cleanup.error();
  } else if (cleanup->files_left > 0) {
    result.stored_data = StoredDataState::Pending;
    result.freed_bytes = cleanup->freed_bytes;
    result.warning = files_left_warning(cleanup->files_left);
  } else {
    result.freed_bytes = cleanup->freed_bytes;
    result.stored_data = object_still_stored(storage.store(), content_hash, target)
                             ? StoredDataState::Shared
                             : StoredDataState::Erased;
  }
  if (result.warning) {
    log::warn(kPurgeLogTarget, "Stored data not erased yet",
              {log::field("snapshot", id_text.view()), log::field("warning", *result.warning)});
  }
  return result;
}

}  // namespace

std::string unreadable_snapshot_error(const ReferenceEntry& entry, std::string_view reason) {
  std::string out = "Nothing was erased, because the stored data of one snapshot cannot be read: ";
  out += '"';
  out += entry.message;
  out += '"';
  out += " from ";
  out += core::format_user_time(entry.timestamp);
  out += " in ";
  out += workbook_display_from_key(entry.workbook_key).name;
  out += " (";
  out += reason;
  out += "). Delete that snapshot, or capture its workbook again, and the clean-up can run.";
  return out;
}

std::string history_not_on_disk_error(std::string_view reason) {
  std::string out(kHistoryNotOnDiskText);
  out += reason;
  out += ". MORVEK tries again at its next clean-up.";
  return out;
}

bool is_history_not_on_disk_error(std::string_view error) {
  return error.starts_with(kHistoryNotOnDiskText);
}

Result<std::optional<std::string>> resolve_object_target(const store::ObjectStore& store,
                                                         std::string_view hash) {
  auto bytes = store::get_object(store, hash);
  if (!bytes) return bytes.take_error();
  auto envelope = excel::read_recovery_envelope(*bytes);
  if (!envelope) return envelope.take_error().prefixed("not a readable capture: ");
  if (envelope->capture_format >= 2) return core::make_error(std::string(kNewerCaptureReason));
  if (!envelope->recovery_source) return std::optional<std::string>();
  const std::string& target = envelope->recovery_source->content_hash;
  if (!excel::decode_hex_digest(target)) return std::optional<std::string>();
  return std::optional<std::string>(ascii_lower(target));
}

Result<CleanupResult> purge_unused_objects(AppStorage& storage) {
  Result<CleanupResult> outcome = purge_unlogged_state(storage);
  record_clean_up_state(storage,
                        outcome ? std::nullopt : std::optional<std::string>(outcome.error()));
  return outcome;
}

Result<CleanupResult> run_storage_cleanup(AppStorage& storage) {
  auto capture = storage.capture().lock();
  if (!capture) return capture.take_error();
  return core::failed_allocation_as_error([&] { return purge_unused_objects(storage); });
}

std::string_view stored_data_state_name(StoredDataState state) {
  switch (state) {
    case StoredDataState::Erased:
      return "erased";
    case StoredDataState::Shared:
      return "shared";
    case StoredDataState::Pending:
      return "pending";
  }
  return "pending";
}

Result<std::string> serialize_delete_result(const DeleteResult& result) {
  core::json::Writer writer;
  writer.begin_object();
  writer.key("stored_data");
  writer.string(stored_data_state_name(result.stored_data));
  writer.key("freed_bytes");
  writer.unsigned_integer(result.freed_bytes);
  writer.key("warning");
  if (result.warning) {
    writer.string(*result.warning);
  } else {
    writer.null();
  }
  writer.end_object();
  MORVEK_TRY(writer.status());
  return writer.take();
}

std::string files_left_warning(std::uint64_t files_left) {
  return std::to_string(files_left) +
         " stored file(s) could not be removed, most likely because another program has them "
         "open. MORVEK removes them at its next clean-up.";
}

Result<DeleteResult> delete_snapshot(AppStorage& storage, std::string_view snapshot_id,
                                     bool later_versions_confirmed) {
  Result<core::Uuid> id = core::parse_uuid(snapshot_id);
  if (!id) return id.take_error().prefixed("Invalid snapshot ID: ");

  // Held to the end: no capture, retention pass or other clean-up may run
  // between the removal and the clean-up that follows it.
  auto capture = storage.capture().lock();
  if (!capture) return capture.take_error();
  return core::failed_allocation_as_error(
      [&] { return delete_locked(storage, *id, later_versions_confirmed); });
}

void run_maintenance_pass(AppStorage& storage, AppHandle& app, core::UtcTime now) {
  Result<RetentionOutcome> retention = apply_saved_retention_locked(storage, now);
  if (!retention) {
    log::warn(kPurgeLogTarget, "Retention limit was not applied",
              {log::field("error", retention.error())});
  } else {
    if (retention->removed_snapshots != 0) {
      // The page learns of it at its next refresh if the event is lost.
      (void)app.emit(kSnapshotsUpdatedEvent, "null");
    }
    if (retention->warning) {
      log::warn(kPurgeLogTarget, "Data of removed snapshots not erased yet",
                {log::field("warning", *retention->warning)});
    }
  }
  // Runs whatever retention gave: files that were held open, and data left by
  // earlier failures, are dealt with here.
  Result<CleanupResult> cleanup = run_storage_cleanup(storage);
  if (!cleanup) {
    log::warn(kPurgeLogTarget, "Storage clean-up did not run",
              {log::field("error", cleanup.error())});
  }
}

WorkerPassFactory maintenance_pass(const core::Clock* clock) {
  return [clock](StorageHandle storage, AppHandlePtr app) -> WorkerPass {
    return [clock, storage = std::move(storage), app = std::move(app)] {
      const core::Clock& now = clock != nullptr ? *clock : core::SystemClock::instance();
      run_maintenance_pass(*storage, *app, now.now());
    };
  };
}

void maintenance_loop(StorageHandle storage, AppHandlePtr app, MaintenanceEnvironment environment) {
  WorkerSleeper sleep = environment.sleep;
  if (!sleep) {
    sleep = [](std::chrono::seconds span) {
      std::this_thread::sleep_for(span);
      return true;
    };
  }
  run_worker_loop("maintenance", maintenance_pass(environment.clock), storage, app,
                  environment.first_wait, environment.interval, sleep);
}

}  // namespace morvek::app
