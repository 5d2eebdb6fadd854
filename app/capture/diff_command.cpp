#include "app/capture/diff_command.h"

#include <optional>
#include <string>
#include <utility>

#include "app/capture/background_work.h"
#include "app/storage/history_commands.h"
#include "core/allocation_failure.h"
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

namespace {

// One side of a comparison: its stored payload and, once read, what it holds.
struct ComparedSide {
  core::Result<std::string> payload;
  std::optional<excel::LoadedPayload> loaded;
};

ComparedSide read_compared_side(AppStorage& storage, const std::string& hash) {
  ComparedSide side{store::get_object(storage.store(), hash), std::nullopt};
  if (side.payload) side.loaded = excel::load_compared_payload(*side.payload);
  return side;
}

}  // namespace

core::Result<excel::DiffReport> get_diff(AppStorage& storage, std::string_view snapshot_a_id,
                                         std::string_view snapshot_b_id, uint64_t* read_bytes) {
  auto a_id = core::parse_uuid(snapshot_a_id);
  if (!a_id) return core::Error{"Invalid snapshot A ID: " + a_id.error()};
  auto b_id = core::parse_uuid(snapshot_b_id);
  if (!b_id) return core::Error{"Invalid snapshot B ID: " + b_id.error()};

  std::string a_hash;
  std::string b_hash;
  {
    auto history = storage.history().lock();
    if (!history) return history.take_error();
    // The copies allocate; a failure must not poison the History lock.
    core::Status found = core::failed_allocation_as_error([&]() -> core::Status {
      auto a = find_snapshot_content(**history, *a_id, "Snapshot A not found");
      if (!a) return a.take_error();
      auto b = find_snapshot_content(**history, *b_id, "Snapshot B not found");
      if (!b) return b.take_error();
      a_hash = std::move(*a);
      b_hash = std::move(*b);
      return {};
    });
    if (!found) return found.take_error();
  }

  // B is read on a thread of its own while A is read here: the two take
  // about as long, and where a core is free the comparison begins in about
  // half the time. Its errors still come after A's.
  BackgroundWork b([&storage, &b_hash] { return read_compared_side(storage, b_hash); },
                   "diff-side");
  const ComparedSide a = read_compared_side(storage, a_hash);
  const ComparedSide b_side = b.take();
  if (read_bytes != nullptr) {
    *read_bytes =
        (a.payload ? a.payload->size() : 0) + (b_side.payload ? b_side.payload->size() : 0);
  }
  if (!a.payload) return core::Error{a.payload.error()};
  if (!b_side.payload) return core::Error{b_side.payload.error()};
  return excel::diff_loaded_payloads(*a.loaded, *b_side.loaded);
}

}  // namespace morvek::app
