#include "app/capture/diff_command.h"

#include <string>
#include <utility>

#include "app/storage/history_commands.h"
#include "core/uuid.h"
#include "snapshot-store/object_store.h"

namespace morvek::app {

core::Result<std::string> find_snapshot_content(const graph::WorkbookGraphs& graphs,
                                                const core::Uuid& id, std::string_view not_found) {
  for (const auto entry : graphs) {
    auto it = entry.graph.nodes.find(id);
    if (it == entry.graph.nodes.end()) continue;
    if (it->second.state == graph::NodeState::Deleted) {
      return core::Error{std::string(kDeletedSnapshotText)};
    }
    return it->second.content_hash;
  }
  return core::Error{std::string(not_found)};
}

core::Result<excel::DiffReport> get_diff(AppStorage& storage, std::string_view snapshot_a_id,
                                         std::string_view snapshot_b_id) {
  auto a_id = core::parse_uuid(snapshot_a_id);
  if (!a_id) return core::Error{"Invalid snapshot A ID: " + a_id.error()};
  auto b_id = core::parse_uuid(snapshot_b_id);
  if (!b_id) return core::Error{"Invalid snapshot B ID: " + b_id.error()};

  std::string a_hash;
  std::string b_hash;
  {
    auto history = storage.history().lock();
    if (!history) return history.take_error();
    auto a = find_snapshot_content(**history, *a_id, "Snapshot A not found");
    if (!a) return a.take_error();
    auto b = find_snapshot_content(**history, *b_id, "Snapshot B not found");
    if (!b) return b.take_error();
    a_hash = std::move(*a);
    b_hash = std::move(*b);
  }

  auto payload_a = store::get_object(storage.store(), a_hash);
  if (!payload_a) return payload_a.take_error();
  auto payload_b = store::get_object(storage.store(), b_hash);
  if (!payload_b) return payload_b.take_error();
  return excel::load_snapshot_pair_and_diff(*payload_a, *payload_b);
}

}  // namespace morvek::app
