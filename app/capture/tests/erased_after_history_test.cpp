// Stored data is erased only once the history that no longer names it is
// known to be on disk. A removal whose write of graphs.json failed after its
// move, and could not be undone, stays in the file and in memory; but a power
// loss may still bring the earlier graphs.json back, and every snapshot it
// names must then still open and compare.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/capture/capture.h"
#include "app/capture/diff_command.h"
#include "app/capture/recovery.h"
#include "app/storage/purge.h"
#include "app/storage/retention.h"
#include "app/storage/settings.h"
#include "app/storage/tests/app_test_support.h"
#include "app/storage/tests/purge_test_support.h"
#include "app/storage/tests/storage_test_support.h"
#include "core/uuid.h"
#include "excel-parser/tests/workbook_fixture.h"
#include "vcs-graph/history_file.h"

namespace morvek::app {
namespace {

namespace fs = std::filesystem;
using excel::testing::one_value_workbook;
using testing::clean_up_state;
using testing::history_of;
using testing::read_file;
using testing::RecordingApp;
using testing::StorageFixture;
using testing::stored;
using testing::TestFolder;
using testing::write_file;

// Three versions of one workbook, an hour apart; the limit of one version
// removes the first two.
struct ThreeVersions : StorageFixture {
  ThreeVersions() {
    storage = open();
    book = files / "Plan.xlsx";
    for (int n = 1; n <= 3; ++n) {
      books.push_back(one_value_workbook(std::to_string(n)));
      write_file(book, books.back());
      auto outcome = capture_workbook(*storage, book.string(), "", false);
      EXPECT_TRUE(outcome && *outcome) << (outcome ? "unchanged" : outcome.error());
      if (!outcome || !*outcome) return;
      ids.push_back((*outcome)->snapshot.id);
      payloads.push_back((*outcome)->snapshot.content_hash);
      clock.advance(std::chrono::hours(1));
    }
    Settings settings = default_settings(storage->path());
    settings.retention = Retention::versions(1);
    EXPECT_TRUE(save_settings(storage->path(), settings, platform::no_previous_file()));
  }

  // The source workbook file a payload links to.
  std::string source_of(const std::string& payload) {
    auto link = store::get_object_link(storage->store(), payload);
    EXPECT_TRUE(link && *link && (*link)->target) << (link ? "no link" : link.error());
    return link && *link && (*link)->target ? *(*link)->target : std::string();
  }

  TestFolder files;
  TestFolder copies;
  std::shared_ptr<AppStorage> storage;
  fs::path book;
  std::vector<std::string> books;  // the bytes of each version
  std::vector<std::string> ids;
  std::vector<std::string> payloads;
  RecordingApp app;
};

// The maintenance pass applies the limit; the write of graphs.json fails at
// its folder flush and then at the put-back's file flush, so the removal
// stays. With every later flush of the data folder failing, the clean-up
// erases nothing; after a stop, the earlier graphs.json comes back (as a
// power loss may bring it) and every snapshot it names opens and compares.
// With the later flush succeeding, the history is on disk and the data of
// the removed snapshots is erased.
TEST(ErasedAfterHistory, ARemovalThatStayedErasesNothingUntilTheHistoryIsOnDisk) {
  for (const bool later_flush_fails : {true, false}) {
    SCOPED_TRACE(later_flush_fails ? "every later folder flush fails" : "the later flush succeeds");
    ThreeVersions f;
    ASSERT_EQ(f.ids.size(), 3u);
    const fs::path graphs_file = f.data / "graphs.json";
    const std::string earlier = read_file(graphs_file);
    std::vector<std::string> sources;
    for (const std::string& payload : f.payloads) sources.push_back(f.source_of(payload));

    f.fail_undo(testing::UndoFault::put_back_flush, "graphs.json");
    f.undo.once = true;
    f.faults.failing_folder_flush = later_flush_fails;
    run_maintenance_pass(*f.storage, f.app, f.clock.now());
    f.stop_failing_undo();
    f.faults.failing_folder_flush = false;

    // The removal stayed: the page is told, memory shows what the file holds.
    EXPECT_EQ(f.app.events(), std::vector<std::string>{"snapshots-updated null"});
    const graph::WorkbookGraphs after = history_of(*f.storage);
    EXPECT_EQ(after.node_count(), 1u);
    EXPECT_EQ(testing::history_on_disk(*f.storage), after);
    EXPECT_NE(read_file(graphs_file), earlier);

    if (!later_flush_fails) {
      for (std::size_t n = 0; n < 2; ++n) {
        EXPECT_FALSE(stored(*f.storage, f.payloads[n])) << n;
        EXPECT_FALSE(stored(*f.storage, sources[n])) << n;
      }
      EXPECT_TRUE(stored(*f.storage, f.payloads[2]));
      EXPECT_EQ(clean_up_state(*f.storage), std::nullopt);
      continue;
    }
    for (std::size_t n = 0; n < 3; ++n) {
      EXPECT_TRUE(stored(*f.storage, f.payloads[n])) << n;
      EXPECT_TRUE(stored(*f.storage, sources[n])) << n;
    }
    EXPECT_EQ(clean_up_state(*f.storage),
              history_not_on_disk_error("Failed to flush " + f.data.string() +
                                        ": Input/output error (os error 5)"));

    // Stopped; the earlier history is what the disk gives back.
    f.storage.reset();
    write_file(graphs_file, earlier);
    f.storage = f.open();
    ASSERT_TRUE(f.storage);
    EXPECT_EQ(history_of(*f.storage).node_count(), 3u);
    for (std::size_t n = 0; n < 3; ++n) {
      SCOPED_TRACE(n);
      const fs::path copy = f.copies / ("copy" + std::to_string(n) + ".xlsx");
      auto saved = save_recovery_copy(*f.storage, f.ids[n], copy);
      ASSERT_TRUE(saved) << saved.error();
      EXPECT_EQ(read_file(copy), f.books[n]);
      auto compared = get_diff(*f.storage, f.ids[n], f.ids[2]);
      ASSERT_TRUE(compared) << compared.error();
      EXPECT_NE(compared->json.find("\"cell_changes\":["), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace morvek::app
