// The real operations against each other on one small store: captures of
// two workbooks whose bytes keep changing (and coming back, so the capture
// cache is used), deletions, retention changes, clean-ups and history reads,
// each on its own thread. Built to be run under ThreadSanitizer (preset
// tsan), which reports any lock taken in both orders by the real code paths.
// The counts are fixed and the test checks outcomes, never timing: no
// answered capture is lost or kept wrongly, and everything listed can be
// read back, then again after the storage is opened anew.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/capture/capture.h"
#include "app/capture/recovery.h"
#include "app/storage/history_commands.h"
#include "app/storage/purge.h"
#include "app/storage/retention.h"
#include "app/storage/tests/storage_test_support.h"
#include "excel-parser/tests/workbook_fixture.h"
#include "platform/temp_file.h"
#include "snapshot-store/object_store.h"

namespace morvek::app {
namespace {

namespace fs = std::filesystem;
using excel::testing::one_value_workbook;
using testing::StorageFixture;
using testing::TestFolder;

constexpr int kCapturesPerWorkbook = 12;
constexpr int kVariants = 3;  // contents each workbook cycles through

// What the threads agree on: every answered capture and every answered
// removal, and the failures nobody expected.
struct Ledger {
  std::mutex mutex;
  std::map<std::string, std::string> captured;  // snapshot id -> the bytes captured
  std::set<std::string> deleted;
  std::uint64_t removed_by_retention = 0;
  std::vector<std::string> unexpected;

