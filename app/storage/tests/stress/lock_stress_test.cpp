// The history and settings commands run against each other, and against the
// lock sequences of capture (Capture, then Capture cache briefly, then
// History) and of saving a retention limit (Capture, then Settings), on many
// threads at once. Built to be run under ThreadSanitizer (preset tsan), which
// also reports any two locks ever taken in both orders. The counts are fixed,
// so the test checks outcomes, never timing: no commit is lost, memory
// matches graphs.json, and no settings change overwrites another.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/storage/disk_space.h"
#include "app/storage/history_commands.h"
#include "app/storage/settings_commands.h"
#include "app/storage/tests/storage_test_support.h"

namespace morvek::app {
namespace {

using graph::testing::id;
using graph::testing::text;
using testing::StorageFixture;

constexpr int kRounds = 60;
constexpr uint32_t kNodesPerWorkbook = 20;
const std::string kArchived = "file:v1:/stress/archived.xlsx";
const std::string kReverted = "file:v1:/stress/reverted.xlsx";
const std::string kForked = "file:v1:/stress/forked.xlsx";

// Workbook w holds nodes w*100+1 ... w*100+20 in one line, main on the last.
graph::VersionGraph line_of(uint32_t workbook) {
  graph::VersionGraph g;
  for (uint32_t n = 1; n <= kNodesPerWorkbook; ++n) {
    graph::SnapshotNode node = graph::testing::node(workbook * 100 + n);
    if (n > 1) node.parent_ids.push_back(id(workbook * 100 + n - 1));
    graph::testing::add(g, std::move(node));
  }
  graph::testing::branch(g, "main", workbook * 100 + kNodesPerWorkbook);
  return g;
}

TEST(LockStress, HistoryAndSettingsCommandsAgainstEachOtherAndCapture) {
  StorageFixture f;
  f.environment.clock = nullptr;  // fresh times from many threads
  graph::WorkbookGraphs graphs;
  graphs.insert_or_assign(kArchived, line_of(1));
  graphs.insert_or_assign(kReverted, line_of(2));
  graphs.insert_or_assign(kForked, line_of(3));
  f.seed_history(graphs);
  auto storage = f.open();
  ASSERT_TRUE(storage);

  std::atomic<int> failures{0};
  std::atomic<int> forks{0};
  auto expect = [&](bool ok) {
    if (!ok) failures.fetch_add(1);
  };
  std::vector<std::function<void()>> bodies;

  bodies.emplace_back([&] {  // archive and unarchive, one and many
    for (int i = 0; i < kRounds; ++i) {
      const std::string one = text(101 + static_cast<uint32_t>(i) % kNodesPerWorkbook);
      expect(archive_snapshot(*storage, one).ok());
      expect(unarchive_snapshot(*storage, one).ok());
      const std::vector<std::string> many = {text(101), text(110), one};
      expect(set_snapshots_archived(*storage, many, i % 2 == 0).ok());
    }
  });
  bodies.emplace_back([&] {  // revert to earlier versions of one workbook
    for (int i = 0; i < kRounds; ++i) {
      const uint32_t target = 201 + static_cast<uint32_t>(i) % kNodesPerWorkbook;
      expect(revert_to_snapshot(*storage, kReverted, text(target)).ok());
    }
  });
  bodies.emplace_back([&] {  // fork
    for (int i = 0; i < kRounds; ++i) {
      const uint32_t source = 301 + static_cast<uint32_t>(i) % kNodesPerWorkbook;
      const bool ok = fork_snapshot(*storage, kForked, text(source)).ok();
      expect(ok);
      if (ok) forks.fetch_add(1);
    }
  });
  bodies.emplace_back([&] {  // the readers
    for (int i = 0; i < kRounds; ++i) {
      expect(list_workbooks(*storage).size() == 3);
      expect(get_snapshots(*storage, kForked).ok());
      expect(get_storage_usage(*storage).ok());
    }
  });
  for (int writer = 0; writer < 2; ++writer) {
    bodies.emplace_back([&, writer] {  // settings: adds and removes of own paths
      for (int i = 0; i < kRounds; ++i) {
        const std::string path = "/stress/" + std::to_string(writer) + "/" + std::to_string(i);
        expect(add_monitored_workbook(*storage, path).ok());
        if (i % 3 == 0) expect(remove_monitored_workbook(*storage, path).ok());
      }
    });
  }
  bodies.emplace_back([&] {  // settings: preferences and reads
    for (int i = 0; i < kRounds; ++i) {
      expect(update_settings(*storage, Preferences{TrackingMode::OnSave, i % 2 == 0}).ok());
      expect(get_settings(*storage).ok());
    }
  });
  bodies.emplace_back([&] {  // capture's lock sequence, and a retention save's
    for (int i = 0; i < kRounds; ++i) {
      auto capture = storage->capture().lock();
      expect(capture.ok());
      {
        auto cache = storage->capture_cache().lock();
        expect(cache.ok());
        remember_capture_success(**cache, std::string(64, 'a'), "xlsx", std::to_string(i));
      }
      {
        auto history = storage->history().lock();
        expect(history.ok() && (*history)->size() == 3);
      }
      {
        auto settings = storage->settings().lock();
        expect(settings.ok() && load_settings(storage->path()).ok());
      }
    }
  });
  bodies.emplace_back([&] {  // the monitoring loops' bookkeeping, each lock alone
    for (int i = 0; i < kRounds; ++i) {
      {
        auto errors = storage->capture_errors().lock();
        expect(errors.ok());
        push_capture_error(**errors, "failure " + std::to_string(i % 25));
      }
      {
        auto state = storage->capture_state().lock();
        expect(state.ok());
        (*state)->reported_too_large.insert(std::to_string(i % 5));
      }
      check_capture_space(*storage);
    }
  });

  std::vector<std::thread> threads;
  for (auto& body : bodies) threads.emplace_back(body);
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(failures.load(), 0);
  const graph::WorkbookGraphs installed = **storage->history().lock();
  EXPECT_TRUE(graph::validate_graphs(installed));
  EXPECT_EQ(graph::load_graphs(f.data)->graphs, installed);
  EXPECT_EQ(installed.find(kForked)->nodes.size(),
            kNodesPerWorkbook + static_cast<size_t>(forks.load()));
  EXPECT_EQ(forks.load(), kRounds);

  std::set<std::string> expected;
  for (int writer = 0; writer < 2; ++writer) {
    for (int i = 0; i < kRounds; ++i) {
      if (i % 3 != 0)
        expected.insert("/stress/" + std::to_string(writer) + "/" + std::to_string(i));
    }
  }
  const auto settings = get_settings(*storage);
  ASSERT_TRUE(settings);
  EXPECT_EQ(std::set<std::string>(settings->monitored_workbooks.begin(),
                                  settings->monitored_workbooks.end()),
            expected);
  EXPECT_EQ(settings->monitored_workbooks.size(), expected.size());
  EXPECT_EQ(settings->tracking_mode, TrackingMode::OnSave);
}

}  // namespace
}  // namespace morvek::app
