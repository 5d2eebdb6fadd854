#pragma once

// Where stored data is destroyed: the deletion of one snapshot from the
// history, the clean-up that erases the stored objects no remaining snapshot
// refers to, and the maintenance thread that applies the retention limit and
// cleans up once a day.
//
// Lock order, never reversed: the Capture lock first (held by every caller of
// the clean-up, so no capture adds objects between the mark and the sweep),
// the History lock inside it, and the object store's own locks innermost,
// taken by each store call on its own. The Clean-up state lock is taken last
// and alone.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/storage/app_handle.h"
#include "app/storage/app_storage.h"
#include "app/storage/worker_loop.h"
#include "core/result.h"
#include "core/time.h"

namespace morvek::app {

inline constexpr std::string_view kPurgeLogTarget = "gridkeep_lib::purge";
inline constexpr std::string_view kLaterVersionsText =
    "This snapshot now has later versions, so it was not deleted. Choose Delete again to see what "
    "deleting it changes.";
inline constexpr std::string_view kNewerCaptureReason = "captured by a newer version of MORVEK";

// The outcome of one clean-up that ran to its end.
struct CleanupResult {
  // Objects whose rows were removed plus files removed that had no row.
  std::uint64_t removed = 0;
  std::uint64_t freed_bytes = 0;
  // Files that could not be removed; the next clean-up tries them again.
  std::uint64_t files_left = 0;
  friend bool operator==(const CleanupResult&, const CleanupResult&) = default;
};

// The snapshot a refusal names: the first node met with an unreadable hash.
struct ReferenceEntry {
  std::string hash;  // ASCII lower case
  std::string workbook_key;
  std::string message;
  core::UtcTime timestamp;
};

// The text that refuses a clean-up because one snapshot's stored data
// cannot be read; it names the snapshot so the user can delete it or capture
// its workbook again.
std::string unreadable_snapshot_error(const ReferenceEntry& entry, std::string_view reason);

// The object a stored payload links to (its source workbook file), read from
// the payload itself: none when it keeps no source or names no valid hash.
// Failures: get_object's text unchanged, "not a readable capture: " + the
// reader's text, kNewerCaptureReason.
core::Result<std::optional<std::string>> resolve_object_target(const store::ObjectStore& store,
                                                               std::string_view hash);

// The refusal of a clean-up that could not make the history it marks from
// known to be on disk: kHistoryNotOnDiskText + the flush's text + ". MORVEK
// tries again at its next clean-up."
inline constexpr std::string_view kHistoryNotOnDiskText =
    "Nothing was erased, because the history could not be flushed to disk: ";
std::string history_not_on_disk_error(std::string_view reason);
// Whether a clean-up's failure is that refusal.
bool is_history_not_on_disk_error(std::string_view error);

// Erases every stored object that no snapshot in the history refers to,
// directly or through its payload's link. The caller holds the Capture lock.
// Every path that erases stored data comes here (deletion, retention, the
// maintenance pass, and so the pass after each start), and here data is
// erased only while the history that no longer names it is known to be on
// disk: before it marks, the run flushes graphs.json and the data folder
// (flush_history, under the History lock, so no change comes between). A
// change whose write failed after its move and stayed (save_history) may
// otherwise be undone by a power loss that brings back an earlier history,
// naming the data. When that flush fails nothing is erased, the event is
// logged (WARN "Stored data kept until the history is on disk", with the
// error) and the run fails with history_not_on_disk_error; a later run
// erases the data once its flush succeeds. If one payload cannot be read
// nothing is erased either: the sweep keeps a source file only through a
// recorded link, so an unknown link could lose it. Every run records its
// outcome in the Clean-up state: none on success, the error text on failure.
core::Result<CleanupResult> purge_unused_objects(AppStorage& storage);

// purge_unused_objects under the Capture lock. A poisoned Capture lock fails
// with its text and leaves the Clean-up state as it was.
core::Result<CleanupResult> run_storage_cleanup(AppStorage& storage);

// What happened to a deleted snapshot's stored data.
enum class StoredDataState : std::uint8_t { Erased, Shared, Pending };
std::string_view stored_data_state_name(StoredDataState state);

struct DeleteResult {
  StoredDataState stored_data = StoredDataState::Erased;
  std::uint64_t freed_bytes = 0;
  // Set exactly when stored_data is Pending.
  std::optional<std::string> warning;
  friend bool operator==(const DeleteResult&, const DeleteResult&) = default;
};

// {"stored_data":"erased","freed_bytes":0,"warning":null}: compact, every key
// always present, in this order.
core::Result<std::string> serialize_delete_result(const DeleteResult& result);

// The warning of a clean-up that succeeded but could not remove `files_left`
// files.
std::string files_left_warning(std::uint64_t files_left);

// Removes one snapshot (whatever its state) from its workbook's graph for
// good, its children re-linked to its parents, then cleans up. A snapshot
// that live versions are built on is removed only when
// `later_versions_confirmed`. Failures before the node is saved gone leave
// everything as it was: "Invalid snapshot ID: " + the reader's text, the
// lock texts, "Snapshot not found", kLaterVersionsText, the graph's or the
// save's text (but a save whose undoing failed leaves the node gone from
// graphs.json and so from memory, see save_history; nothing is erased then,
// and a later clean-up erases its data once the history is known to be on
// disk). A failed clean-up afterwards is not a failure: the result is
// Pending with its reason.
core::Result<DeleteResult> delete_snapshot(AppStorage& storage, std::string_view snapshot_id,
                                           bool later_versions_confirmed);

// What the maintenance worker takes from its surroundings; tests replace the
// clock and the sleeper so no pass waits for real time.
struct MaintenanceEnvironment {
  // "Now" of each pass. Null means the system clock; a given clock must
  // outlive the loop.
  const core::Clock* clock = nullptr;
  // Empty means sleeping the calling thread.
  WorkerSleeper sleep;
  std::chrono::seconds first_wait{30};
  // Counted from the end of a pass, so passes drift later by their length.
  std::chrono::seconds interval{86400};
};

// One pass: apply the saved retention limit, then clean up whatever it gave.
// Problems go to the log only; the page hears only that the history changed.
void run_maintenance_pass(AppStorage& storage, AppHandle& app, core::UtcTime now);

// The maintenance worker's pass for the background workers, which run it
// after the first wait and then once per interval.
WorkerPassFactory maintenance_pass(const core::Clock* clock = nullptr);

// The maintenance worker on the calling thread: the first wait, a pass, then
// a pass after every interval, for the life of the process. A pass that
// panics is logged and the loop goes on. Returns only when a test's sleeper
// ends it.
void maintenance_loop(StorageHandle storage, AppHandlePtr app,
                      MaintenanceEnvironment environment = {});

}  // namespace morvek::app