  void fail(const std::string& what) {
    std::lock_guard lock(mutex);
    unexpected.push_back(what);
  }
};

std::set<std::string> listed_snapshots(AppStorage& storage) {
  std::set<std::string> ids;
  for (const WorkbookSummary& workbook : list_workbooks(storage)) {
    auto snapshots = get_snapshots(storage, workbook.id);
    if (!snapshots) continue;
    for (const SnapshotRecord& snapshot : *snapshots) ids.insert(snapshot.id);
  }
  return ids;
}

// The history agrees with the ledger, and each listed snapshot's captured
// file comes back byte for byte.
void expect_ledger_kept(AppStorage& storage, Ledger& ledger, const fs::path& out,
                        const std::string& where) {
  const std::set<std::string> listed = listed_snapshots(storage);
  EXPECT_EQ(listed.size() + ledger.deleted.size() + ledger.removed_by_retention,
            ledger.captured.size())
      << where;
  int copy = 0;
  for (const std::string& id : listed) {
    const auto captured = ledger.captured.find(id);
    ASSERT_NE(captured, ledger.captured.end()) << where << ": " << id << " was never answered";
    EXPECT_FALSE(ledger.deleted.contains(id)) << where << ": deleted " << id << " is listed";
    const fs::path destination = out / (where + "-" + std::to_string(++copy) + ".xlsx");
    auto saved = save_recovery_copy(storage, id, destination);
    ASSERT_TRUE(saved) << where << ": " << id << ": " << saved.error();
    EXPECT_TRUE(testing::read_file(destination) == captured->second) << where << ": " << id;
  }
}

TEST(OperationsStress, CapturesDeletionsRetentionCleanUpsAndReadsAgainstEachOther) {
  StorageFixture f;
  f.environment.clock = nullptr;  // fresh times from many threads
  f.environment.store.clock = nullptr;
  auto storage = f.open();
  ASSERT_TRUE(storage);
  TestFolder files;
  TestFolder copies;
  Ledger ledger;
  std::atomic<bool> capturing{true};
  std::atomic<int> capture_threads_left{2};
  std::vector<std::function<void()>> bodies;

  for (int workbook = 0; workbook < 2; ++workbook) {
    bodies.emplace_back([&, workbook] {
      const fs::path path = files / ("Book" + std::to_string(workbook) + ".xlsx");
      for (int i = 0; i < kCapturesPerWorkbook; ++i) {
        const std::string bytes = one_value_workbook(workbook * 10 + i % kVariants);
        testing::write_file(path, bytes);
        CaptureOutcome outcome = capture_workbook(*storage, path.string(), "", false);
        if (!outcome || !*outcome) {
          ledger.fail("capture: " + (outcome ? std::string("unchanged") : outcome.error()));
          continue;
        }
        std::lock_guard lock(ledger.mutex);
        ledger.captured.emplace((*outcome)->snapshot.id, bytes);
      }
      if (capture_threads_left.fetch_sub(1) == 1) capturing.store(false);
    });
  }
  bodies.emplace_back([&] {  // deletes the oldest answered capture still there
    while (capturing.load()) {
      std::string victim;
      {
        std::lock_guard lock(ledger.mutex);
        for (const auto& [id, bytes] : ledger.captured) {
          if (!ledger.deleted.contains(id)) {
            victim = id;
            break;
          }
        }
      }
      if (victim.empty()) {
        std::this_thread::yield();
        continue;
      }
      auto deleted = delete_snapshot(*storage, victim, true);
      if (deleted) {
        std::lock_guard lock(ledger.mutex);
        ledger.deleted.insert(victim);
        if (deleted->warning) ledger.unexpected.push_back("delete warning: " + *deleted->warning);
      } else if (deleted.error() != kSnapshotNotFoundText) {
        // Retention may have taken it first; nothing else may go wrong.
        ledger.fail("delete: " + deleted.error());
      }
    }
  });
  bodies.emplace_back([&] {  // keeps a few versions of each workbook
    for (std::uint32_t keep = 2; capturing.load(); keep = keep == 2 ? 3 : 2) {
      const core::UtcTime now = core::SystemClock::instance().now();
      auto preview = preview_retention(*storage, Retention::versions(keep), now);
      if (!preview) {
        ledger.fail("preview: " + preview.error());
        continue;
      }
      auto applied = set_retention(*storage, Retention::versions(keep), preview->snapshots, now);
      if (!applied) {
        // A capture between the preview and the save is refused, as the
        // user would be: more would be removed than was confirmed.
        if (applied.error().find("Nothing was changed") == std::string::npos) {
          ledger.fail("retention: " + applied.error());
        }
        continue;
      }
      std::lock_guard lock(ledger.mutex);
      ledger.removed_by_retention += applied->removed_snapshots;
      if (applied->warning) ledger.unexpected.push_back("retention warning: " + *applied->warning);
    }
  });
  bodies.emplace_back([&] {
    while (capturing.load()) {
      auto cleaned = run_storage_cleanup(*storage);
      if (!cleaned) ledger.fail("clean-up: " + cleaned.error());
    }
  });
  bodies.emplace_back([&] {  // reads while the rest changes the history
    int copy = 0;
    while (capturing.load()) {
      for (const std::string& id : listed_snapshots(*storage)) {
        const fs::path destination = copies / ("read-" + std::to_string(++copy) + ".xlsx");
        auto saved = save_recovery_copy(*storage, id, destination);
        // Removed between the listing and the read: the only failure allowed.
        if (!saved && listed_snapshots(*storage).contains(id)) {
          ledger.fail("read of listed " + id + ": " + saved.error());
        }
      }
    }
  });

  std::vector<std::thread> threads;
  for (auto& body : bodies) threads.emplace_back(body);
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(ledger.unexpected, std::vector<std::string>{});
  EXPECT_EQ(ledger.captured.size(), 2u * kCapturesPerWorkbook);
  expect_ledger_kept(*storage, ledger, copies.path(), "running");

  // Opened anew, the storage holds the same, with nothing half-written.
  const fs::path data = storage->path();
  storage.reset();
  auto reopened = f.open();
  ASSERT_TRUE(reopened);
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    EXPECT_FALSE(platform::is_temporary_file_name(entry.path().filename().string()))
        << entry.path();
  }
  auto cleaned = run_storage_cleanup(*reopened);
  EXPECT_TRUE(cleaned) << cleaned.error();
  expect_ledger_kept(*reopened, ledger, copies.path(), "reopened");
}

}  // namespace
}  // namespace morvek::app
