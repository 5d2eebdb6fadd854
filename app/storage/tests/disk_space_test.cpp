/*
 * Tests the pause of capture on low disk space and the storage usage report. check_capture_space
 * reads the storage's free space and sets the storage's capture_paused flag. It answers with the
 * pause and an announcement, which comes only at the start of a low-space episode.
 * get_storage_usage combines snapshot and workbook counts, stored object bytes, free space, the
 * pause flag, the threshold and any clean-up blocking text, and storage_usage_to_json renders the
 * result. StorageFixture supplies the free space, except in one test that reads it from a small
 * real file system.
 */
#include "app/storage/disk_space.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/storage/tests/storage_test_support.h"
#include "platform/tests/file_system_faults.h"
#include "snapshot-store/metadata_database.h"

namespace morvek::app {
namespace {

using graph::NodeState;
using graph::testing::add;
using graph::testing::branch;
using graph::testing::node;
using testing::kBudgetKey;
using testing::kPlanKey;
using testing::poison;
using testing::StorageFixture;

namespace fs = std::filesystem;

// A std::string copy of the announcement, so that comparisons with optional<string> match.
const std::string kPaused(kCapturePausedText);

TEST(CaptureSpace, PausesBelowOneGibibyteOfKnownSpaceOnly) {
  struct Case {
    std::optional<std::uint64_t> free;
    bool paused;
  };
  // The threshold is 1'073'741'824 bytes. One byte below it pauses, exactly that amount does not,
  // and unknown space never pauses.
  const Case cases[] = {
      {0, true},
      {1'073'741'823, true},
      {1'073'741'824, false},
      {std::uint64_t{1} << 40, false},
      {std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_low_disk_space(c.free), c.paused);
    StorageFixture f;
    f.free_space = c.free;
    auto storage = f.open();
    ASSERT_TRUE(storage);
    const CaptureSpaceCheck check = check_capture_space(*storage);
    EXPECT_EQ(check.paused, c.paused);
    EXPECT_EQ(check.announcement, c.paused ? std::optional<std::string>(kPaused) : std::nullopt);
    // The check stores its answer in the storage's flag, which the usage report then reads back.
    EXPECT_EQ(storage->capture_paused().load(), c.paused);
    auto usage = get_storage_usage(*storage);
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->capture_paused, c.paused);
    EXPECT_EQ(usage->free_bytes, c.free);
  }
}

TEST(CaptureSpace, APauseIsAnnouncedOncePerEpisode) {
  StorageFixture f;
  auto storage = f.open();
  ASSERT_TRUE(storage);
  struct Step {
    std::optional<std::uint64_t> free;
    CaptureSpaceCheck expected;
  };
  // All steps share one storage, so each answer depends on the step before. The announcement comes
  // only when the state changes from not paused to paused.
  const Step steps[] = {
      {1000, {true, kPaused}},
      {1000, {true, std::nullopt}},
      // Unknown space ends the episode as enough space does.
      {std::nullopt, {false, std::nullopt}},
      {1000, {true, kPaused}},
      {kLowDiskBytes, {false, std::nullopt}},
      {kLowDiskBytes - 1, {true, kPaused}},
  };
  // The last two steps show kLowDiskBytes ending the episode and one byte less starting a new one
  // that is announced again.
  for (const Step& step : steps) {
    f.free_space = step.free;
    EXPECT_EQ(check_capture_space(*storage), step.expected);
  }
}

TEST(CaptureSpace, OfManyThreadsMeetingLowSpaceExactlyOneAnnounces) {
  StorageFixture f;
  f.free_space = 10;
  auto storage = f.open();
  ASSERT_TRUE(storage);
  constexpr int kThreads = 8;
  std::vector<CaptureSpaceCheck> checks(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // All 8 threads check at once against 10 free bytes. Each must see the pause, and the test
    // requires exactly one to carry the announcement.
    threads.emplace_back(
        [&, i] { checks[static_cast<size_t>(i)] = check_capture_space(*storage); });
  }
  for (auto& t : threads) t.join();
  int announced = 0;
  for (const auto& check : checks) {
    EXPECT_TRUE(check.paused);
    announced += check.announcement.has_value() ? 1 : 0;
  }
  EXPECT_EQ(announced, 1);
}

TEST(CaptureSpace, ASmallFileSystemPausesCaptureForReal) {
  StorageFixture f;
  // A 16 MiB file system mounted under the home folder; the test is skipped when it cannot be
  // mounted.
  platform::testing::SmallFileSystem small(f.home / "small", "16m");
  SKIP_UNLESS_MOUNTED(small);
  f.data = f.home / "small" / "data";
  f.environment.free_space = nullptr;  // the system's own answer
  auto storage = f.open();
  ASSERT_TRUE(storage);
  const CaptureSpaceCheck check = check_capture_space(*storage);
  EXPECT_EQ(check, (CaptureSpaceCheck{true, kPaused}));
  auto usage = get_storage_usage(*storage);
  ASSERT_TRUE(usage) << usage.error();
  ASSERT_TRUE(usage->free_bytes.has_value());
  // The real free space lies between 0 and 16 MiB, far under the 1 GiB threshold.
  EXPECT_LT(*usage->free_bytes, std::uint64_t{16} << 20);
  EXPECT_GT(*usage->free_bytes, 0u);
  EXPECT_TRUE(usage->capture_paused);
}

TEST(StorageUsage, CountsVersionsThatAreNotDeletedAndTheStoredBytes) {
  StorageFixture f;
  graph::WorkbookGraphs graphs;
  // Plan holds nodes 1 to 3 with 2 archived, plus deleted node 4, and Budget holds only a deleted
  // node. The expected 3 snapshots and 1 workbook show that archived nodes count, while deleted
  // nodes and workbooks with no other node do not.
  graph::VersionGraph plan = graph::testing::chain(3);
  plan.nodes.at(graph::testing::id(2)).state = NodeState::Archived;
  add(plan, node(4, {3}, NodeState::Deleted));
  graphs.insert_or_assign(kPlanKey, plan);
  graph::VersionGraph gone;
  add(gone, node(20, {}, NodeState::Deleted));
  branch(gone, "main", 20);
  graphs.insert_or_assign(kBudgetKey, gone);
  f.seed_history(graphs);
  {
    // The objects are put before the storage opens, inside a block so that this store handle goes
    // out of scope first.
    auto store = store::open_object_store(f.data, store::StoreCreation::existing_only);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store::put_object(*store, std::string(5000, 'a')));
    ASSERT_TRUE(store::put_object(*store, "a short one"));
  }
  f.free_space = std::uint64_t{5} << 30;
  auto storage = f.open();
  ASSERT_TRUE(storage);
  // stored_bytes is checked against the store's own compressed total, not a fixed number.
  const auto stored = store::object_store_usage(storage->store());
  ASSERT_TRUE(stored);
  ASSERT_GT(stored->compressed_bytes, 0u);

  auto usage = get_storage_usage(*storage);
  ASSERT_TRUE(usage) << usage.error();
  // Field order: snapshots, workbooks, stored bytes, free bytes, paused, threshold, clean-up
  // blocking text. 5 << 30 is 5368709120 bytes, which is well above the threshold.
  EXPECT_EQ(*usage, (StorageUsage{3, 1, stored->compressed_bytes, std::uint64_t{5} << 30, false,
                                  kLowDiskBytes, std::nullopt}));
  EXPECT_EQ(*storage_usage_to_json(*usage),
            R"({"snapshots":3,"workbooks":1,"stored_bytes":)" +
                std::to_string(stored->compressed_bytes) +
                R"(,"free_bytes":5368709120,"capture_paused":false,"low_disk_bytes":1073741824,)"
                R"("clean_up_blocked":null})");
}

TEST(StorageUsage, AnEmptyStorageAndUnknownSpace) {
  StorageFixture f;
  f.free_space = std::nullopt;
  auto storage = f.open();
  ASSERT_TRUE(storage);
  **storage->clean_up_state().lock() = "Object 12 has no recorded link; nothing was removed";
  // A blocking text set through the locked clean-up state shows up as clean_up_blocked, and
  // unknown free space renders as null.
  auto usage = get_storage_usage(*storage);
  ASSERT_TRUE(usage);
  EXPECT_EQ(*storage_usage_to_json(*usage),
            R"({"snapshots":0,"workbooks":0,"stored_bytes":0,"free_bytes":null,)"
            R"("capture_paused":false,"low_disk_bytes":1073741824,)"
            R"("clean_up_blocked":"Object 12 has no recorded link; nothing was removed"})");
}

TEST(StorageUsage, PoisonedLocksFailTheQuery) {
  StorageFixture f;
  {
    auto storage = f.open();
    ASSERT_TRUE(storage);
    // Here a poisoned history lock fails the query with an error rather than a panic.
    poison(storage->history());
    EXPECT_EQ(get_storage_usage(*storage).error(), "History lock poisoned");
  }
  // A second storage is opened after the first is gone, so that the clean-up lock is tested on its
  // own.
  auto storage = f.open();
  ASSERT_TRUE(storage);
  poison(storage->clean_up_state());
  EXPECT_EQ(get_storage_usage(*storage).error(), "Clean-up state lock poisoned");
}

}  // namespace
}  // namespace morvek::app
