#include "app/storage/retention.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>
#include <vector>

#include "app/storage/history_save.h"
#include "app/storage/purge.h"
#include "app/storage/settings_commands.h"
#include "core/allocation_failure.h"
#include "core/json_writer.h"
#include "core/log.h"
#include "vcs-graph/history_file.h"

namespace morvek::app {
namespace {

using core::Result;
using core::Status;
namespace log = core::log;

// Newer first: the later timestamp, then the larger id as unsigned bytes,
// first byte most significant, so equal times still give one order.
bool newer_than(const graph::SnapshotNode& a, const graph::SnapshotNode& b) {
  if (a.timestamp != b.timestamp) return a.timestamp > b.timestamp;
  return a.id.bytes > b.id.bytes;
}

// now minus `days` days, or none when that instant cannot be represented.
std::optional<core::UtcTime> cutoff_for(core::UtcTime now, std::uint32_t days) {
  using Rep = core::UtcTime::duration::rep;
  constexpr Rep kNanosPerDay = Rep{86'400} * 1'000'000'000;
  const Rep span = static_cast<Rep>(days) * kNanosPerDay;
  const Rep at = now.time_since_epoch().count();
  if (at < std::numeric_limits<Rep>::min() + span) return std::nullopt;
  return core::UtcTime(core::UtcTime::duration(at - span));
}

}  // namespace

graph::NodeIdSet select_retention_removals(const Retention& retention,
                                           const graph::VersionGraph& graph, core::UtcTime now) {
  const graph::SnapshotNode* newest = nullptr;
  std::vector<const graph::SnapshotNode*> candidates;
  for (const auto& [id, node] : graph.nodes) {
    if (node.state == graph::NodeState::Deleted) continue;
    if (newest == nullptr || newer_than(node, *newest)) newest = &node;
    if (node.state == graph::NodeState::Active) candidates.push_back(&node);
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const graph::SnapshotNode* a, const graph::SnapshotNode* b) {
              return newer_than(*a, *b);
            });

  std::vector<const graph::SnapshotNode*> removals;
  switch (retention.keep) {
    case Retention::Keep::All:
      break;
    case Retention::Keep::Days: {
      const std::optional<core::UtcTime> cutoff = cutoff_for(now, retention.count);
      if (!cutoff) break;
      for (const graph::SnapshotNode* node : candidates) {
        if (node->timestamp < *cutoff) removals.push_back(node);
      }
      break;
    }
    case Retention::Keep::Versions:
      if (candidates.size() > retention.count) {
        removals.assign(candidates.begin() + retention.count, candidates.end());
      }
      break;
  }

