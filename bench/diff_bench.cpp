// Loads two stored payloads and compares them the way the Diff view asks
// for it, reporting wall time, the peak resident memory of the comparison
// and the size of the report it sends.
//   bench_diff [cells] [changed]   (defaults 1,000,000 and 100,000)
// Run on one core: taskset -c 0 bench_diff
//
// Two passes. The first is the comparison as the Diff view runs it, from the
// two payloads in memory to the report's JSON text: its total and peak
// resident memory are the figures to hold. The second takes the same work
// apart, step by step, and adds the reading of the two payloads from an
// object store in a fresh folder under $TMPDIR or /tmp (read, decompress,
// verify), which the first pass leaves out.

#include <malloc.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "bench/measure.h"
#include "bench/snapshot_generator.h"
#include "excel-parser/diff_report.h"
#include "excel-parser/stored_envelope.h"
#include "excel-parser/stored_snapshot.h"
#include "snapshot-store/metadata_database.h"
#include "snapshot-store/object_store.h"

namespace {

using morvek::bench::Clock;
using morvek::bench::process_cpu_seconds;
using morvek::bench::seconds_since;

[[noreturn]] void fail(const char* what, const std::string& why) {
  std::fprintf(stderr, "%s failed: %s\n", what, why.c_str());
  std::exit(1);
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
  if (!payload) fail("serialize", payload.error());
  return std::move(*payload);
}

// The rows of the report's cell_changes: every one, and nothing else in the
// text, opens with this key, since quotes inside strings are escaped.
size_t changed_cell_rows(std::string_view report_json) {
  constexpr std::string_view kRowStart = R"({"row":)";
  size_t rows = 0;
  for (size_t at = report_json.find(kRowStart); at != std::string_view::npos;
       at = report_json.find(kRowStart, at + kRowStart.size())) {
    ++rows;
  }
  return rows;
}

// Runs `step`, prints its time, and hands back its result.
template <class Step>
auto timed(const char* name, Step&& step) {
  const auto start = Clock::now();
  const double cpu_start = process_cpu_seconds();
  auto result = step();
  std::printf("  %-30s %.3f s (processor %.3f s)\n", name, seconds_since(start),
              process_cpu_seconds() - cpu_start);
  return result;
}

std::filesystem::path new_folder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/morvek-bench-diff-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp", pattern);
  return pattern;
}

// The steps of a comparison one by one, starting from the object store.
void run_steps(const morvek::store::ObjectStore& store, const std::string& hash_a,
               const std::string& hash_b) {
  using namespace morvek::excel;
  std::printf("step by step:\n");
  malloc_trim(0);
  const bool peak_reset = reset_peak();
  const auto start = Clock::now();
  const double cpu_start = process_cpu_seconds();
  auto payload_a =
      timed("read A (read+decompress)", [&] { return morvek::store::get_object(store, hash_a); });
  if (!payload_a) fail("get A", payload_a.error());
  auto payload_b =
      timed("read B (read+decompress)", [&] { return morvek::store::get_object(store, hash_b); });
  if (!payload_b) fail("get B", payload_b.error());
  // The envelope comes out of the same pass as the snapshot.
  const auto parse = [](const std::string& payload, const WorkbookSnapshot* similar) {
    EnvelopeMembers members;
    auto snapshot = deserialize_workbook_snapshot(payload, SnapshotReading{&members, similar});
    if (!snapshot) fail("parse", snapshot.error());
    if (!members.envelope()) fail("envelope", "not settled by the parse");
    return std::move(*snapshot);
  };
  auto a = timed("parse A (with its envelope)", [&] { return parse(*payload_a, nullptr); });
  auto b = timed("parse B (with its envelope)", [&] { return parse(*payload_b, &a); });
  // The report's rows are written as the comparison meets them.
  auto report = timed("compare and write the report", [&] { return diff_report(a, b, false); });
  if (!report) fail("report", report.error());
  timed("free the snapshots", [&] {
    a = WorkbookSnapshot{};
    b = WorkbookSnapshot{};
    return 0;
  });
  const double total = seconds_since(start);
  std::printf("  %-30s %.3f s (processor %.3f s), peak%s: %ld MB\n", "total with the reads", total,
              process_cpu_seconds() - cpu_start, peak_reset ? "" : " (whole process)",
              status_mb("VmHWM"));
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

  const double cpu_start = process_cpu_seconds();
  const auto start = Clock::now();
  auto report = morvek::excel::load_snapshot_pair_and_diff(payload_a, payload_b);
  const double total_s = seconds_since(start);
  if (!report) fail("diff", report.error());
  const double cpu_s = process_cpu_seconds() - cpu_start;
  const long peak_mb = status_mb("VmHWM");

  std::printf("load both, compare and write the report: %.3f s (processor %.3f s)\n", total_s,
              cpu_s);
  const size_t rows = changed_cell_rows(report->json);
  std::printf("report: %zu changed cells, %zu bytes of JSON\n", rows, report->json.size());
  std::printf("resident before: %ld MB (the two payloads), peak%s: %ld MB\n", before_mb,
              peak_reset ? "" : " (whole process; the peak could not be reset)", peak_mb);
  const bool complete = rows == changed;
  // Moving an empty string in would keep the text's buffer: the steps below
  // must start without the first pass's memory.
  std::string().swap(report->json);

  const std::filesystem::path folder = new_folder();
  {
    auto store = morvek::store::open_object_store(folder, morvek::store::StoreCreation::allowed);
    if (!store) fail("open store", store.error());
    auto hash_a = morvek::store::put_object(*store, payload_a);
    if (!hash_a) fail("put A", hash_a.error());
    auto hash_b = morvek::store::put_object(*store, payload_b);
    if (!hash_b) fail("put B", hash_b.error());
    std::string().swap(payload_a);
    std::string().swap(payload_b);
    run_steps(*store, *hash_a, *hash_b);
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return complete ? 0 : 1;
}
