// Times create_snapshot, the user's Take Snapshot, end to end with every
// fsync: reading the file, hashing it, parsing it, storing the file's bytes
// and the payload as objects, linking them and adding the node to the
// history. The first capture in this process is the cold one, as users get
// it; the warm ones follow in the same process, each into a data folder of
// its own, so that neither the capture cache nor the object store's
// deduplication skips any work. Then the capture's steps are timed one by
// one (each the best of the rounds), and the peak resident memory is
// reported beside the workbook's expanded size.
//
//   bench_capture [FILE] [ROUNDS]    FILE: a workbook (default: the reader
//                                    benchmark's standard 1,000,000-cell
//                                    workbook, generated in a child process)
//   bench_capture once FILE          one cold create_snapshot and its peak
//                                    memory, nothing else (for heaptrack)
//   bench_capture descending [ROWS]  parse ROWS one-value rows (default
//                                    200,000) written top-down and bottom-up
//
// Run from a release build, pinned to one core: taskset -c 2 bench_capture.

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/capture/capture.h"
#include "app/storage/storage_format.h"
#include "bench/measure.h"
#include "bench/workbook_generator.h"
#include "excel-parser/capture_limits.h"
#include "excel-parser/stored_snapshot.h"
#include "excel-parser/workbook_reader.h"
#include "excel-parser/zip_writer.h"
#include "snapshot-store/metadata_database.h"
#include "snapshot-store/object_file.h"
#include "snapshot-store/object_hash.h"
#include "snapshot-store/object_store.h"

namespace {

using morvek::bench::Clock;
using morvek::bench::peak_rss_mb;
using morvek::bench::process_cpu_seconds;
using morvek::bench::seconds_since;

using namespace morvek;
namespace fs = std::filesystem;
struct Timing {
  double wall = -1;
  double cpu = -1;
};

int fail(const std::string& what) {
  std::fprintf(stderr, "bench_capture: %s\n", what.c_str());
  return 1;
}

std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The standard workbook, generated in a child so that this process's peak
// memory is the capture's own.
bool generate_standard(const fs::path& path) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    const bench::GeneratedWorkbook workbook = bench::generate_workbook(bench::WorkbookShape{});
    write_file(path, workbook.bytes);
    _exit(0);
  }
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The sum of the expanded sizes of the package's parts.
uint64_t expanded_size(const std::string& bytes) {
  auto package = excel::ZipArchive::open(bytes);
  if (!package) return 0;
  uint64_t total = 0;
  for (size_t i = 0; i < package->size(); ++i) total += package->entry(i).declared_size;
  return total;
}

fs::path make_folder(const char* name) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + name + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// One create_snapshot into a new data folder; the time it took, or < 0.
Timing capture_once(const fs::path& data, const fs::path& book) {
  auto storage = app::open_app_storage(data);
  if (!storage) {
    std::fprintf(stderr, "storage: %s\n", storage.error().c_str());
    return {};
  }
  const auto start = Clock::now();
  const double cpu_start = process_cpu_seconds();
  auto captured = app::create_snapshot(**storage, book.string(), "bench");
  const Timing timing{seconds_since(start), process_cpu_seconds() - cpu_start};
  if (!captured) {
    std::fprintf(stderr, "capture: %s\n", captured.error().c_str());
    return {};
  }
  return timing;
}

struct Steps {
  double read = 1e9;
  double hash = 1e9;
  double parse = 1e9;
  double store_file = 1e9;
  double serialize = 1e9;
  double store_payload = 1e9;
  // The capture's own road: serialised straight into the compressor (its
  // thread compressing beside), hashed on the way, then stored.
  double streamed_payload_wall = 1e9;
  double streamed_payload_cpu = 1e9;
};

