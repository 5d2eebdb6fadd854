// What a capture leaves in the object store: the payload streamed into its
// compressed frame must be the serialised snapshot byte for byte, under the
// hash of those bytes, and the workbook's bytes (stored beside the serialisation)
// must be stored, or fail to be, exactly as a put of them would.

#include <gtest/gtest.h>

#include <cerrno>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "app/capture/capture.h"
#include "app/storage/tests/storage_test_support.h"
#include "core/allocation_failure.h"
#include "excel-parser/stored_snapshot.h"
#include "excel-parser/tests/workbook_fixture.h"
#include "excel-parser/workbook_reader.h"
#include "snapshot-store/object_hash.h"
#include "snapshot-store/object_store.h"
#include "snapshot-store/tests/store_test_support.h"

namespace morvek::app {
namespace {

namespace fs = std::filesystem;
using store::testing::decoded_frame;
using store::testing::RawDatabase;
using store::testing::temporary_files_in;
using testing::StorageFixture;
using testing::TestFolder;
using testing::write_file;

// A workbook whose payload is over a megabyte: it is compressed in several
// pieces, by the compressor's own thread.
std::string many_values_workbook(int rows) {
  std::string data = "<sheetData>";
  for (int r = 1; r <= rows; ++r) {
    const std::string n = std::to_string(r);
    data += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + ".25</v></c><c r=\"B" + n +
            "\" t=\"inlineStr\"><is><t>text " + n + "</t></is></c><c r=\"C" + n + "\"><f>A" + n +
            "*2</f><v>" + std::to_string(r * 2) + "</v></c></row>";
  }
  data += "</sheetData>";
  return excel::testing::one_sheet_workbook(data).bytes();
}

std::string count_of(const fs::path& data, const std::string& table) {
  RawDatabase raw(data);
  return raw.value("SELECT COUNT(*) FROM " + table);
}

// Object files and temporary files under objects/, however deep.
std::size_t files_under(const fs::path& folder) {
  std::size_t count = 0;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(folder, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_regular_file()) ++count;
  }
  return count;
}

// Storage whose object writes fail from the nth on (1 = the first).
struct FailingWritesFixture : StorageFixture {
  explicit FailingWritesFixture(int failing_from) {
    environment.store.publish.write = [this, failing_from](const platform::FileHandle& file,
                                                           std::string_view bytes) {
      if (failing && ++writes >= failing_from) {
        return platform::WriteAttempt{0, platform::OsStatus(ENOSPC)};
      }
      return platform::write_some(file, bytes);
    };
    storage = open();
    book = files / "Plan.xlsx";
  }
  bool failing = true;
  int writes = 0;
  TestFolder files;
  std::shared_ptr<AppStorage> storage;
  fs::path book;
};

TEST(CaptureStoring, ThePayloadIsTheSerialisedSnapshotNamedByTheHashOfItsBytes) {
  for (const int rows : {1, 16000}) {
    StorageFixture f;
    auto storage = f.open();
    TestFolder files;
    const fs::path book = files / "Plan.xlsx";
    const std::string bytes =
        rows == 1 ? excel::testing::one_value_workbook(7) : many_values_workbook(rows);
    write_file(book, bytes);
    auto captured = create_snapshot(*storage, book.string(), "");
    ASSERT_TRUE(captured) << captured.error();

    auto parsed = excel::parse_workbook(bytes);
    ASSERT_TRUE(parsed) << parsed.error();
    auto expected =
        excel::serialize_stored_snapshot(excel::kCurrentCaptureFormat, *parsed,
                                         excel::RecoverySource{store::content_hash(bytes), "xlsx"});
    ASSERT_TRUE(expected) << expected.error();
    if (rows > 1) {
      EXPECT_GT(expected->size(), std::size_t{3} << 19) << "the payload must span several pieces";
    }

    const std::string& hash = captured->snapshot.content_hash;
    EXPECT_EQ(hash, store::content_hash(*expected)) << rows;
    // One frame that records its size, holding exactly the serialised bytes.
    const std::string file = testing::read_file(store::object_path(storage->store().root(), hash));
    EXPECT_TRUE(decoded_frame(file) == *expected) << rows;
    auto stored = store::get_object(storage->store(), hash);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_TRUE(*stored == *expected) << rows;
    auto source = store::get_object(storage->store(), store::content_hash(bytes));
    ASSERT_TRUE(source) << source.error();
    EXPECT_TRUE(*source == bytes) << rows;
    RawDatabase raw(f.data);
    EXPECT_EQ(raw.value("SELECT size FROM objects WHERE hash = '" + hash + "'"),
              std::to_string(expected->size()));
  }
}

TEST(CaptureStoring, AWorkbookThatFailsToParseStoresNothing) {
  StorageFixture f;
  auto storage = f.open();
  TestFolder files;
  const fs::path broken = files / "Broken.xlsx";
  // A package without a workbook part: read, never stored.
  write_file(broken,
             excel::testing::one_sheet_workbook("<sheetData/>").remove("xl/workbook.xml").bytes());
  auto outcome = capture_workbook(*storage, broken.string(), "", false);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(count_of(f.data, "objects"), "0");
  EXPECT_EQ(files_under(f.data / "objects"), 0u);
}

TEST(CaptureStoring, AFailedStoreFailsTheCaptureWithTheStoresTextAndLeavesNothingReferenced) {
  struct Case {
    const char* name;
    int failing_from;     // the object write that fails: 1 the workbook's, 2 the payload's
    const char* objects;  // rows left in objects
  } cases[] = {
      {"workbook bytes", 1, "0"},
      {"payload", 2, "1"},
  };
  for (const Case& c : cases) {
    FailingWritesFixture f(c.failing_from);
    const std::string bytes = many_values_workbook(2000);
    write_file(f.book, bytes);
    auto failed = create_snapshot(*f.storage, f.book.string(), "");
    ASSERT_FALSE(failed) << c.name;
    EXPECT_EQ(failed.error().rfind("Failed to write object: ", 0), 0u) << failed.error();
    EXPECT_NE(failed.error().find(platform::OsStatus(ENOSPC).text()), std::string::npos)
        << failed.error();
    EXPECT_EQ(count_of(f.data, "objects"), c.objects) << c.name;
    EXPECT_EQ(count_of(f.data, "object_links"), "0") << c.name;
    EXPECT_EQ(temporary_files_in(f.data / "objects"), 0u) << c.name;
    {
      auto history = f.storage->history().lock();
      EXPECT_EQ((*history)->node_count(), 0u) << c.name;
    }
    if (c.failing_from == 2) {
      auto source = store::get_object(f.storage->store(), store::content_hash(bytes));
      ASSERT_TRUE(source) << source.error();
      EXPECT_TRUE(*source == bytes);
    }

    // The next capture stores both objects and links them.
    f.failing = false;
    auto captured = create_snapshot(*f.storage, f.book.string(), "");
    ASSERT_TRUE(captured) << c.name << ": " << captured.error();
    EXPECT_EQ(count_of(f.data, "objects"), "2") << c.name;
    EXPECT_EQ(count_of(f.data, "object_links"), "1") << c.name;
    EXPECT_TRUE(store::get_object(f.storage->store(), captured->snapshot.content_hash)) << c.name;
  }
}

// A failed allocation while the workbook's bytes are stored, on the thread
// beside the serialisation, fails the capture with the text a capture doing
// one thing at a time gives, and leaves the capture's own locks usable.
TEST(CaptureStoring, AFailedAllocationWhileStoringTheBytesGivesTheOutOfMemoryText) {
  StorageFixture f;
  bool failing = true;
  f.environment.store.publish.write = [&failing](const platform::FileHandle& file,
                                                 std::string_view bytes) {
    if (std::exchange(failing, false)) throw std::bad_alloc();
    return platform::write_some(file, bytes);
  };
  auto storage = f.open();
  TestFolder files;
  const fs::path book = files / "Plan.xlsx";
  write_file(book, excel::testing::one_value_workbook(3));
  auto failed = create_snapshot(*storage, book.string(), "");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), core::kOutOfMemoryText);
  EXPECT_EQ(testing::poisoned_locks(*storage), std::vector<bool>(7, false));
  auto history = storage->history().lock();
  ASSERT_TRUE(history);
  EXPECT_EQ((*history)->node_count(), 0u);
}

}  // namespace
}  // namespace morvek::app
