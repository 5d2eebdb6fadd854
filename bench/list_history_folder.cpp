// Writes the data folder of the List's window benchmark
// (bench/page_list_window.mjs): one workbook with many snapshots (20,000
// unless told) and a newer one with a single snapshot. The List opens the
// newest workbook first, so the big one starts closed and its first opening
// is the one measured. With WORKBOOKS, that many workbooks of SNAPSHOTS
// snapshots each are written instead of the one big workbook (the Dashboard's
// window benchmark lists 2,000 of them).
//   bench_list_history_folder DATA_FOLDER [SNAPSHOTS [WORKBOOKS]]
// Only the history is written, beside an empty object store: the List reads
// nothing but the history, and a history that names versions is only opened
// with a store beside it. The folder must not hold a history yet.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/history_generator.h"
#include "snapshot-store/metadata_database.h"
#include "vcs-graph/history_file.h"
#include "vcs-graph/version_graph.h"

namespace {

namespace graph = morvek::graph;
namespace store = morvek::store;

constexpr const char* kSmallKey = "file:v1:/home/user/Documents/Notes.xlsx";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: %s DATA_FOLDER [SNAPSHOTS [WORKBOOKS]]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path data = argv[1];
  const long snapshots = argc >= 3 ? std::strtol(argv[2], nullptr, 10) : 20'000;
  const long workbooks = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 1;
  if (snapshots < 1 || workbooks < 1) {
    std::fprintf(stderr, "SNAPSHOTS and WORKBOOKS must be positive numbers\n");
    return 2;
  }
  if (std::filesystem::exists(data / graph::kGraphsFileName)) {
    std::fprintf(stderr, "%s already holds a history\n", data.c_str());
    return 1;
  }

  // Dated from 2024 on, a minute apart: all older than the small workbook's
  // one snapshot, taken now.
  graph::WorkbookGraphs history = morvek::bench::generate_history(static_cast<size_t>(workbooks),
                                                                  static_cast<size_t>(snapshots));
  graph::VersionGraph small = graph::new_graph();
  const morvek::core::Uuid only = graph::add_node(small, std::string(64, 'a'), "Auto-snapshot", {});
  (void)graph::set_branch_head(small, graph::kMainBranch, only);
  history.insert_or_assign(kSmallKey, std::move(small));

  std::error_code made;
  std::filesystem::create_directories(data, made);
  if (made) {
    std::fprintf(stderr, "create %s: %s\n", data.c_str(), made.message().c_str());
    return 1;
  }
  if (auto opened = store::open_object_store(data, store::StoreCreation::allowed); !opened) {
    std::fprintf(stderr, "store: %s\n", opened.error().c_str());
    return 1;
  }
  if (auto saved = graph::save_graphs(data, history, morvek::platform::no_previous_file());
      !saved) {
    std::fprintf(stderr, "history: %s\n", saved.error().c_str());
    return 1;
  }
  std::printf("%s: %zu snapshots in %zu workbooks\n", data.c_str(), history.node_count(),
              history.size());
  return 0;
}
