// The log events of deletion, clean-up, retention and the maintenance pass.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "app/storage/purge.h"
#include "app/storage/retention.h"
#include "app/storage/settings.h"
#include "app/storage/tests/app_test_support.h"
#include "app/storage/tests/logged/captured_lines.h"
#include "app/storage/tests/purge_test_support.h"
#include "app/storage/tests/storage_test_support.h"
#include "vcs-graph/tests/graph_fixtures.h"

namespace morvek::app {
namespace {

using graph::testing::text;
using testing::capture_objects;
using testing::Captured;
using testing::captured;
using ::testing::ElementsAre;
using testing::install;
using ::testing::IsEmpty;
using testing::kPlanKey;
using testing::node_with;
using testing::payload_text;
using testing::put;
using testing::RecordingApp;
using testing::StorageFixture;

class PurgeEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    // The storage is held as a shared pointer so each test can pass it by reference to the purge
    // and retention calls; ASSERT here stops the test before its body runs on a failed open.
    storage = f.open();
    ASSERT_TRUE(storage);
    // The logger is process-wide, so lines from earlier tests and from this open are still queued;
    // draining here lets each test expect an exact list.
    captured().take();
  }

  // Plan: 1 <- 2, "main" on 2.
  void seed() {
    // Each capture stores the data of one snapshot, and a.payload and b.payload are what nodes 1
    // and 2 point at, so every stored object is in use after seeding.
    a = capture_objects(*storage, "a");
    b = capture_objects(*storage, "b");
    graph::WorkbookGraphs graphs;
    graph::VersionGraph& plan = graphs.get_or_add(kPlanKey);
    graph::testing::add(plan, node_with(1, a.payload));
    // The parent list {1} makes node 1 the older version; with "main" on 2, node 1 is the one the
    // deletion and retention tests remove.
    graph::testing::add(plan, node_with(2, b.payload, {1}));
    graph::testing::branch(plan, "main", 2);
    install(*storage, graphs);
    // Drains whatever install logged, so only the step under test is seen.
    captured().take();
  }

  // Levels are padded to five characters, hence the leading space before INFO. stray_files and
  // files_left are fixed at 0, so this only fits runs that leave none; freed_bytes is read from
  // each result, not predicted.
  std::string erased_line(std::uint64_t objects, std::uint64_t freed) {
    return " INFO gridkeep_lib::purge: Unused stored data erased objects=" +
           std::to_string(objects) + " stray_files=0 freed_bytes=" + std::to_string(freed) +
           " files_left=0";
  }

  // f owns the temporary folders, the clock and the fault switches the tests flip.
  StorageFixture f;
  std::shared_ptr<AppStorage> storage;
  Captured a;
  Captured b;
};

TEST_F(PurgeEvents, ACleanUpLogsOnlyWhenItRemovedSomething) {
  seed();
  // Right after seeding every object is referenced, so the clean-up erases nothing and writes no
  // line.
  auto nothing = run_storage_cleanup(*storage);
  ASSERT_TRUE(nothing);
  EXPECT_THAT(captured().take(), IsEmpty());
  // One object that no node references; the next run erases just it, giving objects=1.
  put(*storage, "stray");
  auto run = run_storage_cleanup(*storage);
  ASSERT_TRUE(run);
  EXPECT_THAT(captured().take(), ElementsAre(erased_line(1, run->freed_bytes)));
}

TEST_F(PurgeEvents, ADeletionLogsTheSnapshotAndTheErasedData) {
  seed();
  // The third argument shows up in the line as later_versions_confirmed=true; objects=2 is the
  // data only node 1 used.
  auto deleted = delete_snapshot(*storage, text(1), true);
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_THAT(captured().take(),
              ElementsAre(" INFO gridkeep_lib::purge: Snapshot deleted from history snapshot=" +
                              text(1) + " later_versions_confirmed=true",
                          erased_line(2, deleted->freed_bytes)));
}

TEST_F(PurgeEvents, APendingDeletionIsAWarning) {
  seed();
  // A third snapshot on top of 2 makes the deletion succeed with a warning, and the log then
  // carries a WARN quoting that warning instead of an erased line.
  const std::string newer = put(*storage, payload_text("new", 2));
  {
    // The history is read back, extended and installed again inside a block, so the local copy is
    // gone before the deletion.
    graph::WorkbookGraphs graphs = testing::history_of(*storage);
    graph::testing::add(*graphs.find_mutable(kPlanKey), node_with(3, newer, {2}));
    install(*storage, graphs);
  }
  captured().take();
  auto deleted = delete_snapshot(*storage, text(1), true);
  ASSERT_TRUE(deleted) << deleted.error();
  // Checked first so that *deleted->warning below always has a value.
  ASSERT_TRUE(deleted->warning);
  EXPECT_THAT(
      captured().take(),
      ElementsAre(" INFO gridkeep_lib::purge: Snapshot deleted from history snapshot=" + text(1) +
                      " later_versions_confirmed=true",
                  " WARN gridkeep_lib::purge: Stored data not erased yet snapshot=" + text(1) +
                      " warning=" + *deleted->warning));
}

TEST_F(PurgeEvents, SavingAndApplyingALimit) {
  seed();
  // versions(1) keeps one version per workbook: with 1 <- 2 and main on 2, node 1 is past the
  // limit, so snapshots=1 workbooks=1, and its data is erased as objects=2.
  auto saved = set_retention(*storage, Retention::versions(1), 1, f.clock.now());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_THAT(
      captured().take(),
      ElementsAre(
          " INFO gridkeep_lib::retention: Retention setting saved retention=Versions { versions: "
          "1 }",
          " INFO gridkeep_lib::retention: Snapshots past the limit removed snapshots=1 "
          "workbooks=1 retention=Versions { versions: 1 }",
          erased_line(2, saved->freed_bytes)));

  // Only the line this helper logs is checked here.
  const RetentionOutcome outcome = retention_not_applied_warning("History lock poisoned");
  EXPECT_THAT(captured().take(),
              ElementsAre(" WARN gridkeep_lib::retention: Saved retention limit not applied yet "
                          "error=History lock poisoned"));
}

