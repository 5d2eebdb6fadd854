#include "app/capture/diff_command.h"

#include <new>
#include <optional>
#include <string>
#include <utility>

#include "app/storage/history_commands.h"
#include "core/allocation_failure.h"
#include "core/guarded_thread.h"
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

// One side of a comparison: its stored payload and, once read, what it holds
// (which may point into the payload).
struct ComparedSide {
  core::Result<std::string> payload;
  std::optional<excel::LoadedPayload> loaded;
};

ComparedSide read_compared_side(AppStorage& storage, const std::string& hash) {
  ComparedSide side{store::get_object(storage.store(), hash), std::nullopt};
  if (side.payload) side.loaded = excel::load_compared_payload(*side.payload);
  return side;
}

// Reads one side on a thread of its own from construction on. Without a
// thread to be had, or when the thread's work threw, finish() reads it on the
// calling thread; the thread is always waited for before this goes.
class SideReadAlongside {
 public:
  SideReadAlongside(AppStorage& storage, std::string hash)
      : storage_(storage), hash_(std::move(hash)) {
    try {
      auto thread = core::spawn_guarded_joinable("diff-side", [this] {
        try {
          side_ = read_compared_side(storage_, hash_);
        } catch (...) {
          side_.reset();
        }
      });
      if (thread) thread_ = std::move(thread).value();
    } catch (const std::bad_alloc&) {
      thread_.reset();
    }
  }
  SideReadAlongside(const SideReadAlongside&) = delete;
  SideReadAlongside& operator=(const SideReadAlongside&) = delete;
  ~SideReadAlongside() { join(); }

  const ComparedSide& finish() {
    join();
    if (!side_) side_ = read_compared_side(storage_, hash_);
    return *side_;
  }

 private:
  void join() noexcept {
    if (!thread_) return;
    static_cast<void>(thread_->join());
    thread_.reset();
  }

  AppStorage& storage_;
  const std::string hash_;
  std::optional<core::GuardedThread> thread_;
  // Written by the thread, read once it has been waited for.
  std::optional<ComparedSide> side_;
};

}  // namespace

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
  SideReadAlongside b(storage, b_hash);
  const ComparedSide a = read_compared_side(storage, a_hash);
  const ComparedSide& b_side = b.finish();
  if (!a.payload) return core::Error{a.payload.error()};
  if (!b_side.payload) return core::Error{b_side.payload.error()};
  return excel::diff_loaded_payloads(*a.loaded, *b_side.loaded);
}

}  // namespace morvek::app
