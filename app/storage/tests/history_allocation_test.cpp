// A failed allocation while the history is changed fails that one change:
// the history stays as it was, no lock is poisoned, and the same change
// goes through once memory is there again.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/storage/history_commands.h"
#include "app/storage/purge.h"
#include "app/storage/retention.h"
#include "app/storage/settings_commands.h"
#include "app/storage/tests/purge_test_support.h"
#include "app/storage/tests/storage_test_support.h"
#include "vcs-graph/tests/graph_fixtures.h"

namespace morvek::app {
namespace {

using graph::testing::text;
using testing::capture_objects;
using testing::history_of;
using testing::history_on_disk;
using testing::install;
using testing::kPlanKey;
using testing::node_with;
using testing::StorageFixture;

// What each change answers when the history copy cannot be allocated.
constexpr const char* kOutOfMemory = "Background operation failed: out of memory";
// A fixed current time for the retention calls.
const core::UtcTime kNow = graph::testing::utc(2025, 6, 1, 12);

// What a change answered: its error text, or the warning of a success.
using Change = std::function<std::string(AppStorage&)>;

// Empty text on success and the error text otherwise, so that every command's Result compares as
// one string.
template <class T>
std::string answer_of(const core::Result<T>& result) {
  return result ? std::string() : result.error();
}

TEST(HistoryChangeAllocation, FailsThatChangeAloneAndPoisonsNoLock) {
  struct Case {
    const char* what;
    Change change;
    std::string failed;  // the answer while the allocation fails
  };
  // set_retention saves the limit before applying it. Its failure therefore says the limit stands
  // and quotes the allocation error.
  const std::string not_applied =
      "The limit is saved, but it could not be applied now: " + std::string(kOutOfMemory) +
      " MORVEK applies it at its next clean-up.";
  // Each case is run twice on a fresh storage: first with the allocation failing, then normally.
  const std::vector<Case> cases = {
      {"archive", [](AppStorage& s) { return answer_of(archive_snapshot(s, text(2))); },
       kOutOfMemory},
      {"revert", [](AppStorage& s) { return answer_of(revert_to_snapshot(s, kPlanKey, text(1))); },
       kOutOfMemory},
      {"fork", [](AppStorage& s) { return answer_of(fork_snapshot(s, kPlanKey, text(1))); },
       kOutOfMemory},
      {"delete", [](AppStorage& s) { return answer_of(delete_snapshot(s, text(2), true)); },
       kOutOfMemory},
      // Once the limit is saved, a failure only delays its application.
      {"retention saved",
       [](AppStorage& s) {
         auto saved = set_retention(s, Retention::versions(1), 2, kNow);
         if (!saved) return saved.error();
         // Keeping one of three versions should remove two. Any other count answers "nothing
         // removed", which fails the second comparison.
         return saved->warning.value_or(saved->removed_snapshots == 2 ? "" : "nothing removed");
       },
       not_applied},
      {"retention pass",
       [](AppStorage& s) {
         auto loaded = get_settings(s);
         if (!loaded) return loaded.error();
         Settings settings = *loaded;
         settings.retention = Retention::versions(1);
         // This case saves the settings directly and then applies them, so the allocation failure
         // reaches the caller as the plain out-of-memory text.
         const platform::StorageWriteStatus written =
             save_settings(s.path(), settings, platform::no_previous_file());
         if (!written) return written.error();
         auto applied = apply_saved_retention_locked(s, kNow);
         if (!applied) return applied.error();
         return applied->removed_snapshots == 2 ? std::string() : std::string("nothing removed");
       },
       kOutOfMemory},
  };
  for (const Case& c : cases) {
    StorageFixture f;
    auto storage = f.open();
    ASSERT_TRUE(storage);
    std::vector<graph::SnapshotNode> nodes;
    // Three captured snapshots, 1 <- 2 <- 3 with main at 3, backed by real objects so that
    // retention can remove the older two.
    for (std::uint32_t n = 1; n <= 3; ++n) {
      const testing::Captured data = capture_objects(*storage, "snapshot " + std::to_string(n));
      nodes.push_back(n == 1 ? node_with(n, data.payload) : node_with(n, data.payload, {n - 1}));
    }
    graph::WorkbookGraphs graphs;
    graph::VersionGraph& graph = graphs.get_or_add(kPlanKey);
    for (auto& node : nodes) graph::testing::add(graph, std::move(node));
    graph::testing::branch(graph, "main", 3);
    install(*storage, graphs);

    // The next copy of the history fails to allocate. The change must fail with memory and
    // graphs.json as they were.
    f.failing_allocation = StorageStep::copy_history;
    EXPECT_EQ(c.change(*storage), c.failed) << c.what;
    // The fixture clears failing_allocation when the fault fires, so a value still set means the
    // copy never ran and the case proved nothing.
    EXPECT_FALSE(f.failing_allocation) << c.what << ": the history was never copied";
    // All seven storage locks must be left unpoisoned.
    EXPECT_EQ(testing::poisoned_locks(*storage), std::vector<bool>(7, false)) << c.what;
    EXPECT_EQ(history_of(*storage), graphs) << c.what;
    EXPECT_EQ(history_on_disk(*storage), graphs) << c.what;

    // The same change now succeeds and alters the history, which shows the failure left no lasting
    // harm.
    EXPECT_EQ(c.change(*storage), "") << c.what;
    EXPECT_NE(history_of(*storage), graphs) << c.what;
  }
}

}  // namespace
}  // namespace morvek::app
