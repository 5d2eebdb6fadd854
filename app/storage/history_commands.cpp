/*
 * Implements the history operations the interface runs. Each edit parses its ids before any lock,
 * then hands commit_history a lambda that finds and changes its workbook inside a copy of the
 * history; commit_history saves that copy through save_history and answers what the lambda
 * returned. list_workbooks and get_snapshots only read under the History lock and do their slower
 * work after releasing it. workbook_of_listed_snapshot, set_state and record_of are the lookups
 * those lambdas share.
 */
#include "app/storage/history_commands.h"

#include <algorithm>
#include <new>
#include <optional>
#include <utility>

#include "app/storage/history_save.h"
#include "app/storage/workbook_key.h"
#include "core/allocation_failure.h"
#include "core/panic.h"
#include "core/uuid.h"
#include "vcs-graph/history_file.h"

namespace morvek::app {
namespace {

using core::Result;
using core::Status;

// The commit rule. `change` edits the copy and returns what the operation
// answers; the copy is saved and installed only when both succeed (or when
// the save failed with the copy left in the file, see save_history).
template <class T, class Change>
Result<T> commit_history(AppStorage& storage, Change&& change) {
  auto lock = storage.history().lock();
  if (!lock) return lock.take_error();
  // The lock object lives outside this lambda, so it is released only after the wrapper returns,
  // whatever the lambda ends with.
  return core::failed_allocation_as_error([&]() -> Result<T> {
    storage.reach(StorageStep::copy_history);
    // A value copy: the history behind the lock stays untouched until save_history moves the copy
    // into it.
    graph::WorkbookGraphs copy = **lock;
    Result<T> outcome = change(copy);
    // A failed change returns before any save, so neither graphs.json nor memory sees the partly
    // changed copy.
    if (!outcome) return outcome;
    // A failed save returns its own error and the lambda's answer is dropped; save_history has
    // already put the copy in place if the new content stayed in the file.
    MORVEK_TRY(save_history(storage, **lock, copy));
    return outcome;
  });
}

// The workbook holding the node with this id, unless the node is a Deleted
// tombstone. An id belongs to one workbook at most (validate_graphs).
std::optional<std::string> workbook_of_listed_snapshot(const graph::WorkbookGraphs& graphs,
                                                       const core::Uuid& id) {
  // Returns at the first workbook holding the id, so a Deleted match answers none without looking
  // at later workbooks.
  for (const auto entry : graphs) {
    const auto it = entry.graph.nodes.find(id);
    if (it == entry.graph.nodes.end()) continue;
    if (it->second.state == graph::NodeState::Deleted) return std::nullopt;
    return entry.key;
  }
  return std::nullopt;
}

Status set_state(graph::WorkbookGraphs& graphs, const std::string& key, const core::Uuid& id,
                 bool archived) {
  // The key comes from workbook_of_listed_snapshot on the same copy, so this lookup fails only if
  // that key is missing from it.
  graph::VersionGraph* graph = graphs.find_mutable(key);
  if (graph == nullptr) return core::make_error(std::string(kSnapshotNotFoundText));
  return archived ? graph::archive_node(*graph, id) : graph::unarchive_node(*graph, id);
}

Status archive_one(AppStorage& storage, std::string_view snapshot_id, bool archived) {
  Result<core::Uuid> id = core::parse_uuid(snapshot_id);
  if (!id) return id.take_error().prefixed("Invalid snapshot ID: ");
  // The lambda searches the copy, not the live history, so the state it changes is the one that
  // gets saved.
  return commit_history<void>(storage, [&](graph::WorkbookGraphs& copy) -> Status {
    const std::optional<std::string> key = workbook_of_listed_snapshot(copy, *id);
    if (!key) return core::make_error(std::string(kSnapshotNotFoundText));
    return set_state(copy, *key, *id, archived);
  });
}

// The error text names the id, for example "Node 67e55044-10b1-426f-9247-bb680e5fe0c8 not found".
Result<SnapshotRecord> record_of(const graph::VersionGraph& graph, const core::Uuid& id) {
  const auto it = graph.nodes.find(id);
  if (it == graph.nodes.end()) {
    return core::make_error("Node " + core::to_string(id) + " not found");
  }
  return snapshot_record_from_node(it->second);
}

}  // namespace

std::vector<WorkbookSummary> list_workbooks(AppStorage& storage) {
  // Holds just what is read under the lock; display names are worked out after the lock is
  // released.
  struct Counted {
    std::string key;
    std::uint64_t count;
    core::UtcTime latest;
  };
  std::vector<Counted> counted;
  bool out_of_memory = false;
  {
    auto lock = storage.history().lock();
    if (!lock) core::panic(lock.error());
    const graph::WorkbookGraphs& graphs = **lock;
    // A failed allocation is caught while the lock is held and only noted, so the lock's scope
    // ends normally.
    try {
      counted.reserve(graphs.size());
      for (const auto entry : graphs) {
        std::uint64_t count = 0;
        core::UtcTime latest{};
        for (const auto& [id, node] : entry.graph.nodes) {
          if (node.state == graph::NodeState::Deleted) continue;
          // The first counted node seeds latest; nodes at 10, 30 and 20 give 30, and a Deleted
          // node at 50 is skipped.
          latest = count == 0 ? node.timestamp : std::max(latest, node.timestamp);
          ++count;
        }
        // A workbook holding only Deleted nodes gets no line in the list.
        if (count > 0) counted.push_back(Counted{entry.key, count, latest});
      }
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    }
  }
  // Thrown on only once the History lock is released, which a failed
  // allocation must not poison.
  if (out_of_memory) throw std::bad_alloc();
  // Descending by latest; stable_sort keeps the collected order among equal times.
  std::stable_sort(counted.begin(), counted.end(),
                   [](const Counted& a, const Counted& b) { return a.latest > b.latest; });
  std::vector<WorkbookSummary> summaries;
  summaries.reserve(counted.size());
  for (Counted& c : counted) {
    WorkbookDisplay display = workbook_display_from_key(c.key);
    summaries.push_back(WorkbookSummary{std::move(c.key), std::move(display.name),
                                        std::move(display.path), c.count,
                                        core::to_unix_seconds(c.latest)});
  }
  return summaries;
}

Result<std::vector<SnapshotRecord>> get_snapshots(AppStorage& storage,
                                                  std::string_view workbook_key) {
  std::shared_ptr<const graph::VersionGraph> graph;
  {
    auto lock = storage.history().lock();
    if (!lock) return lock.take_error();
    // Shared, not copied: a graph two histories share is never changed in
    // place, so it stays as it is after the lock is released.
    graph = (*lock)->share(workbook_key);
  }
  std::vector<SnapshotRecord> records;
  // An unknown key is a success with an empty list, not an error.
  if (graph == nullptr) return records;
  records.reserve(graph->nodes.size());
  for (const auto& [id, node] : graph->nodes) {
    if (node.state != graph::NodeState::Deleted) records.push_back(snapshot_record_from_node(node));
  }
  return records;
}

Status archive_snapshot(AppStorage& storage, std::string_view snapshot_id) {
  return archive_one(storage, snapshot_id, true);
}

Status unarchive_snapshot(AppStorage& storage, std::string_view snapshot_id) {
  return archive_one(storage, snapshot_id, false);
}

Status set_snapshots_archived(AppStorage& storage, std::span<const std::string> snapshot_ids,
                              bool archived) {
  std::vector<core::Uuid> ids;
  ids.reserve(snapshot_ids.size());
  // Every id is parsed before the lock is taken, so one bad id fails the call with nothing looked
  // up or changed.
  for (const std::string& text : snapshot_ids) {
    Result<core::Uuid> id = core::parse_uuid(text);
    if (!id) return id.take_error().prefixed("Invalid snapshot ID " + text + ": ");
    ids.push_back(*id);
  }
  return commit_history<void>(storage, [&](graph::WorkbookGraphs& copy) -> Status {
    // Each id is looked up in the copy as earlier ids have already changed it; an id listed twice
    // is found and set a second time.
    for (const core::Uuid& id : ids) {
      const std::optional<std::string> key = workbook_of_listed_snapshot(copy, id);
      // Returning an error drops the copy with every earlier change in it, which makes the list
      // all or nothing.
      if (!key) {
        return core::make_error("Snapshot " + core::to_string(id) +
                                " not found. No snapshots were changed.");
      }
      MORVEK_TRY(set_state(copy, *key, id, archived));
    }
    return {};
  });
}

Result<SnapshotRecord> revert_to_snapshot(AppStorage& storage, std::string_view workbook_key,
                                          std::string_view snapshot_id) {
  Result<core::Uuid> target = core::parse_uuid(snapshot_id);
  if (!target) return target.take_error().prefixed("Invalid snapshot ID: ");
  return commit_history<SnapshotRecord>(
      storage, [&](graph::WorkbookGraphs& copy) -> Result<SnapshotRecord> {
        graph::VersionGraph* graph = copy.find_mutable(workbook_key);
        if (graph == nullptr) return core::make_error(std::string(kWorkbookNotFoundText));
        // storage.clock() is handed to revert_branch along with the target.
        Result<core::Uuid> head = graph::revert_branch(*graph, graph::kMainBranch, *target,
                                                       std::nullopt, storage.clock());
        if (!head) return head.take_error();
        // The record is built from the copy, which is the history that gets saved.
        return record_of(*graph, *head);
      });
}

Result<SnapshotRecord> fork_snapshot(AppStorage& storage, std::string_view workbook_key,
                                     std::string_view snapshot_id) {
  Result<core::Uuid> source = core::parse_uuid(snapshot_id);
  if (!source) return source.take_error().prefixed("Invalid snapshot ID: ");
  return commit_history<SnapshotRecord>(
      storage, [&](graph::WorkbookGraphs& copy) -> Result<SnapshotRecord> {
        // The read-only lookup does the checks; the mutable one follows only once they pass.
        const graph::VersionGraph* found = copy.find(workbook_key);
        if (found == nullptr) return core::make_error(std::string(kWorkbookNotFoundText));
        const auto it = found->nodes.find(*source);
        if (it == found->nodes.end()) {
          return core::make_error("Snapshot " + std::string(snapshot_id) + " not found");
        }
        if (it->second.state == graph::NodeState::Deleted) {
          return core::make_error(std::string(kDeletedSnapshotText));
        }
        // Copied out before add_node changes the graph, so nothing refers into the node map while
        // it changes.
        std::string content_hash = it->second.content_hash;
        // A parsed id is ASCII, so its first 8 bytes are its first 8 characters.
        std::string message = "Fork from " + std::string(snapshot_id.substr(0, 8));
        graph::VersionGraph* graph = copy.find_mutable(workbook_key);
        // The source is the only parent, and the new node's time comes from storage.clock().
        const core::Uuid id = graph::add_node(*graph, std::move(content_hash), std::move(message),
                                              {*source}, storage.clock());
        return record_of(*graph, id);
      });
}

}  // namespace morvek::app
