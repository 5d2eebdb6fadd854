// Times the history file at the sizes the application must handle: the
// commit of one change (copy the history, change one graph, validate,
// serialise, write, flush, rename) and the load at storage open.
//   bench_history [folder]   (default: a new folder under TMPDIR or /tmp)
// The folder must be on the disk that would hold the data folder: the flush
// to disk is part of every commit.

#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/history_generator.h"
#include "bench/measure.h"
#include "core/app_version.h"
#include "platform/storage_file.h"
#include "vcs-graph/history_file.h"

namespace {

using morvek::bench::peak_rss_mb;

using Clock = std::chrono::steady_clock;
namespace graph = morvek::graph;

// Elapsed milliseconds on the steady clock, as a fraction.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The four timed phases of one commit, in milliseconds. total() is their sum and is the only key
// the samples are sorted by.
struct Sample {
  double copy_change = 0;
  double validate = 0;
  double serialize = 0;
  double write = 0;
  double total() const { return copy_change + validate + serialize + write; }
};

// One commit, step by step as save_graphs takes them, with the copy-on-write
// history: copy, change one workbook, validate, serialise, replace the file.
bool commit_once(const std::filesystem::path& folder, graph::WorkbookGraphs& installed,
                 const std::string& key, Sample& sample) {
  // The copy is timed together with the change. `installed` is only replaced at the end, so a
  // commit that fails leaves the history untouched.
  auto start = Clock::now();
  graph::WorkbookGraphs copy = installed;
  graph::VersionGraph& g = copy.get_or_add(key);
  // The key comes from the history itself, so get_or_add finds an existing graph. at() throws if
  // that graph has no "main" branch.
  const auto head = g.branches.at("main").node_id;
  // Each commit appends one node with the same 64-character hash, parented on the current head,
  // and moves main onto it.
  const auto id = graph::add_node(g, std::string(64, 'a'), "Auto-snapshot", {head});
  g.branches.at("main").node_id = id;
  sample.copy_change = ms_since(start);

  start = Clock::now();
  // Validation and serialisation both run before either result is checked, so both phases are
  // timed even when validation has already failed.
  auto valid = graph::validate_graphs(copy);
  sample.validate = ms_since(start);
  start = Clock::now();
  auto bytes = graph::serialize_envelope(copy, morvek::core::kAppVersion);
  sample.serialize = ms_since(start);
  if (!valid || !bytes) {
    std::fprintf(stderr, "commit failed: %s\n",
                 !valid ? valid.error().c_str() : bytes.error().c_str());
    return false;
  }
  start = Clock::now();
  auto written = morvek::platform::write_storage_file(folder / graph::kGraphsFileName, *bytes,
                                                      morvek::platform::no_previous_file());
  sample.write = ms_since(start);
  if (!written) {
    std::fprintf(stderr, "write failed: %s\n", written.error().c_str());
    return false;
  }
  // Only a written commit is installed. The next commit then builds on its node, and the later
  // load is compared against a history holding all 15 commits.
  installed = std::move(copy);
  return true;
}

bool run(const std::filesystem::path& folder, size_t workbooks, size_t nodes_per_workbook,
         double commit_budget_ms, double load_budget_ms) {
  graph::WorkbookGraphs history = morvek::bench::generate_history(workbooks, nodes_per_workbook);
  std::printf("\n%zu workbook(s) x %zu nodes = %zu nodes\n", workbooks, nodes_per_workbook,
              history.node_count());

  auto start = Clock::now();
  // This first save writes the file that each commit below then replaces, and it is timed apart
  // from them.
  auto saved = graph::save_graphs(folder, history, morvek::platform::no_previous_file());
  const double first_save = ms_since(start);
  if (!saved) {
    std::fprintf(stderr, "save failed: %s\n", saved.error().c_str());
    return false;
  }
  const auto size = std::filesystem::file_size(folder / graph::kGraphsFileName);
  std::printf("  first save_graphs: %8.1f ms (%.1f MB)\n", first_save,
              static_cast<double>(size) / 1e6);

  constexpr int kCommits = 15;
  std::vector<Sample> samples;
  // Every commit extends this one graph, the first in the history's iteration order.
  const std::string key = (*history.begin()).key;
  for (int i = 0; i < kCommits; ++i) {
    Sample sample;
    if (!commit_once(folder, history, key, sample)) return false;
    samples.push_back(sample);
  }
  // Sorting whole samples by total means the printed phases all come from one real commit, not
  // per-phase medians. With 15 samples the median is index 7.
  std::sort(samples.begin(), samples.end(),
            [](const Sample& a, const Sample& b) { return a.total() < b.total(); });
  const Sample& median = samples[samples.size() / 2];
  const Sample& worst = samples.back();
  std::printf(
      "  commit (median of %d): %6.1f ms = copy+change %.1f, validate %.1f, serialise %.1f, "
      "write+fsync+rename %.1f\n",
      kCommits, median.total(), median.copy_change, median.validate, median.serialize,
      median.write);
  std::printf(
      "  commit (worst):         %6.1f ms = copy+change %.1f, validate %.1f, serialise %.1f, "
      "write+fsync+rename %.1f   budget %.0f ms\n",
      worst.total(), worst.copy_change, worst.validate, worst.serialize, worst.write,
      commit_budget_ms);

  std::vector<double> loads;
  for (int i = 0; i < 5; ++i) {
    start = Clock::now();
    auto loaded = graph::load_graphs(folder);
    loads.push_back(ms_since(start));
    // Each load must equal the in-memory history exactly. A mismatch counts as a failure just like
    // a load error.
    if (!loaded || !(loaded->graphs == history)) {
      std::fprintf(stderr, "load failed or differs: %s\n",
                   loaded ? "differs" : loaded.error().c_str());
      return false;
    }
  }
  // With five loads, index 2 is the median and back() is the worst.
  std::sort(loads.begin(), loads.end());
  std::printf("  load_graphs (median of 5): %6.1f ms, worst %.1f ms   budget %.0f ms\n",
              loads[loads.size() / 2], loads.back(), load_budget_ms);
  std::printf("  peak RSS so far: %ld MB\n", peak_rss_mb());
  // The size passes only if both the worst commit and the worst load stay within their budgets.
  // Medians are reported but not judged.
  return worst.total() <= commit_budget_ms && loads.back() <= load_budget_ms;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path folder;
  bool remove_folder = false;
  // A folder given on the command line is created if missing and is kept afterwards.
  // create_directories throws if it cannot make it.
  if (argc > 1) {
    folder = argv[1];
    std::filesystem::create_directories(folder);
  } else {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = (base != nullptr && *base != '\0') ? base : "/tmp";
    pattern += "/morvek-bench-history-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      return 1;
    }
    folder = pattern;
    remove_folder = true;
  }
  std::printf("folder: %s\n", folder.c_str());
  bool within = true;
  // `&=` is not short-circuiting, so all three sizes run even after one fails. The sizes are
  // 10,000 nodes in one workbook, 100,000 in one, and 100 workbooks of 1,000. All three use the
  // same folder.
  within &= run(folder, 1, 10'000, 50, 2000);
  within &= run(folder, 1, 100'000, 400, 2000);
  within &= run(folder, 100, 1'000, 400, 2000);
  // Only the temporary folder made here is removed. Without an error_code, remove_all throws on
  // failure.
  if (remove_folder) std::filesystem::remove_all(folder);
  std::printf("\nwithin budgets: %s\n", within ? "yes" : "NO");
  return within ? 0 : 1;
}
