// Loads two stored payloads and compares them the way the Diff view asks
// for it, reporting wall time, the peak resident memory of the comparison
// and the size of the report it sends.
//   bench_diff [cells] [changed]   (defaults 1,000,000 and 100,000)
// Run on one core: taskset -c 0 bench_diff

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/snapshot_generator.h"
#include "excel-parser/diff_report.h"
#include "excel-parser/stored_snapshot.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The kernel's high-water mark of resident memory, in MB; reset first so it
// covers only the work being measured.
long status_mb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0)
      return std::strtol(line.c_str() + prefix.size(), nullptr, 10) / 1024;
  }
  return -1;
}

bool reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

std::string payload_of(const morvek::excel::WorkbookSnapshot& snapshot, char hash_digit) {
  auto payload = morvek::excel::serialize_stored_snapshot(
      1, snapshot, morvek::excel::RecoverySource{std::string(64, hash_digit), "xlsx"});
  if (!payload) {
    std::fprintf(stderr, "serialize failed: %s\n", payload.error().c_str());
    std::exit(1);
  }
  return std::move(*payload);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t cells = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
  const size_t wanted = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100'000;

  std::string payload_a;
  std::string payload_b;
  size_t changed = 0;
  {
    morvek::excel::WorkbookSnapshot snapshot = morvek::bench::generate_snapshot(cells);
    payload_a = payload_of(snapshot, 'a');
    changed = morvek::bench::change_cells(snapshot, wanted);
    payload_b = payload_of(snapshot, 'b');
  }
  malloc_trim(0);
  std::printf("cells: %zu, changed: %zu, payloads: %zu + %zu bytes\n", cells, changed,
              payload_a.size(), payload_b.size());
  const long before_mb = status_mb("VmRSS");
  const bool peak_reset = reset_peak();

  auto start = std::chrono::steady_clock::now();
  auto report = morvek::excel::load_snapshot_pair_and_diff(payload_a, payload_b);
  const double diff_s = seconds_since(start);
  if (!report) {
    std::fprintf(stderr, "diff failed: %s\n", report.error().c_str());
    return 1;
  }
  start = std::chrono::steady_clock::now();
  auto json = morvek::excel::diff_report_json(*report);
  const double json_s = seconds_since(start);
  if (!json) {
    std::fprintf(stderr, "report failed: %s\n", json.error().c_str());
    return 1;
  }
  const long peak_mb = status_mb("VmHWM");

  std::printf("load both and diff: %.3f s (%zu changed cells in the report)\n", diff_s,
              report->cell_changes.size());
  std::printf("report JSON:        %.3f s, %zu bytes\n", json_s, json->size());
  std::printf("total:              %.3f s\n", diff_s + json_s);
  std::printf("resident before: %ld MB (the two payloads), peak%s: %ld MB\n", before_mb,
              peak_reset ? "" : " (whole process; the peak could not be reset)", peak_mb);
  return report->cell_changes.size() == changed ? 0 : 1;
}
