// The comparison of two stored snapshots, with snapshots made by the real
// capture pipeline.

#include "app/capture/diff_command.h"

#include <gtest/gtest.h>

#include <string>

#include "app/capture/capture.h"
#include "app/storage/history_commands.h"
#include "app/storage/tests/storage_test_support.h"
#include "core/uuid.h"
#include "excel-parser/tests/workbook_fixture.h"
#include "snapshot-store/object_store.h"

namespace morvek::app {
namespace {

namespace fs = std::filesystem;
using excel::testing::one_value_workbook;
using testing::poison;
using testing::StorageFixture;
using testing::TestFolder;
using testing::write_file;

// Upper-cases ASCII letters only and leaves every other byte as it is, so an id such as
// "3f9a0c1e-…" becomes "3F9A0C1E-…" with its digits and hyphens kept.
std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Captures the same Plan.xlsx twice, first holding "1" and then "2", so `first` and `second` are
// two snapshots of one workbook that differ in cell A1. The file must be rewritten before the
// second capture, or that capture reports the workbook as unchanged.
struct DiffFixture : StorageFixture {
  DiffFixture() {
    storage = open();
    book = files / "Plan.xlsx";
    write_file(book, one_value_workbook("1"));
    first = capture("first");
    write_file(book, one_value_workbook("2"));
    second = capture("second");
  }
  std::string capture(const std::string& message) {
    // The outcome nests an error result around an optional capture: an empty inner value means the
    // workbook was unchanged, and the EXPECT message separates that case from an error.
    auto outcome = capture_workbook(*storage, book.string(), message, false);
    EXPECT_TRUE(outcome && *outcome) << (outcome ? "unchanged" : outcome.error());
    // On any failure this gives an empty id, so the test fails later at the lookup and does not
    // dereference an empty outcome.
    return outcome && *outcome ? (*outcome)->snapshot.id : std::string();
  }
  TestFolder files;
  std::shared_ptr<AppStorage> storage;
  fs::path book;
  std::string first;
  std::string second;
};

TEST(GetDiff, ComparesTwoCapturedSnapshots) {
  DiffFixture f;
  auto report = get_diff(*f.storage, f.first, f.second);
  ASSERT_TRUE(report) << report.error();
  // Cell A1 appears as row 0, col 0, because the diff counts rows and columns from zero.
  EXPECT_EQ(report->json,
            R"j({"added_sheets":[],"removed_sheets":[],"cell_changes":[{"row":0,"col":0,)j"
            R"j("sheet":"Sheet1","old_value":"1","new_value":"2","old_formula":null,)j"
            R"j("new_formula":null,"old_format":null,"new_format":null,)j"
            R"j("change_type":"modified"}],"merged_cell_changes":[],"sheet_order_change":null,)j"
            R"j("original_files_equal":false,"vba_changes":null,"sheet_visibility_changes":[]})j");

  // The same snapshot on both sides, and ids in upper case, find the same.
  auto same = get_diff(*f.storage, upper(f.first), f.first);
  // Both sides name one snapshot, and only one of them is upper-cased, so the id must be read
  // without regard to case.
  ASSERT_TRUE(same) << same.error();
  EXPECT_NE(same->json.find("\"cell_changes\":[],"), std::string::npos) << same->json;
  EXPECT_NE(same->json.find("\"original_files_equal\":true"), std::string::npos) << same->json;
}

TEST(GetDiff, RefusalsComeInTheirOrder) {
  DiffFixture f;
  // A fresh random v4 id is well formed but names no snapshot.
  const std::string unknown = core::to_string(core::new_uuid_v4());
  // `first` is archived before the cases run, and the last case still reaches "Snapshot B not
  // found", so an archived A is found and is not refused.
  ASSERT_TRUE(archive_snapshot(*f.storage, f.first));
  struct Case {
    std::string a;
    std::string b;
    std::string expected;  // a prefix
  } cases[] = {
      {"nope", "also nope", "Invalid snapshot A ID: "},
      {f.first, "nope", "Invalid snapshot B ID: "},
      {unknown, "nope", "Invalid snapshot B ID: "},
      {unknown, unknown, "Snapshot A not found"},
      {f.first, unknown, "Snapshot B not found"},
  };
  for (const Case& c : cases) {
    auto report = get_diff(*f.storage, c.a, c.b);
    ASSERT_FALSE(report) << c.a << " " << c.b;
    // `rfind(prefix, 0) == 0` holds only when the error begins with the expected prefix.
    EXPECT_EQ(report.error().rfind(c.expected, 0), 0u) << report.error();
  }
  // An archived snapshot still compares.
  EXPECT_TRUE(get_diff(*f.storage, f.first, f.second));
}

// The two sides are read at once; what fails is still told in their order,
// A's first, and each side's own fault is its own.
TEST(GetDiff, AStoredSideThatCannotBeReadIsToldInItsOrder) {
  // Each broken side has its stored object overwritten with "x", so it cannot be read. The
  // expected text comes from `store::get_object` on the reported side, so the diff must pass that
  // side's store error through unchanged.
  struct Case {
    const char* name;
    bool a_broken;
    bool b_broken;
    const char* side_told;
  } cases[] = {
      {"A", true, false, "A"},
      {"B", false, true, "B"},
      {"both", true, true, "A"},
  };
  for (const Case& c : cases) {
    DiffFixture f;
    std::string hashes[2];
    {
      // The history lock is held only inside this block and is released before `get_diff` runs.
      auto history = f.storage->history().lock();
      ASSERT_TRUE(history);
      hashes[0] = *find_snapshot_content(**history, *core::parse_uuid(f.first), "");
      hashes[1] = *find_snapshot_content(**history, *core::parse_uuid(f.second), "");
    }
    const bool broken[2] = {c.a_broken, c.b_broken};
    for (int side = 0; side < 2; ++side) {
      if (broken[side])
        write_file(store::object_path(f.storage->store().root(), hashes[side]), "x");
    }
    // When both sides are broken, A's error is the one expected.
    const std::string& told = hashes[std::string(c.side_told) == "A" ? 0 : 1];
    const auto expected = store::get_object(f.storage->store(), told);
    ASSERT_FALSE(expected) << c.name;
    auto report = get_diff(*f.storage, f.first, f.second);
    ASSERT_FALSE(report) << c.name;
    EXPECT_EQ(report.error(), expected.error()) << c.name;
  }
}

// Marks A as Deleted and pairs it with an unknown B. The answer is `kDeletedSnapshotText` and not
// "Snapshot B not found", so A's state is checked before B is looked up.
TEST(GetDiff, DeletedSnapshotIsRefusedBeforeBIsLookedUp) {
  DiffFixture f;
  {
    auto history = f.storage->history().lock();
    // The fixture captures one workbook, so the first graph holds A; the loop stops after that
    // graph.
    for (const auto entry : **history) {
      graph::VersionGraph* graph = (*history)->find_mutable(entry.key);
      graph->nodes.at(*core::parse_uuid(f.first)).state = graph::NodeState::Deleted;
      break;
    }
  }
  auto report = get_diff(*f.storage, f.first, core::to_string(core::new_uuid_v4()));
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), kDeletedSnapshotText);
}

TEST(GetDiff, PoisonedHistoryIsReported) {
  DiffFixture f;
  // With the history lock poisoned, `get_diff` reports that failure as its error.
  poison(f.storage->history());
  auto report = get_diff(*f.storage, f.first, f.second);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), "History lock poisoned");
}

}  // namespace
}  // namespace morvek::app