  graph::NodeIdSet out;
  for (const graph::SnapshotNode* node : removals) out.insert(node->id);
  // The newest snapshot, the newest Active one and every branch head always
  // stay, whatever the limit says.
  if (newest != nullptr) out.erase(newest->id);
  if (!candidates.empty()) out.erase(candidates.front()->id);
  for (const auto& [name, head] : graph.branches) out.erase(head.node_id);
  return out;
}

Result<std::string> serialize_retention_preview(const RetentionPreview& preview) {
  core::json::Writer writer;
  writer.begin_object();
  writer.key("snapshots");
  writer.unsigned_integer(preview.snapshots);
  writer.key("workbooks");
  writer.unsigned_integer(preview.workbooks);
  writer.end_object();
  MORVEK_TRY(writer.status());
  return writer.take();
}

Result<std::string> serialize_retention_result(const RetentionResult& result) {
  Result<std::string> settings = serialize_settings_result(result.settings);
  if (!settings) return settings.take_error();
  // The settings are already JSON; the rest is written by the writer so its
  // numbers and escaping stay the system's own.
  core::json::Writer tail;
  tail.begin_object();
  tail.key("removed_snapshots");
  tail.unsigned_integer(result.removed_snapshots);
  tail.key("removed_from_workbooks");
  tail.unsigned_integer(result.removed_from_workbooks);
  tail.key("freed_bytes");
  tail.unsigned_integer(result.freed_bytes);
  tail.key("warning");
  if (result.warning) {
    tail.string(*result.warning);
  } else {
    tail.null();
  }
  tail.end_object();
  MORVEK_TRY(tail.status());
  const std::string rest = tail.take();
  return "{\"settings\":" + *settings + "," + rest.substr(1);
}

namespace {

// What a limit removes from every workbook of a history.
struct RetentionSelection {
  std::vector<std::pair<std::string, graph::NodeIdSet>> workbooks;  // only those that lose some
  std::uint64_t snapshots = 0;
};

RetentionSelection select_everywhere(const Retention& limit, const graph::WorkbookGraphs& graphs,
                                     core::UtcTime now) {
  RetentionSelection selection;
  for (const auto entry : graphs) {
    graph::NodeIdSet ids = select_retention_removals(limit, entry.graph, now);
    if (ids.empty()) continue;
    selection.snapshots += ids.size();
    selection.workbooks.emplace_back(entry.key, std::move(ids));
  }
  return selection;
}

core::Error count_changed_error(std::uint64_t snapshots, std::uint64_t confirmed) {
  return core::make_error("This limit would now remove " + std::to_string(snapshots) +
                          " snapshots, more than the " + std::to_string(confirmed) +
                          " shown when you confirmed. Nothing was changed. Save again to see "
                          "the current number.");
}

// What remove_selected did.
struct Removal {
  RetentionOutcome outcome;
  // The write failed after its move and could not be undone, with this text:
  // the snapshots are gone from the history, in memory as in the file, so
  // they are counted and the page is told; but the file was not made to
  // last, so their data waits until the clean-up finds the history on disk.
  std::optional<std::string> stayed_write_error;
};

// Removes the selection by the commit rule, the caller holding the History
// lock on `history`: a copy is changed and saved, then put in place.
Result<Removal> remove_selected(AppStorage& storage, graph::WorkbookGraphs& history,
                                const RetentionSelection& selection) {
  storage.reach(StorageStep::copy_history);
  graph::WorkbookGraphs copy = history;
  RetentionOutcome outcome;
  for (const auto& [key, ids] : selection.workbooks) {
    MORVEK_TRY(graph::remove_nodes(*copy.find_mutable(key), ids));
    outcome.removed_snapshots += ids.size();
    ++outcome.removed_from_workbooks;
  }
  platform::StorageWriteStatus saved = save_history(storage, history, copy);
  if (saved) return Removal{std::move(outcome), std::nullopt};
  if (!saved.new_content_stayed()) return saved.take_error();
  return Removal{std::move(outcome), saved.error()};
}

// After remove_selected: the log entry and the clean-up of the stored data
// the removed snapshots leave unused. The clean-up erases nothing while the
// history is not known to be on disk; after a removal whose write stayed,
// the warning then says why in the write's own words.
RetentionOutcome finish_removal(AppStorage& storage, Removal removal, const Retention& limit) {
  RetentionOutcome outcome = std::move(removal.outcome);
  if (outcome.removed_snapshots == 0) return outcome;
  const std::string retention_text = retention_log_text(limit);
  log::info(kRetentionLogTarget, "Snapshots past the limit removed",
            {log::field("snapshots", outcome.removed_snapshots),
             log::field("workbooks", outcome.removed_from_workbooks),
             log::field("retention", retention_text)});

  Result<CleanupResult> cleanup = purge_unused_objects(storage);
  if (!cleanup) {
    outcome.warning = removal.stayed_write_error && is_history_not_on_disk_error(cleanup.error())
                          ? removed_data_kept_warning(*removal.stayed_write_error)
                          : cleanup.error();
  } else {
    outcome.freed_bytes = cleanup->freed_bytes;
    if (cleanup->files_left > 0) outcome.warning = files_left_warning(cleanup->files_left);
  }
  return outcome;
}

Result<RetentionResult> set_retention_locked(AppStorage& storage, const Retention& retention,
                                             std::uint64_t confirmed, core::UtcTime now) {
  Result<RetentionPreview> preview = preview_retention(storage, retention, now);
  if (!preview) return preview.take_error();
  if (preview->snapshots > confirmed) return count_changed_error(preview->snapshots, confirmed);
  storage.reach(StorageStep::retention_confirmed);

  // The count is compared again, the limit saved and the snapshots removed
  // in one History section: an unarchive, a revert or a fork that landed
  // after the check above would otherwise add removals nobody confirmed.
  RetentionResult result;
  bool limit_saved = false;
  Result<Removal> removed = Removal{};
  {
    auto settings_lock = storage.settings().lock();
    if (!settings_lock) return settings_lock.take_error();
    Result<Removal> section = core::failed_allocation_as_error([&]() -> Result<Removal> {
      Result<LoadedSettings> loaded = load_settings_and_file(storage.path());
      if (!loaded) return loaded.take_error();
      result.settings = std::move(loaded->settings);
      result.settings.retention = retention;
      auto history = storage.history().lock();
      if (!history) return history.take_error();
      return core::failed_allocation_as_error([&]() -> Result<Removal> {
        const RetentionSelection selection = select_everywhere(retention, **history, now);
        if (selection.snapshots > confirmed) {
          return count_changed_error(selection.snapshots, confirmed);
        }
        MORVEK_TRY(save_settings(storage.path(), result.settings,
                                 platform::previous_content(std::move(loaded->file)),
                                 storage.file_hooks()));
        limit_saved = true;
        const std::string retention_text = retention_log_text(retention);
        log::info(kRetentionLogTarget, "Retention setting saved",
                  {log::field("retention", retention_text)});
        if (selection.workbooks.empty()) return Removal{};
        return remove_selected(storage, **history, selection);
      });
    });
    // Once the limit is saved, a failure only delays its application.
    if (!section && !limit_saved) return section.take_error();
    removed = std::move(section);
  }

  const RetentionOutcome outcome =
      removed ? finish_removal(storage, std::move(removed).value(), retention)
              : retention_not_applied_warning(removed.error());
  result.removed_snapshots = outcome.removed_snapshots;
  result.removed_from_workbooks = outcome.removed_from_workbooks;
  result.freed_bytes = outcome.freed_bytes;
  result.warning = std::move(outcome.warning);
  return result;
}

}  // namespace

Result<RetentionPreview> preview_retention(AppStorage& storage, const Retention& retention,
                                           core::UtcTime now) {
  MORVEK_TRY(validate_retention(retention));
  auto history = storage.history().lock();
  if (!history) return history.take_error();
  return core::failed_allocation_as_error([&]() -> Result<RetentionPreview> {
    RetentionPreview preview;
    for (const auto entry : **history) {
      const std::size_t count = select_retention_removals(retention, entry.graph, now).size();
      preview.snapshots += count;
      if (count > 0) ++preview.workbooks;
    }
    return preview;
  });
}

RetentionOutcome retention_not_applied_warning(std::string_view error) {
  log::warn(kRetentionLogTarget, "Saved retention limit not applied yet",
            {log::field("error", error)});
  RetentionOutcome outcome;
  outcome.warning = "The limit is saved, but it could not be applied now: " + std::string(error) +
                    " MORVEK applies it at its next clean-up.";
  return outcome;
}

std::string removed_data_kept_warning(std::string_view write_error) {
  return "The limit is saved and the snapshots past it are removed, but their stored data is "
         "kept until the history is known to be on disk: " +
         std::string(write_error) + ". MORVEK erases it at a later clean-up.";
}

Result<RetentionResult> set_retention(AppStorage& storage, const Retention& retention,
                                      std::uint64_t confirmed, core::UtcTime now) {
  MORVEK_TRY(validate_retention(retention));
  // Held to the end, so no capture changes the count between the check
  // against the confirmed number and the removal.
  auto capture = storage.capture().lock();
  if (!capture) return capture.take_error();
  return core::failed_allocation_as_error(
      [&] { return set_retention_locked(storage, retention, confirmed, now); });
}

Result<RetentionOutcome> apply_saved_retention(AppStorage& storage, core::UtcTime now) {
  Result<Settings> settings = get_settings(storage);
  if (!settings) return settings.take_error();
  const Retention limit = settings->retention;
  if (Status valid = validate_retention(limit); !valid) {
    return core::make_error("The saved limit is not valid and was not applied. " + valid.error());
  }
  if (limit.keep == Retention::Keep::All) return RetentionOutcome{};

  Result<Removal> removed = Removal{};
  {
    auto history = storage.history().lock();
    if (!history) return history.take_error();
    removed = core::failed_allocation_as_error([&]() -> Result<Removal> {
      const RetentionSelection selection = select_everywhere(limit, **history, now);
      if (selection.workbooks.empty()) return Removal{};
      return remove_selected(storage, **history, selection);
    });
  }
  if (!removed) return removed.take_error();
  return finish_removal(storage, std::move(removed).value(), limit);
}

Result<RetentionOutcome> apply_saved_retention_locked(AppStorage& storage, core::UtcTime now) {
  auto capture = storage.capture().lock();
  if (!capture) return capture.take_error();
  return core::failed_allocation_as_error([&] { return apply_saved_retention(storage, now); });
}

}  // namespace morvek::app
