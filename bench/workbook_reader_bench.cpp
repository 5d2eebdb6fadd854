// Times parse_workbook over workbooks generated the way the spreadsheet
// program writes them (bench/workbook_generator.h), and reports the peak
// resident memory of the parse.
//
//   bench_workbook_reader [standard]  100,000 rows x 10 columns: 1,000,000 cells, a third
//                                      each shared strings, floats (and dates) and shared
//                                      formulas, beside a summary and a lookup sheet
//   bench_workbook_reader formulas    500,000 x 10 with a shared formula and its cached
//                                      value in every cell: 5,000,000 values and as many
//                                      formulas, the most a capture allows
//   bench_workbook_reader over        the same with one cell more, the last of the sheet:
//                                      the parse fails at that cell, while the metadata is
//                                      read, before a single value is
//   bench_workbook_reader numbers     5,000,000 plain numbers, the most a capture allows
//   bench_workbook_reader double      10,000,000 plain numbers, twice the limit: the parse
//                                      fails half-way through the sheet, in about the time
//                                      it takes to inflate the sheet and read half of it
//   bench_workbook_reader parse FILE  parse a workbook file five times (for profiling)
//
// A workbook that parses is also timed step by step (the package check, the
// worksheet metadata, the values and formulas), each the best of five.
//   bench_workbook_reader write FILE  write the standard workbook to FILE
//
// Each workbook is generated in a child process and handed over as a file,
// so the parent's peak resident memory is that of reading and parsing it.
// Run from a release build, pinned to one core: taskset -c 0 bench_workbook_reader.

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "bench/workbook_generator.h"
#include "excel-parser/workbook_reader.h"
#include "excel-parser/workbook_vba.h"

