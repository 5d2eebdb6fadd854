#pragma once

// The read and edit operations the user interface runs on the history: the
// workbook list, the snapshots of one workbook, archive and unarchive (one
// snapshot or many), revert and fork. Deletion lives with the clean-up of
// stored data.
//
// Every change follows one commit rule: under the History lock, copy the
// history (cheap: graphs are shared until one is changed), change the copy,
// save it with save_graphs (which validates it whole first), and only after a
// successful save put the copy in place. A failure anywhere leaves memory and
// graphs.json as they were, except a write that failed and could not be
// undone: graphs.json then holds the copy, and so does memory (save_history).
// Since the lock is held from the copy to the swap, no reader ever sees a
// history that is not on disk.
//
// None of these takes any lock but the History lock, and none touches the
// object store. A poisoned History lock fails them with "History lock
// poisoned", except list_workbooks (below).
//
// A Deleted node is a tombstone that earlier versions left in graphs.json:
// lists skip it, and no operation here brings one back.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/storage/app_storage.h"
#include "app/storage/history_records.h"
#include "core/result.h"

namespace morvek::app {

inline constexpr std::string_view kSnapshotNotFoundText = "Snapshot not found";
inline constexpr std::string_view kWorkbookNotFoundText = "Workbook not found";
inline constexpr std::string_view kDeletedSnapshotText =
    "This snapshot was deleted. It cannot be compared, and no version can be created from it.";

// Every workbook with at least one version that is not Deleted, newest
// latest_timestamp first; equal times keep the history map's (unspecified)
// order. A poisoned History lock is a panic here, not a value: the command
// layer answers it as a failed background operation.
std::vector<WorkbookSummary> list_workbooks(AppStorage& storage);

// The versions of the workbook under exactly this key that are not Deleted,
// in no defined order (the interface sorts). A key the history does not hold
// gives an empty list. The lock is held only to share the one graph.
core::Result<std::vector<SnapshotRecord>> get_snapshots(AppStorage& storage,
                                                        std::string_view workbook_key);

// Sets the snapshot Archived (exempt from retention) or Active again,
// whichever workbook holds it, and saves also when it already was. Failures:
// "Invalid snapshot ID: " + the UUID reader's text (before any lock),
// "Snapshot not found" (a Deleted tombstone counts as not found: reviving one
// would list a version whose stored data the clean-up may have erased, and
// would hold back every later clean-up), the save's text.
core::Status archive_snapshot(AppStorage& storage, std::string_view snapshot_id);
core::Status unarchive_snapshot(AppStorage& storage, std::string_view snapshot_id);

// The same for a list, all or nothing, with one save (an empty list still
// rewrites graphs.json). Failures: "Invalid snapshot ID " + the id as passed
// + ": " + the reader's text (the first invalid one, before any lock);
// "Snapshot " + the id in lower-case hyphenated form + " not found. No
// snapshots were changed." (the first missing or Deleted one); the save's
// text.
core::Status set_snapshots_archived(AppStorage& storage, std::span<const std::string> snapshot_ids,
                                    bool archived);

// Moves branch "main" of the workbook to a new version with the target's
// content, after archiving the versions after the point where the old head's
// line meets the target's; returns the new head. Reverting to the head
// itself changes nothing and returns the head. Failures: "Invalid snapshot
// ID: " + the reader's text, "Workbook not found", the graph's own texts (no
// branch "main", a target outside this workbook, a Deleted target or head),
// the save's text.
core::Result<SnapshotRecord> revert_to_snapshot(AppStorage& storage, std::string_view workbook_key,
                                                std::string_view snapshot_id);

// Adds a version beside the branch with the snapshot's content, the
// snapshot as its parent and the message "Fork from " + the first 8
// characters of the id as passed; no branch moves. Failures: "Invalid
// snapshot ID: " + the reader's text, "Workbook not found", "Snapshot " + the
// id as passed + " not found", kDeletedSnapshotText, the save's text.
core::Result<SnapshotRecord> fork_snapshot(AppStorage& storage, std::string_view workbook_key,
                                           std::string_view snapshot_id);

}  // namespace morvek::app
