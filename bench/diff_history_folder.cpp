// Writes the data folder of the Diff view's window benchmark
// (bench/page_diff_window.mjs): one workbook with two snapshots, "Before"
// and "After", whose payloads differ in CHANGED cells, so that comparing
// them answers a report of that many cell changes through the real command.
//   bench_diff_history_folder DATA_FOLDER CELLS CHANGED
// The folder must not hold a history yet.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/snapshot_generator.h"
#include "core/uuid.h"
#include "excel-parser/stored_snapshot.h"
#include "snapshot-store/metadata_database.h"
#include "snapshot-store/object_store.h"
#include "vcs-graph/history_file.h"
#include "vcs-graph/version_graph.h"

namespace {

namespace graph = morvek::graph;
namespace store = morvek::store;

// The workbook key the single version graph is filed under in the history file written below.
constexpr const char* kKey = "file:v1:/home/user/Documents/Large.xlsx";

// Serialises `snapshot` as a format-1 payload and stores it as an object. On success the object's
// name goes into `hash` and the result is true. On either failure it prints the error and returns
// false, leaving `hash` as it was.
bool put(const store::ObjectStore& objects, const morvek::excel::WorkbookSnapshot& snapshot,
         char source_digit, std::string& hash) {
  auto payload = morvek::excel::serialize_stored_snapshot(
      1, snapshot, morvek::excel::RecoverySource{std::string(64, source_digit), "xlsx"});
  if (!payload) {
    std::fprintf(stderr, "serialize: %s\n", payload.error().c_str());
    return false;
  }
  auto stored = store::put_object(objects, *payload);
  if (!stored) {
    std::fprintf(stderr, "store: %s\n", stored.error().c_str());
    return false;
  }
  hash = std::move(*stored);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s DATA_FOLDER CELLS CHANGED\n", argv[0]);
    return 2;
  }
  const std::filesystem::path data = argv[1];
  // strtol gives 0 for text that is not a number. A non-numeric CELLS therefore fails the check
  // below, while a non-numeric CHANGED becomes 0.
  const long cells = std::strtol(argv[2], nullptr, 10);
  const long wanted = std::strtol(argv[3], nullptr, 10);
  if (cells < 1 || wanted < 0) {
    std::fprintf(stderr, "CELLS must be positive and CHANGED not negative\n");
    return 2;
  }
  // An existing graphs file stops the run before anything is written, so a history already in the
  // folder is never replaced.
  if (std::filesystem::exists(data / graph::kGraphsFileName)) {
    std::fprintf(stderr, "%s already holds a history\n", data.c_str());
    return 1;
  }
  std::error_code made;
  // The error_code overload does not throw, and a folder that already exists is not an error.
  std::filesystem::create_directories(data, made);
  if (made) {
    std::fprintf(stderr, "create %s: %s\n", data.c_str(), made.message().c_str());
    return 1;
  }
  auto objects = store::open_object_store(data, store::StoreCreation::allowed);
  if (!objects) {
    std::fprintf(stderr, "store: %s\n", objects.error().c_str());
    return 1;
  }

  std::string before_hash;
  std::string after_hash;
  size_t changed = 0;
  {
    morvek::excel::WorkbookSnapshot snapshot =
        morvek::bench::generate_snapshot(static_cast<size_t>(cells));
    if (!put(*objects, snapshot, 'a', before_hash)) return 1;
    changed = morvek::bench::change_cells(snapshot, static_cast<size_t>(wanted));
    if (!put(*objects, snapshot, 'b', after_hash)) return 1;
  }

  graph::VersionGraph versions = graph::new_graph();
  // "After" has "Before" as its only parent. The main branch head is moved to "After", and the
  // status of that move is not checked.
  const morvek::core::Uuid before = graph::add_node(versions, before_hash, "Before", {});
  const morvek::core::Uuid after = graph::add_node(versions, after_hash, "After", {before});
  (void)graph::set_branch_head(versions, graph::kMainBranch, after);
  graph::WorkbookGraphs history;
  history.insert_or_assign(kKey, std::move(versions));
  if (auto saved = graph::save_graphs(data, history, morvek::platform::no_previous_file());
      !saved) {
    std::fprintf(stderr, "history: %s\n", saved.error().c_str());
    return 1;
  }
  // Prints one line for the calling script: the two node ids, then the changed-cell count,
  // separated by spaces.
  std::printf("%s %s %zu\n", morvek::core::to_string(before).c_str(),
              morvek::core::to_string(after).c_str(), changed);
  return 0;
}