namespace {

using namespace morvek;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The processor time of this thread: on a busy machine the wall time also
// counts the time other processes held the core.
double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

long peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

struct Scenario {
  const char* name;
  bench::WorkbookShape shape;
  int rounds;
  bool expect_failure;
};

// Generates the workbook in a child process and writes it to `path`.
bool generate_to_file(const Scenario& scenario, const std::string& path) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    const auto start = std::chrono::steady_clock::now();
    const bench::GeneratedWorkbook workbook = bench::generate_workbook(scenario.shape);
    std::ofstream(path, std::ios::binary)
        .write(workbook.bytes.data(), static_cast<std::streamsize>(workbook.bytes.size()));
    std::printf(
        "workbook: %llu cells (%llu strings, %llu numbers, %llu formulas), %.1f MB packed, "
        "%.1f MB expanded, generated in %.1f s\n",
        static_cast<unsigned long long>(workbook.cells),
        static_cast<unsigned long long>(workbook.strings),
        static_cast<unsigned long long>(workbook.numbers),
        static_cast<unsigned long long>(workbook.formulas),
        static_cast<double>(workbook.bytes.size()) / 1e6,
        static_cast<double>(workbook.expanded_bytes) / 1e6, seconds_since(start));
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string read_file(const char* path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

int parse_rounds(const Scenario& scenario, const std::string& bytes);

int run(const Scenario& scenario) {
  char path[] = "/tmp/morvek-bench-XXXXXX.xlsx";
  const int fd = mkstemps(path, 5);
  if (fd < 0) {
    std::perror("mkstemps");
    return 1;
  }
  close(fd);
  std::printf("== %s\n", scenario.name);
  std::fflush(stdout);
  if (!generate_to_file(scenario, path)) {
    std::fprintf(stderr, "generation failed\n");
    unlink(path);
    return 1;
  }
  const std::string bytes = read_file(path);
  unlink(path);
  return parse_rounds(scenario, bytes);
}

// The steps of parse_workbook one by one, each the best of `rounds`: where
// the time of a parse goes.
void print_steps(const std::string& bytes, int rounds) {
  double check = 1e9;
  double metadata = 1e9;
  double cells = 1e9;
  for (int round = 0; round < rounds; ++round) {
    double start = thread_cpu_seconds();
    auto package = excel::open_package_checked(bytes, excel::CaptureLimits{});
    check = std::min(check, thread_cpu_seconds() - start);
    if (!package) return;

    excel::CaptureBudget budget{excel::CaptureLimits{}};
    start = thread_cpu_seconds();
    auto is_1904 = excel::read_date_system(*package);
    auto sheets = excel::read_worksheet_metadata(*package, budget);
    metadata = std::min(metadata, thread_cpu_seconds() - start);
    if (!is_1904 || !sheets) return;

    start = thread_cpu_seconds();
    const excel::VbaCapture vba = excel::find_vba_project(*package);
    auto reader = excel::CellReader::open(*package);
    if (!reader) return;
    size_t kept = 0;
    for (const excel::ListedSheet& listed : reader->sheets()) {
      const auto found = sheets->find(listed.name);
      const excel::WorksheetMetadata* known = found == sheets->end() ? nullptr : &found->second;
      auto read = excel::read_sheet(*reader, listed.name, known, *is_1904, budget);
      if (!read) return;
      kept += read->cells.size() + vba.modules.size();
    }
    cells = std::min(cells, thread_cpu_seconds() - start);
    if (kept == 0) std::printf("(no cells)\n");
  }
  std::printf("  package check %.3f s, worksheet metadata %.3f s, values and formulas %.3f s\n",
              check, metadata, cells);
}

int parse_rounds(const Scenario& scenario, const std::string& bytes) {
  double best = 1e9;
  double best_cpu = 1e9;
  for (int round = 0; round < scenario.rounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = thread_cpu_seconds();
    auto snapshot = excel::parse_workbook(bytes);
    best_cpu = std::min(best_cpu, thread_cpu_seconds() - cpu_start);
    best = std::min(best, seconds_since(start));
    if (scenario.expect_failure) {
      if (snapshot) {
        std::fprintf(stderr, "the parse was expected to fail\n");
        return 1;
      }
      if (round == 0) std::printf("failed as expected: %s\n", snapshot.error().c_str());
      continue;
    }
    if (!snapshot) {
      std::fprintf(stderr, "parse failed: %s\n", snapshot.error().c_str());
      return 1;
    }
    if (round == 0) {
      size_t formulas = 0;
      for (const auto& [name, sheet] : snapshot->sheets) formulas += sheet.formulas.size();
      std::printf("snapshot: %llu values, %zu formulas, %zu sheets\n",
                  static_cast<unsigned long long>(snapshot->metadata.cell_count), formulas,
                  snapshot->sheets.size());
    }
  }
  std::printf("parse_workbook: %.3f s wall, %.3f s processor (best of %d), peak RSS %ld MB\n", best,
              best_cpu, scenario.rounds, peak_rss_mb());
  if (!scenario.expect_failure && scenario.rounds > 1) print_steps(bytes, scenario.rounds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string which = argc > 1 ? argv[1] : "standard";
  bench::WorkbookShape shape;
  if (which == "parse" && argc == 3) {
    return parse_rounds({argv[2], shape, 5, false}, read_file(argv[2]));
  }
  if (which == "write" && argc == 3) {
    const bench::GeneratedWorkbook workbook = bench::generate_workbook(shape);
    std::ofstream(argv[2], std::ios::binary)
        .write(workbook.bytes.data(), static_cast<std::streamsize>(workbook.bytes.size()));
    return 0;
  }
  if (which == "standard") {
    return run({"100,000 x 10: strings, floats, dates, shared formulas", shape, 5, false});
  }
  shape.rows = 500'000;
  shape.formulas_everywhere = true;
  shape.extra_sheets = false;
  shape.level = 1;
  if (which == "formulas") {
    return run({"500,000 x 10, a shared formula in every cell", shape, 1, false});
  }
  if (which == "over") {
    shape.rows = 500'001;
    shape.last_row_cells = 1;
    return run({"5,000,001 cells: one over the limit", shape, 1, true});
  }
  shape.formulas_everywhere = false;
  shape.numbers_only = true;
  if (which == "numbers") {
    return run({"5,000,000 plain numbers", shape, 1, false});
  }
  if (which == "double") {
    shape.rows = 1'000'000;
    return run({"10,000,000 plain numbers: twice the limit", shape, 1, true});
  }
  std::fprintf(stderr,
               "usage: bench_workbook_reader [standard|formulas|over|numbers|double] | parse FILE "
               "| write FILE\n");
  return 2;
}
