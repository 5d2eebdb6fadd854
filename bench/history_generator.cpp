/*
 * Builds a synthetic workbook history in memory for the benchmarks. generate_history makes one
 * version graph per workbook and chains nodes through add_node, hashing each with content_hash and
 * dating it with one shared SteppingClock. Because the clock and the serial counter are shared,
 * timestamps keep rising and hash seeds keep changing across all workbooks. Each graph's main
 * branch ends on its last non-fork node.
 */
#include "bench/history_generator.h"

#include <string>

#include "core/time.h"

namespace morvek::bench {
namespace {

// Advances one minute (plus a few nanoseconds, so times keep all nine
// fraction digits) on every reading.
class SteppingClock final : public core::Clock {
 public:
  core::UtcTime now() const override {
    // Each reading adds one minute and 123,457 ns, so the first reading is 08:01:00.000123457.
    time_ += std::chrono::minutes(1) + std::chrono::nanoseconds(123'457);
    return time_;
  }

 private:
  // Mutable because now() is const but must advance the time on each reading.
  mutable core::UtcTime time_ = core::from_civil(core::CivilTime{2024, 1, 1, 8, 0, 0, 0});
};

std::string content_hash(uint64_t seed) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(64, '0');
  // Seed 0 starts the state at 1, not zero; a zero state would stay zero under the shift-xor steps
  // below.
  uint64_t state = seed * 0x9E37'79B9'7F4A'7C15ULL + 1;
  for (char& c : out) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // Each of the 64 digits takes the low four bits of the state after one more shift-xor round.
    c = kDigits[state & 0xF];
  }
  return out;
}

}  // namespace

graph::WorkbookGraphs generate_history(size_t workbooks, size_t nodes_per_workbook) {
  SteppingClock clock;
  graph::WorkbookGraphs history;
  uint64_t serial = 0;
  for (size_t w = 0; w < workbooks; ++w) {
    graph::VersionGraph g = graph::new_graph();
    g.nodes.reserve(nodes_per_workbook);
    std::vector<core::Uuid> parents;
    core::Uuid head{};
    for (size_t n = 0; n < nodes_per_workbook; ++n) {
      // With n counted from 0, n = 49, 99, … are forks; 49 also meets the archive test below, so
      // forks are archived too.
      const bool fork = n % 50 == 49;
      const std::string message =
          fork
              ? "Fork from " + core::to_string(head).substr(0, 8)
              : (n % 7 == 0 ? "Before the quarterly close, " + std::to_string(n) : "Auto-snapshot");
      // A fork gets the same parents as the next chain node, so it branches beside the chain from
      // its head.
      const core::Uuid id = graph::add_node(g, content_hash(++serial), message, parents, clock);
      if (n % 10 == 9) (void)graph::archive_node(g, id);
      // A fork never becomes the head or a parent, so the chain continues from the node before it.
      if (!fork) {
        head = id;
        parents.assign(1, id);
      }
    }
    // With no nodes, head is still the zero Uuid, so no branch is set.
    if (nodes_per_workbook > 0) (void)graph::set_branch_head(g, graph::kMainBranch, head);
    history.insert_or_assign(
        "file:v1:/home/user/Documents/Reports/Quarter " + std::to_string(w + 1) + " budget.xlsx",
        std::move(g));
  }
  return history;
}

}  // namespace morvek::bench
