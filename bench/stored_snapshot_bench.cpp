// Serialises and reads back a generated snapshot, reporting wall time for
// each direction and the process's peak resident memory.
//   bench_stored_snapshot [cells]   (default 1,000,000)

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/measure.h"
#include "bench/snapshot_generator.h"
#include "excel-parser/stored_snapshot.h"

namespace {

using morvek::bench::peak_rss_mb;
using morvek::bench::seconds_since;

}  // namespace

int main(int argc, char** argv) {
  // The cell count comes from the first argument; a non-numeric one parses as 0.
  const size_t cells = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
  const morvek::excel::WorkbookSnapshot snapshot = morvek::bench::generate_snapshot(cells);
  // This peak is taken before serialising, as a baseline for the figure printed at the end.
  std::printf("cells: %zu, after generation peak RSS %ld MB\n", cells, peak_rss_mb());

  auto start = std::chrono::steady_clock::now();
  // Only the serialise call lies between start and seconds_since, so the time excludes printing
  // and checks.
  auto payload = morvek::excel::serialize_stored_snapshot(1, snapshot, std::nullopt);
  const double serialize_s = seconds_since(start);
  if (!payload) {
    std::fprintf(stderr, "serialize failed: %s\n", payload.error().c_str());
    return 1;
  }
  std::printf("serialize:   %.3f s (%zu bytes)\n", serialize_s, payload->size());

  start = std::chrono::steady_clock::now();
  auto back = morvek::excel::deserialize_workbook_snapshot(*payload);
  const double deserialize_s = seconds_since(start);
  if (!back) {
    std::fprintf(stderr, "deserialize failed: %s\n", back.error().c_str());
    return 1;
  }
  std::printf("deserialize: %.3f s\n", deserialize_s);
  // Equality of the read-back snapshot with the generated one decides both the printed answer and
  // the exit status.
  std::printf("round trip equal: %s\n", *back == snapshot ? "yes" : "NO");
  std::printf("peak RSS: %ld MB\n", peak_rss_mb());
  return *back == snapshot ? 0 : 1;
}
