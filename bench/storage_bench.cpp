// Times the history commands and the storage figures on a data folder of
// 100,000 snapshots over 100 workbooks, opened as the application opens it:
//   list_workbooks and get_snapshots (each with its JSON)   budget 100 ms
//   get_storage_usage                                        budget  50 ms
//   one archive commit (copy, change, validate, write, flush) budget 400 ms
//   bench_storage [folder]   (default: a new folder under TMPDIR or /tmp)
// The folder must be on the disk that would hold the data folder: the flush
// to disk is part of every commit.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/storage/disk_space.h"
#include "app/storage/history_commands.h"
#include "app/storage/storage_format.h"
#include "bench/history_generator.h"
#include "core/uuid.h"
#include "snapshot-store/database.h"
#include "snapshot-store/metadata_database.h"
#include "vcs-graph/history_file.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace app = morvek::app;
namespace graph = morvek::graph;
namespace store = morvek::store;

// 100 workbooks of 1,000 snapshots each give the 100,000 snapshots the budgets are set for.
constexpr size_t kWorkbooks = 100;
constexpr size_t kNodesPerWorkbook = 1000;
// Fifteen runs per command; the median is then the eighth-fastest sample.
constexpr int kRuns = 15;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Turns a row number into a 64-character lowercase hex string, one digit per round of
// shift-and-xor steps on a state derived from the seed, so each row's hash text is repeatable.
std::string hex64(uint64_t seed) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(64, '0');
  uint64_t state = seed * 0x9E37'79B9'7F4A'7C15ULL + 7;
  for (char& c : out) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    c = kDigits[state & 0xF];
  }
  return out;
}

// One row per stored object: a payload and a workbook file per snapshot. The
// usage figure reads only the rows, so the files themselves are not made.
bool fill_object_rows(const std::filesystem::path& data, size_t rows) {
  // Reopens the metadata database inside the data folder for writing.
  auto database = store::open_database(data / store::kMetadataFileName,
                                       store::DatabaseOpen::read_write, store::kDefaultBusyTimeout);
  if (!database) {
    std::fprintf(stderr, "open metadata.db: %s\n", database.error().c_str());
    return false;
  }
  // All inserts run in one transaction, closed by the COMMIT at the end, rather than one per row.
  if (!store::execute(*database, "BEGIN")) return false;
  auto insert = store::prepare(
      *database,
      "INSERT INTO objects (hash, size, compressed_size, created_at) VALUES (?1, ?2, ?3, ?4)");
  if (!insert) return false;
  for (size_t i = 0; i < rows; ++i) {
    const std::string hash = hex64(i);
    const auto n = static_cast<int64_t>(i);
    // Sizes vary by row through the moduli and created_at rises by one per row; any failed bind or
    // step prints the database error and stops the fill.
    if (!insert->bind_text(1, hash) || !insert->bind_int64(2, 40'000 + n % 977) ||
        !insert->bind_int64(3, 9'000 + n % 313) || !insert->bind_int64(4, 1'700'000'000 + n) ||
        !insert->step()) {
      std::fprintf(stderr, "insert failed: %s\n", database->error_text().c_str());
      return false;
    }
    // Resetting lets the same prepared statement be bound and stepped again for the next row.
    insert->reset();
  }
  return static_cast<bool>(store::execute(*database, "COMMIT"));
}

struct Timing {
  double median = 0;
  double worst = 0;
};

Timing time_runs(const std::function<bool()>& run) {
  std::vector<double> samples;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = Clock::now();
    // A failed run ends the timing at once and is marked with -1, which report counts as over
    // budget.
    if (!run()) return Timing{-1, -1};
    samples.push_back(ms_since(start));
  }
  std::sort(samples.begin(), samples.end());
  // Sorting puts the median in the middle and the worst run last.
  return Timing{samples[samples.size() / 2], samples.back()};
}

bool report(const char* what, const Timing& t, double budget_ms) {
  const bool within = t.worst >= 0 && t.worst <= budget_ms;
  std::printf("  %-34s median %7.2f ms, worst %7.2f ms   budget %4.0f ms %s\n", what, t.median,
              t.worst, budget_ms, within ? "" : "  <-- OVER");
  return within;
}

