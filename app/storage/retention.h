#pragma once

// Applying the retention limit: choosing which snapshots of a graph the limit
// removes, previewing that count, saving a new limit (confirmed by the count
// the user saw) and applying the saved one. Only Active snapshots are ever
// removed: Archived ones are the user's way of keeping a version out of the
// limit's reach, and each graph's newest snapshot and every branch head stay.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/storage/app_storage.h"
#include "app/storage/retention_setting.h"
#include "app/storage/settings.h"
#include "core/result.h"
#include "core/time.h"
#include "vcs-graph/version_graph.h"

namespace morvek::app {

inline constexpr std::string_view kRetentionLogTarget = "gridkeep_lib::retention";

struct RetentionPreview {
  std::uint64_t snapshots = 0;  // removed now, all workbooks together
  std::uint64_t workbooks = 0;  // workbooks that lose at least one
  friend bool operator==(const RetentionPreview&, const RetentionPreview&) = default;
};

struct RetentionOutcome {
  std::optional<std::string> warning;
  std::uint64_t removed_snapshots = 0;
  std::uint64_t removed_from_workbooks = 0;
  std::uint64_t freed_bytes = 0;
  friend bool operator==(const RetentionOutcome&, const RetentionOutcome&) = default;
};

struct RetentionResult {
  Settings settings;  // as saved
  std::uint64_t removed_snapshots = 0;
  std::uint64_t removed_from_workbooks = 0;
  std::uint64_t freed_bytes = 0;
  std::optional<std::string> warning;
};

// {"snapshots":N,"workbooks":N}
core::Result<std::string> serialize_retention_preview(const RetentionPreview& preview);
// {"settings":{...},"removed_snapshots":N,"removed_from_workbooks":N,
//  "freed_bytes":N,"warning":null}
core::Result<std::string> serialize_retention_result(const RetentionResult& result);

// The nodes of one graph that the limit removes at `now`. Changes nothing.
graph::NodeIdSet select_retention_removals(const Retention& retention,
                                           const graph::VersionGraph& graph, core::UtcTime now);

// How many snapshots the limit would remove now, and from how many
// workbooks. Takes only the History lock; changes nothing.
core::Result<RetentionPreview> preview_retention(AppStorage& storage, const Retention& retention,
                                                 core::UtcTime now);

// Saves the limit and applies it at once, unless it would now remove more
// snapshots than the `confirmed` count the user was shown. A failure to apply
// after the save is reported in the warning (retention_not_applied_warning);
// the save stays. When the removal's write of graphs.json failed after its
// move and could not be undone, the removal stands in the file and in memory
// (save_history): it is counted, so the page is told, and the clean-up runs
// as after any removal, erasing the data only if it can make that history
// known to be on disk first (purge_unused_objects). When it cannot, nothing
// is erased and the warning is removed_data_kept_warning with the write's
// text; the data is erased by a later clean-up whose flush succeeds.
core::Result<RetentionResult> set_retention(AppStorage& storage, const Retention& retention,
                                            std::uint64_t confirmed, core::UtcTime now);

// Applies the limit saved in settings.json, then cleans up what the removed
// snapshots leave unused. The caller holds the Capture lock. A write of
// graphs.json that failed and could not be undone is counted and warned of
// as in set_retention.
core::Result<RetentionOutcome> apply_saved_retention(AppStorage& storage, core::UtcTime now);

// apply_saved_retention under the Capture lock.
core::Result<RetentionOutcome> apply_saved_retention_locked(AppStorage& storage, core::UtcTime now);

// The outcome of a saved limit that could not be applied now: logged, all
// counts 0, and a warning that says the next clean-up applies it.
RetentionOutcome retention_not_applied_warning(std::string_view error);

// The warning of a removal that stands although its write of graphs.json
// failed (`write_error`, ending with why the previous content could not be
// put back), and whose data the clean-up therefore kept: "The limit is saved
// and the snapshots past it are removed, but their stored data is kept until
// the history is known to be on disk: " + write_error + " MORVEK erases it at
// a later clean-up."
std::string removed_data_kept_warning(std::string_view write_error);

}  // namespace morvek::app
