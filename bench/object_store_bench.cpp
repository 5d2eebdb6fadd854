// Speed of the object store on the machine at hand, against the figures the
// application needs. Run from a release build, on the disk that will hold the
// data folder:
//   bench_object_store [folder]   (default: a new folder under $TMPDIR or /tmp)
// Every put is durable (file and folder flushed, row committed). The store
// is created fresh in a sub-folder per measurement and removed afterwards.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bench/measure.h"
#include "platform/files.h"
#include "snapshot-store/metadata_database.h"
#include "snapshot-store/object_file.h"
#include "snapshot-store/object_hash.h"
#include "snapshot-store/object_store.h"
#include "snapshot-store/object_sweep.h"

namespace {

using morvek::bench::Clock;
using morvek::bench::seconds_since;

using morvek::store::ObjectStore;
// Reports which step failed and why, then ends the process with status 1, so no later figure is
// reported after a failure.
[[noreturn]] void fail(const std::string& what, const std::string& why) {
  std::fprintf(stderr, "%s failed: %s\n", what.c_str(), why.c_str());
  std::exit(1);
}

// Figures that missed their target; main returns 1 when any did.
int failures = 0;

// at_least chooses the direction: rates must reach the target, times must stay at or under it. For
// example, 250 puts per second against a target of 300 with at_least true is counted as missed.
void report(const char* what, double value, const char* unit, double target, bool at_least) {
  const bool met = at_least ? value >= target : value <= target;
  if (!met) ++failures;
  std::printf("%-44s %12.1f %-9s (needs %s %.0f)  %s\n", what, value, unit,
              at_least ? ">=" : "<=", target, met ? "ok" : "MISSED");
}

// Bytes shaped like a stored snapshot payload: JSON-like text with varied
// numbers, which zstd shrinks a few times, as it does real payloads.
std::string payload(std::size_t size, std::uint64_t seed) {
  std::string bytes;
  bytes.reserve(size + 64);
  // Seed 0 starts the state at 1, so the shift-xor generator never starts from a zero state, which
  // would stay zero.
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  while (bytes.size() < size) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // One record is at most 46 characters, within the 64 spare bytes reserved.
    bytes += "{\"r\":" + std::to_string(state % 100000) + ",\"c\":" + std::to_string(state % 64) +
             ",\"v\":\"" + std::to_string(state) + "\"},";
  }
  // The loop overshoots by up to one record; this cuts the text to exactly size bytes.
  bytes.resize(size);
  return bytes;
}

ObjectStore open_new(const std::filesystem::path& folder) {
  std::error_code ignored;
  // Clears anything left at the folder so each measurement starts from an empty store; the error
  // is ignored because a missing folder is the usual case.
  std::filesystem::remove_all(folder, ignored);
  auto store = morvek::store::open_object_store(folder, morvek::store::StoreCreation::allowed);
  if (!store) fail("open", store.error());
  return std::move(store).value();
}

// Puts `count` objects of `size` bytes; returns their hashes and the rate.
std::vector<std::string> put_many(const ObjectStore& store, std::size_t count, std::size_t size,
                                  double& per_second) {
  std::vector<std::string> inputs;
  // Payloads are built before the clock starts, so only the puts are timed; seeds 1..count make
  // every payload differ.
  for (std::size_t i = 0; i < count; ++i) inputs.push_back(payload(size, i + 1));
  std::vector<std::string> hashes;
  const auto start = Clock::now();
  for (const std::string& bytes : inputs) {
    auto hash = morvek::store::put_object(store, bytes);
    if (!hash) fail("put", hash.error());
    hashes.push_back(std::move(hash).value());
  }
  // The rate is count over elapsed seconds, for example 1,000 puts in 2.5 s gives 400 per second.
  per_second = static_cast<double>(count) / seconds_since(start);
  return hashes;
}

// Reads each hash rounds times; 20 rounds over 1,000 hashes in 2 s gives 10,000 per second. Each
// result is only checked for an error here.
double get_rate(const ObjectStore& store, const std::vector<std::string>& hashes,
                std::size_t rounds) {
  const auto start = Clock::now();
  for (std::size_t round = 0; round < rounds; ++round) {
    for (const std::string& hash : hashes) {
      auto bytes = morvek::store::get_object(store, hash);
      if (!bytes) fail("get", bytes.error());
    }
  }
  return static_cast<double>(rounds * hashes.size()) / seconds_since(start);
}