// The capture's steps one by one, as the pipeline runs them, each into a
// fresh store so that every object is written; in processor time, as the
// waits for the disk are the disk's.
bool time_steps(const fs::path& root, const fs::path& book, int rounds, Steps& best) {
  for (int round = 0; round < rounds; ++round) {
    const fs::path folder = root / ("steps" + std::to_string(round));
    fs::create_directories(folder);
    auto store = store::open_object_store(folder, store::StoreCreation::allowed);
    if (!store) return fail(store.error()) == 0;

    double start = process_cpu_seconds();
    const std::string bytes = read_file(book);
    best.read = std::min(best.read, process_cpu_seconds() - start);
    start = process_cpu_seconds();
    const std::string hash = store::content_hash(bytes);
    best.hash = std::min(best.hash, process_cpu_seconds() - start);
    start = process_cpu_seconds();
    auto parsed = excel::parse_workbook(bytes);
    best.parse = std::min(best.parse, process_cpu_seconds() - start);
    if (!parsed) return fail(parsed.error()) == 0;
    start = process_cpu_seconds();
    auto source = store::put_object(*store, bytes);
    best.store_file = std::min(best.store_file, process_cpu_seconds() - start);
    if (!source) return fail(source.error()) == 0;
    start = process_cpu_seconds();
    auto payload = excel::serialize_stored_snapshot(excel::kCurrentCaptureFormat, *parsed,
                                                    excel::RecoverySource{*source, "xlsx"});
    best.serialize = std::min(best.serialize, process_cpu_seconds() - start);
    if (!payload) return fail(payload.error()) == 0;
    start = process_cpu_seconds();
    auto stored = store::put_object(*store, *payload);
    best.store_payload = std::min(best.store_payload, process_cpu_seconds() - start);
    if (!stored) return fail(stored.error()) == 0;

    const fs::path again = root / ("streamed" + std::to_string(round));
    fs::create_directories(again);
    auto other = store::open_object_store(again, store::StoreCreation::allowed);
    if (!other) return fail(other.error()) == 0;
    start = process_cpu_seconds();
    const auto wall_start = Clock::now();
    store::ObjectStreamCompressor compressor(1);
    const core::Status streamed = excel::stream_stored_snapshot(
        excel::kCurrentCaptureFormat, *parsed, excel::RecoverySource{*source, "xlsx"},
        [&compressor](std::string_view piece) { compressor.add(piece); }, size_t{1} << 20);
    if (!streamed) return fail(streamed.error()) == 0;
    auto streamed_hash = store::put_prepared_object(*other, compressor.finish());
    best.streamed_payload_cpu = std::min(best.streamed_payload_cpu, process_cpu_seconds() - start);
    best.streamed_payload_wall = std::min(best.streamed_payload_wall, seconds_since(wall_start));
    if (!streamed_hash) return fail(streamed_hash.error()) == 0;
    if (*streamed_hash != *stored) return fail("the streamed payload has another name") == 0;
  }
  return true;
}

int capture_bench(const fs::path& given, int rounds) {
  const fs::path root = make_folder("morvek-bench-capture");
  if (root.empty()) return fail("cannot create a folder");
  fs::path book = given;
  if (book.empty()) {
    book = root / "Standard.xlsx";
    if (!generate_standard(book)) return fail("generation failed");
  }
  const uint64_t packed = fs::file_size(book);
  const uint64_t expanded = expanded_size(read_file(book));
  const long rss_before = peak_rss_mb();

  const Timing cold = capture_once(root / "cold", book);
  if (cold.wall < 0) return 1;
  const long rss_cold = peak_rss_mb();
  Timing warm{1e9, 1e9};
  for (int round = 0; round < rounds; ++round) {
    const Timing timing = capture_once(root / ("warm" + std::to_string(round)), book);
    if (timing.wall < 0) return 1;
    warm.wall = std::min(warm.wall, timing.wall);
    warm.cpu = std::min(warm.cpu, timing.cpu);
  }
  Steps steps;
  if (!time_steps(root, book, rounds, steps)) return 1;

  std::printf("workbook %s: %.1f MB packed, %.1f MB expanded\n", book.c_str(),
              static_cast<double>(packed) / 1e6, static_cast<double>(expanded) / 1e6);
  std::printf(
      "create_snapshot cold: %.3f s wall, %.3f s processor (the first capture of this "
      "process)\n",
      cold.wall, cold.cpu);
  std::printf("create_snapshot warm: %.3f s wall, %.3f s processor (best of %d)\n", warm.wall,
              warm.cpu, rounds);
  std::printf(
      "steps in processor time (best of %d): read %.3f s, hash %.3f s, parse %.3f s, store file "
      "%.3f s, serialize "
      "%.3f s, store payload %.3f s; sum %.3f s\n",
      rounds, steps.read, steps.hash, steps.parse, steps.store_file, steps.serialize,
      steps.store_payload,
      steps.read + steps.hash + steps.parse + steps.store_file + steps.serialize +
          steps.store_payload);
  std::printf(
      "payload serialised into the compressor and stored (best of %d): %.3f s wall, %.3f s "
      "processor\n",
      rounds, steps.streamed_payload_wall, steps.streamed_payload_cpu);
  std::printf("peak memory: %ld MB before, %ld MB after the cold capture (%.2f x expanded)\n",
              rss_before, rss_cold,
              expanded == 0
                  ? 0.0
                  : static_cast<double>(rss_cold) * 1048576.0 / static_cast<double>(expanded));
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}