TEST_F(PurgeEvents, TheMaintenancePassLogsItsFailures) {
  seed();
  RecordingApp app;
  // With the capture lock poisoned, both the retention step and the clean-up fail; the pass logs
  // each as a WARN and goes on, so exactly two lines appear in this order.
  testing::poison(storage->capture());
  run_maintenance_pass(*storage, app, f.clock.now());
  EXPECT_THAT(captured().take(),
              ElementsAre(" WARN gridkeep_lib::purge: Retention limit was not applied "
                          "error=Capture lock poisoned",
                          " WARN gridkeep_lib::purge: Storage clean-up did not run "
                          "error=Capture lock poisoned"));
}

TEST_F(PurgeEvents, TheMaintenancePassWarnsOfDataNotErased) {
  seed();
  const std::string newer = put(*storage, payload_text("new", 2));
  {
    graph::WorkbookGraphs graphs = testing::history_of(*storage);
    // Node 9 sits in a second workbook and points at the newer object; per the expected warning
    // its stored data cannot be read, which stops every erase of the pass.
    graph::testing::add(graphs.get_or_add("file:v1:/home/ann/New.xlsx"), node_with(9, newer));
    install(*storage, graphs);
  }
  Settings settings = default_settings(storage->path());
  settings.retention = Retention::versions(1);
  // The limit is saved to the settings file, where the pass reads it.
  ASSERT_TRUE(save_settings(storage->path(), settings, platform::no_previous_file()));
  captured().take();
  RecordingApp app;
  run_maintenance_pass(*storage, app, f.clock.now());
  const auto lines = captured().take();
  // The size is asserted first so lines[0] to lines[2] exist; PrintToString shows every line on
  // failure.
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0],
            " INFO gridkeep_lib::retention: Snapshots past the limit removed snapshots=1 "
            "workbooks=1 retention=Versions { versions: 1 }");
  // Only the prefix is fixed; the text after the snapshot's name is not checked.
  EXPECT_THAT(lines[1], ::testing::StartsWith(
                            " WARN gridkeep_lib::purge: Data of removed snapshots not erased yet "
                            "warning=Nothing was erased, because the stored data of one snapshot "
                            "cannot be read: \"snapshot 9\""));
  EXPECT_THAT(lines[2],
              ::testing::StartsWith(" WARN gridkeep_lib::purge: Storage clean-up did not run "
                                    "error=Nothing was erased"));
  // The removal is still announced to the page once, although its data stayed.
  EXPECT_THAT(app.events(), ElementsAre("snapshots-updated null"));
}

// A removal whose write stayed although it failed, with every later flush
// of the data folder failing: each clean-up says why it kept the data, and
// the pass's warning says the snapshots are removed, in the write's words.
TEST_F(PurgeEvents, TheMaintenancePassSaysWhyARemovalThatStayedKeptItsData) {
  seed();
  Settings settings = default_settings(storage->path());
  settings.retention = Retention::versions(1);
  ASSERT_TRUE(save_settings(storage->path(), settings, platform::no_previous_file()));
  captured().take();
  // The write of graphs.json fails and so does its undo, so the removal stays on disk; once limits
  // this to a single write.
  f.fail_undo(testing::UndoFault::put_back_flush, "graphs.json");
  f.undo.once = true;
  // Every flush of the data folder fails, so each later erase keeps the data.
  f.faults.failing_folder_flush = true;
  RecordingApp app;
  run_maintenance_pass(*storage, app, f.clock.now());
  // Faults are switched off before anything is read back.
  f.stop_failing_undo();
  f.faults.failing_folder_flush = false;
  const std::string graphs = (storage->path() / "graphs.json").string();
  const std::string write_error =
      testing::undo_failed_text(testing::UndoFault::put_back_flush, graphs);
  const std::string flush_error =
      "Failed to flush " + storage->path().string() + ": Input/output error (os error 5)";
  const std::string kept =
      " WARN gridkeep_lib::purge: Stored data kept until the history is on disk error=" +
      flush_error;
  // Order: the failed undo's ERROR, the removal, the pass's erase keeping the data, the pass's
  // warning in the write's words, the clean-up keeping it again, then the clean-up's failure.
  EXPECT_THAT(
      captured().take(),
      ElementsAre("ERROR gridkeep_lib::storage_format: A failed write could not be undone path=" +
                      graphs + " error=" + testing::kFolderFlushFailedText +
                      " cause=" + testing::kFolderFlushFailedText,
                  " INFO gridkeep_lib::retention: Snapshots past the limit removed snapshots=1 "
                  "workbooks=1 retention=Versions { versions: 1 }",
                  kept,
                  " WARN gridkeep_lib::purge: Data of removed snapshots not erased yet warning=" +
                      removed_data_kept_warning(write_error),
                  kept,
                  " WARN gridkeep_lib::purge: Storage clean-up did not run error=" +
                      history_not_on_disk_error(flush_error)));
  EXPECT_THAT(app.events(), ElementsAre("snapshots-updated null"));
  // Nothing was erased, so the data of node 1 is still there.
  EXPECT_TRUE(testing::stored(*storage, a.payload));
}

}  // namespace
}  // namespace morvek::app