// A store of `count` small objects, written directly (files unflushed, rows
// in one transaction) because a hundred thousand durable puts would take
// minutes and measure nothing new. Every object gets a link row, so all of
// them can be roots of a sweep.
std::set<std::string> populate(const std::filesystem::path& folder, std::size_t count) {
  { ObjectStore made = open_new(folder); }
  // The store made just above is closed at the end of its block; the database is then opened
  // directly, with a 5,000 ms timeout passed.
  auto database =
      morvek::store::open_database(folder / "metadata.db", morvek::store::DatabaseOpen::read_write,
                                   std::chrono::milliseconds(5000));
  if (!database) fail("populate", database.error());
  // All rows go in one transaction, committed after the loop.
  if (auto begun = morvek::store::execute(*database, "BEGIN"); !begun)
    fail("populate", begun.error());
  auto insert_object = morvek::store::prepare(
      *database,
      "INSERT INTO objects (hash, size, compressed_size, created_at) VALUES (?, ?, ?, 0)");
  auto insert_link =
      morvek::store::prepare(*database, "INSERT INTO object_links (hash, target) VALUES (?, NULL)");
  if (!insert_object || !insert_link) fail("populate", "prepare");
  std::set<std::string> hashes;
  for (std::size_t i = 0; i < count; ++i) {
    // The index prefix keeps every object's bytes distinct.
    const std::string bytes = "object " + std::to_string(i) + " " + payload(64, i);
    const std::string hash = morvek::store::content_hash(bytes);
    const auto compressed = morvek::store::compress_object(bytes);
    if (!compressed) fail("populate", compressed.error());
    const std::string_view frame = compressed->bytes();
    // Puts the file where the store expects it for this hash and creates its parent folders first.
    const auto path = morvek::store::object_path(folder, hash);
    if (auto made = morvek::platform::create_private_directories(path.parent_path()); !made) {
      fail("populate", made.error());
    }
    auto file = fopen(path.c_str(), "wb");
    if (file == nullptr) fail("populate", path.string());
    // The file holds the compressed frame, and its size is recorded as compressed_size below.
    std::fwrite(frame.data(), 1, frame.size(), file);
    std::fclose(file);
    // Both statements are reset before binding so they can run again for each object.
    insert_object->reset();
    insert_link->reset();
    if (!insert_object->bind_text(1, hash) ||
        !insert_object->bind_int64(2, static_cast<std::int64_t>(bytes.size())) ||
        !insert_object->bind_int64(3, static_cast<std::int64_t>(frame.size())) ||
        !insert_object->step() || !insert_link->bind_text(1, hash) || !insert_link->step()) {
      fail("populate", database->error_text());
    }
    // The set becomes the roots passed to the sweep in main.
    hashes.insert(hash);
  }
  if (auto committed = morvek::store::execute(*database, "COMMIT"); !committed) {
    fail("populate", committed.error());
  }
  return hashes;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path base;
  if (argc > 1) {
    base = argv[1];
    std::filesystem::create_directories(base);
  } else {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/morvek-bench-XXXXXX";
    // mkdtemp replaces the trailing XXXXXX in place, so pattern then names the new folder.
    if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp", pattern);
    base = pattern;
  }
  std::printf("data folder under %s\n\n", base.c_str());

  {
    // Each measurement is in its own block, so its store closes before the next one opens.
    const ObjectStore store = open_new(base / "small");
    double put_per_second = 0;
    const auto hashes = put_many(store, 1000, 4096, put_per_second);
    report("durable put, 4 KiB objects", put_per_second, "per s", 300, true);
    report("verified get, 4 KiB objects", get_rate(store, hashes, 20), "per s", 5000, true);
    double again_per_second = 0;
    // The same seeds 1..1000 give the same payloads again, so this times puts of content already
    // stored; it has no target.
    put_many(store, 1000, 4096, again_per_second);
    std::printf("%-44s %12.1f per s\n", "put of 4 KiB objects already stored", again_per_second);
  }
  {
    const ObjectStore store = open_new(base / "medium");
    double put_per_second = 0;
    // 100 objects of 1 << 20 = 1,048,576 bytes.
    const auto hashes = put_many(store, 100, 1 << 20, put_per_second);
    report("durable put, 1 MiB objects", put_per_second, "per s", 50, true);
    report("verified get, 1 MiB objects", get_rate(store, hashes, 5), "per s", 200, true);
  }
  {
    const ObjectStore store = open_new(base / "large");
    // 256 << 20 = 268,435,456 bytes, generated before the clock starts.
    const std::string bytes = payload(std::size_t{256} << 20, 7);
    auto start = Clock::now();
    const auto hash = morvek::store::put_object(store, bytes);
    const double put_seconds = seconds_since(start);
    if (!hash) fail("put", hash.error());
    report("durable put, one 256 MiB object", put_seconds, "s", 3, false);
    start = Clock::now();
    const auto back = morvek::store::get_object(store, *hash);
    const double get_seconds = seconds_since(start);
    // The full 256 MiB is compared with what was put.
    if (!back || *back != bytes) fail("get", back ? "different bytes" : back.error());
    std::printf("%-44s %12.3f s\n", "verified get, one 256 MiB object", get_seconds);
  }
  {
    const auto folder = base / "many";
    auto start = Clock::now();
    const std::set<std::string> roots = populate(folder, 100000);
    std::printf("%-44s %12.1f s\n", "(setup: 100,000 objects written directly)",
                seconds_since(start));
    auto store =
        morvek::store::open_object_store(folder, morvek::store::StoreCreation::existing_only);
    if (!store) fail("open", store.error());

    std::vector<double> times;
    for (int run = 0; run < 5; ++run) {
      start = Clock::now();
      const auto usage = morvek::store::object_store_usage(*store);
      times.push_back(seconds_since(start) * 1000);
      // Every run must count all 100,000 objects, or the run fails.
      if (!usage || usage->objects != 100000) fail("usage", usage ? "wrong count" : usage.error());
    }
    std::sort(times.begin(), times.end());
    // With five runs, index 5 / 2 = 2 is the third smallest time, the median.
    report("usage query over 100,000 objects (median)", times[times.size() / 2], "ms", 50, false);

    start = Clock::now();
    // Every object is passed as a root, so the sweep must remove nothing; any removal or leftover
    // file fails the run.
    const auto swept = morvek::store::remove_unreferenced_objects(*store, roots);
    const double sweep_seconds = seconds_since(start);
    if (!swept) fail("sweep", swept.error());
    if (swept->objects != 0 || swept->stray_files != 0 || swept->files_left != 0) {
      fail("sweep", "removed something");
    }
    report("sweep of 100,000 objects, nothing to remove", sweep_seconds, "s", 5, false);
  }

  std::error_code ignored;
  // Only a folder made by mkdtemp is removed; a folder given on the command line is left with its
  // sub-folders.
  if (argc <= 1) std::filesystem::remove_all(base, ignored);
  std::printf("\n%s\n", failures == 0 ? "all figures met" : "SOME FIGURES MISSED");
  return failures == 0 ? 0 : 1;
}