bool run(const std::filesystem::path& data) {
  std::printf("building %zu workbooks x %zu snapshots...\n", kWorkbooks, kNodesPerWorkbook);
  const graph::WorkbookGraphs history =
      morvek::bench::generate_history(kWorkbooks, kNodesPerWorkbook);
  {
    // The object store is opened in its own scope, so it has gone out of scope before
    // fill_object_rows opens the metadata database again.
    auto made = store::open_object_store(data, store::StoreCreation::allowed);
    if (!made) {
      std::fprintf(stderr, "store: %s\n", made.error().c_str());
      return false;
    }
  }
  // Two object rows per snapshot, 200,000 here, one for its payload and one for its workbook file.
  if (!fill_object_rows(data, 2 * history.node_count())) return false;
  if (auto saved = graph::save_graphs(data, history, morvek::platform::no_previous_file());
      !saved) {
    std::fprintf(stderr, "save: %s\n", saved.error().c_str());
    return false;
  }
  std::printf("graphs.json: %.1f MB, %zu object rows\n",
              static_cast<double>(std::filesystem::file_size(data / graph::kGraphsFileName)) / 1e6,
              2 * history.node_count());

  // Opening is timed once and not checked against a budget; every command below reuses this
  // storage.
  auto start = Clock::now();
  auto opened = app::open_app_storage(data);
  const double open_ms = ms_since(start);
  if (!opened) {
    std::fprintf(stderr, "open: %s\n", opened.error().c_str());
    return false;
  }
  app::AppStorage& storage = **opened;
  std::printf("  open_app_storage (once):           %7.1f ms\n\n", open_ms);

  // The per-workbook commands use the first workbook of the history and up to eight of its node
  // ids.
  const std::string key = (*history.begin()).key;
  const graph::VersionGraph& graph = *history.find(key);
  std::vector<std::string> ids;
  for (const auto& [id, node] : graph.nodes) {
    if (ids.size() == 8) break;
    ids.push_back(morvek::core::to_string(id));
  }

  bool within = true;
  // &= on bool does not short-circuit, so every command is timed and reported even after one goes
  // over.
  within &= report("list_workbooks + JSON", time_runs([&] {
                     const auto list = app::list_workbooks(storage);
                     return list.size() == kWorkbooks && app::workbook_summaries_to_json(list).ok();
                   }),
                   100);
  within &= report("get_snapshots (1,000) + JSON", time_runs([&] {
                     auto records = app::get_snapshots(storage, key);
                     return records && records->size() == kNodesPerWorkbook &&
                            app::snapshot_records_to_json(*records).ok();
                   }),
                   100);
  within &= report("get_storage_usage + JSON", time_runs([&] {
                     auto usage = app::get_storage_usage(storage);
                     return usage && usage->snapshots == history.node_count() &&
                            app::storage_usage_to_json(*usage).ok();
                   }),
                   50);
  int flip = 0;
  // flip picks ids in turn and switches direction every ids.size() calls: with eight ids, runs 0
  // to 7 archive each id and runs 8 to 14 unarchive seven of them, so every run changes a
  // snapshot's state.
  within &= report("archive commit", time_runs([&] {
                     const std::string& id = ids[static_cast<size_t>(flip) % ids.size()];
                     const bool archive = (flip++ / static_cast<int>(ids.size())) % 2 == 0;
                     const auto done = archive ? app::archive_snapshot(storage, id)
                                               : app::unarchive_snapshot(storage, id);
                     if (!done) std::fprintf(stderr, "archive: %s\n", done.error().c_str());
                     return done.ok();
                   }),
                   400);
  const std::vector<std::string> batch(ids.begin(), ids.end());
  // flip carries on from 15, so this batch alternates, unarchiving first because 15 is odd, then
  // archiving, and so on.
  within &= report("set_snapshots_archived (8) commit", time_runs([&] {
                     return app::set_snapshots_archived(storage, batch, flip++ % 2 == 0).ok();
                   }),
                   400);
  return within;
}

}  // namespace

// Without an argument a fresh folder is made under TMPDIR, or /tmp when that is unset or empty,
// and deleted afterwards; a folder given on the command line is kept.
int main(int argc, char** argv) {
  std::filesystem::path folder;
  bool remove_folder = false;
  if (argc > 1) {
    folder = argv[1];
  } else {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = (base != nullptr && *base != '\0') ? base : "/tmp";
    pattern += "/morvek-bench-storage-XXXXXX";
    // mkdtemp replaces the XXXXXX inside the string's own buffer, so pattern then holds the
    // created folder's path.
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      return 1;
    }
    folder = pattern;
    remove_folder = true;
  }
  const std::filesystem::path data = folder / "data";
  std::printf("data folder: %s\n", data.c_str());
  const bool within = run(data);
  if (remove_folder) std::filesystem::remove_all(folder);
  std::printf("\nwithin budgets: %s\n", within ? "yes" : "NO");
  // Status 0 only when every timed command stayed within budget; a setup failure inside run also
  // gives 1.
  return within ? 0 : 1;
}