int capture_once_bench(const fs::path& book) {
  const fs::path root = make_folder("morvek-bench-capture");
  if (root.empty()) return fail("cannot create a folder");
  const uint64_t expanded = expanded_size(read_file(book));
  const Timing cold = capture_once(root / "cold", book);
  std::error_code ignored;
  fs::remove_all(root, ignored);
  if (cold.wall < 0) return 1;
  const long rss = peak_rss_mb();
  std::printf(
      "create_snapshot cold: %.3f s wall, %.3f s processor; peak memory %ld MB (%.2f x "
      "expanded)\n",
      cold.wall, cold.cpu, rss,
      expanded == 0 ? 0.0 : static_cast<double>(rss) * 1048576.0 / static_cast<double>(expanded));
  return 0;
}

// One-value rows written top-down or bottom-up.
std::string rows_workbook(uint32_t rows, bool bottom_up) {
  std::string data;
  data.reserve(size_t{rows} * 48);
  for (uint32_t k = 0; k < rows; ++k) {
    const std::string r = std::to_string(bottom_up ? rows - k : k + 1);
    data += "<row r=\"" + r + "\"><c r=\"A" + r + "\"><v>" + r + "</v></c></row>";
  }
  return data;
}

// A one-sheet package around the worksheet part `sheet`.
std::string workbook_with_sheet(const std::string& sheet) {
  const std::string relationships_ns =
      "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  excel::ZipWriter writer;
  writer.add("xl/_rels/workbook.xml.rels",
             "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
             "relationships\"><Relationship Id=\"rId1\" Type=\"" +
                 relationships_ns +
                 "/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>");
  writer.add("xl/workbook.xml",
             "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
             "xmlns:r=\"" +
                 relationships_ns +
                 "\"><sheets><sheet name=\"Sheet1\" sheetId=\"1\" "
                 "r:id=\"rId1\"/></sheets></workbook>");
  writer.add("xl/worksheets/sheet1.xml", sheet, excel::ZipEntryOptions{.level = 1});
  auto bytes = writer.finish();
  return bytes ? *bytes : std::string();
}

int descending_bench(uint32_t rows) {
  for (const bool bottom_up : {false, true}) {
    const std::string sheet =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet "
        "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" +
        rows_workbook(rows, bottom_up) + "</sheetData></worksheet>";
    const std::string bytes = workbook_with_sheet(sheet);
    const auto start = Clock::now();
    auto parsed = excel::parse_workbook(bytes);
    const double seconds = seconds_since(start);
    if (!parsed) return fail(parsed.error());
    std::printf("%u rows %s: parse_workbook %.3f s, %llu cells\n", rows,
                bottom_up ? "bottom-up" : "top-down", seconds,
                static_cast<unsigned long long>(parsed->metadata.cell_count));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string first = argc > 1 ? argv[1] : "";
  if (first == "descending") {
    return descending_bench(argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 200'000);
  }
  const auto no_workbook = [](const char* path) {
    std::error_code error;
    return !fs::is_regular_file(path, error);
  };
  if (first == "once" && argc > 2) {
    if (no_workbook(argv[2])) return fail(std::string("no workbook file at ") + argv[2]);
    return capture_once_bench(argv[2]);
  }
  if (!first.empty() && no_workbook(first.c_str())) {
    return fail("no workbook file at " + first +
                "\nusage: bench_capture [FILE] [ROUNDS] | once FILE | descending [ROWS]");
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  return capture_bench(first, rounds);
}
