// Measures the on-save monitor as the application runs it:
//   idle CPU with 20 watched folders, the real five-second passes and the
//   reconciliation every 30 seconds                           budget 0.5 %
//   from the last write of a save to its snapshot stored, less the capture
//   itself                                                     budget 750 ms
//   bench_on_save [idle seconds] [folder]
// (defaults: 60 s; a new folder under TMPDIR or /tmp). The workbooks are
// 1,000-cell files written the way the spreadsheet program writes them.

#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/monitor/on_save_monitor.h"
#include "app/storage/app_handle.h"
#include "app/storage/history_commands.h"
#include "app/storage/settings_commands.h"
#include "app/storage/storage_format.h"
#include "app/storage/workbook_key.h"
#include "bench/workbook_generator.h"

namespace {

namespace app = morvek::app;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Watched folders, each holding one workbook.
constexpr int kFolders = 20;
// Saves go to books in the order save % kFolders, so the 10 saves touch the first 10 books once
// each.
constexpr int kSaves = 10;

// Drops every event and ignores exit requests, so the monitor runs without a user interface.
class SilentApp final : public app::AppHandle {
 public:
  morvek::core::Status emit(std::string_view, std::string_view) override { return {}; }
  void exit(int) override {}
  app::StateRegistry& states() override { return states_; }

 private:
  app::StateRegistry states_;
};

// User plus system time of the whole process, including the monitor thread, in seconds.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void write_whole(const fs::path& path, const std::string& bytes) {
  // trunc replaces the file's contents in one write.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string workbook_bytes(uint64_t seed) {
  morvek::bench::WorkbookShape shape;
  // 100 rows by 10 columns, 1,000 cells.
  shape.rows = 100;
  shape.columns = 10;
  return morvek::bench::generate_workbook(shape, seed).bytes;
}

// Sorts a copy; with 10 values it returns index 5, the upper of the two middle values.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Returns 1 so that main can return fail(...) directly.
int fail(const std::string& what) {
  std::fprintf(stderr, "bench_on_save: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int idle_seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  fs::path root;
  if (argc > 2) {
    root = argv[2];
  } else {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/morvek-bench-on-save-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return fail("cannot create a folder");
    root = pattern;
  }

  auto storage = app::open_app_storage(root / "data");
  if (!storage) return fail(storage.error());
  std::vector<std::string> books;
  for (int i = 0; i < kFolders; ++i) {
    const fs::path folder = root / ("folder" + std::to_string(i));
    fs::create_directories(folder);
    books.push_back((folder / "Book.xlsx").string());
    write_whole(books.back(), workbook_bytes(static_cast<uint64_t>(i)));
    // Each book is written before it is registered for monitoring.
    if (!app::add_monitored_workbook(**storage, books.back())) return fail("cannot monitor");
  }
  if (!app::update_settings(**storage, app::Preferences{app::TrackingMode::OnSave, false})) {
    return fail("cannot set the mode");
  }

  // The capture's own time, to take out of the save-to-snapshot figure.
  std::mutex timing_mutex;
  // Filled by the monitor thread and cleared by the save loop; timing_mutex guards both.
  std::vector<double> capture_ms;
  app::OnSaveMonitorEnvironment environment;
  // Reports no open workbooks.
  environment.sources.open_workbooks = [] { return std::vector<std::string>{}; };
  // Wraps the real capture so that its time can be subtracted from the save-to-snapshot time.
  environment.sources.capture = [&](app::AppStorage& target, std::string_view path,
                                    std::string_view message) {
    const auto start = Clock::now();
    app::CaptureOutcome outcome = app::capture_tracked_workbook(target, path, message);
    std::lock_guard lock(timing_mutex);
    capture_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    return outcome;
  };
  auto application = std::make_shared<SilentApp>();
  std::atomic<bool> stopping{false};
  // The loop is told to stop only through the sleep callback's result, which is read after the
  // full sleep, so join can wait for up to one sleep span.
  std::thread monitor_thread([&] {
    app::run_worker_loop("on-save-monitor", app::on_save_monitor_pass(environment), *storage,
                         application, 5s, 5s, [&](std::chrono::seconds span) {
                           // One sleep, as the application's worker sleeps, so the
                           // bench adds no wake-ups of its own.
                           std::this_thread::sleep_for(span);
                           return !stopping.load();
                         });
  });

  auto snapshot_count = [&](const std::string& path) {
    auto key = app::workbook_key_from_path(path);
    auto snapshots = app::get_snapshots(**storage, key->key);
    // A failed lookup counts as zero snapshots.
    return snapshots ? snapshots->size() : 0;
  };
  // The first pass starts the watchers and captures every workbook once.
  while (snapshot_count(books.back()) == 0) std::this_thread::sleep_for(20ms);

  // Idle measurement starts only after the first pass's captures, so their cost is not counted.
  const double cpu_before = cpu_seconds();
  const auto idle_start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  const double idle_wall = std::chrono::duration<double>(Clock::now() - idle_start).count();
  // The CPU used over the wall time gives the share of one core; 0.12 s over 60 s is 0.2 %.
  const double idle_cpu = cpu_seconds() - cpu_before;

  std::vector<double> save_to_snapshot_ms;
  std::vector<double> save_capture_ms;
  for (int save = 0; save < kSaves; ++save) {
    const std::string& book = books[static_cast<size_t>(save % kFolders)];
    const size_t before = snapshot_count(book);
    {
      std::lock_guard lock(timing_mutex);
      // Cleared before the write, so after the snapshot appears the last entry is this save's
      // capture.
      capture_ms.clear();
    }
    write_whole(book, workbook_bytes(1000 + static_cast<uint64_t>(save)));
    // Taken after the whole file has been written.
    const auto last_write = Clock::now();
    while (snapshot_count(book) == before) std::this_thread::sleep_for(2ms);
    // Polling every 2 ms can add up to about 2 ms to each figure.
    save_to_snapshot_ms.push_back(
        std::chrono::duration<double, std::milli>(Clock::now() - last_write).count());
    std::lock_guard lock(timing_mutex);
    // Records 0 if no capture was timed for this save.
    save_capture_ms.push_back(capture_ms.empty() ? 0.0 : capture_ms.back());
  }
  stopping.store(true);
  // The monitor thread is joined before capture_ms and the other captured locals leave scope.
  monitor_thread.join();

  std::vector<double> less_capture;
  for (size_t i = 0; i < save_to_snapshot_ms.size(); ++i) {
    // The delay the monitor adds to a save: detection and scheduling without the capture itself.
    less_capture.push_back(save_to_snapshot_ms[i] - save_capture_ms[i]);
  }
  std::printf("idle CPU, %d watched folders, %.0f s: %.3f %% of one core (budget 0.5 %%)\n",
              kFolders, idle_wall, 100.0 * idle_cpu / idle_wall);
  std::printf("save to snapshot stored: median %.0f ms, worst %.0f ms\n",
              median(save_to_snapshot_ms),
              *std::max_element(save_to_snapshot_ms.begin(), save_to_snapshot_ms.end()));
  std::printf("  the capture itself: median %.1f ms\n", median(save_capture_ms));
  std::printf("  less the capture: median %.0f ms, worst %.0f ms (budget 750 ms)\n",
              median(less_capture), *std::max_element(less_capture.begin(), less_capture.end()));
  // Only a folder made by mkdtemp is removed.
  if (argc <= 2) fs::remove_all(root);
  return 0;
}
