// Recovery copies of snapshots made by the real capture pipeline, and of
// payloads written by earlier and later versions.

#include "app/capture/recovery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "app/capture/capture.h"
#include "app/storage/tests/storage_test_support.h"
#include "core/uuid.h"
#include "excel-parser/tests/workbook_fixture.h"
#include "platform/files.h"
#include "platform/temp_file.h"
#include "platform/tests/user_file_steps.h"
#include "snapshot-store/object_hash.h"
#include "snapshot-store/object_store.h"
#include "vcs-graph/version_graph.h"

namespace morvek::app {
namespace {

namespace fs = std::filesystem;
using testing::entries;
using testing::read_file;
using testing::StorageFixture;
using testing::TestFolder;
using testing::write_file;

// A one-sheet workbook with 1 in A1. Captured books and seeded source objects share these bytes,
// so a recovered copy can be compared with them byte for byte.
const std::string kBookBytes =
    excel::testing::one_sheet_workbook(
        "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>")
        .bytes();

struct RecoveryFixture : StorageFixture {
  RecoveryFixture() { storage = open(); }

  // Captures a workbook file named `name` and gives the snapshot's id.
  std::string capture(const std::string& name) {
    const fs::path book = files / name;
    write_file(book, kBookBytes);
    auto outcome = capture_workbook(*storage, book.string(), "", false);
    EXPECT_TRUE(outcome && *outcome) << (outcome ? "unchanged" : outcome.error());
    return outcome && *outcome ? (*outcome)->snapshot.id : std::string();
  }

  // A node under `key` whose stored payload is `payload`.
  std::string seed(const std::string& key, const std::string& payload) {
    // If the put fails, the node is still added but with an empty hash, and the EXPECT marks the
    // test as failed.
    auto hash = store::put_object(storage->store(), payload);
    EXPECT_TRUE(hash) << hash.error();
    auto history = storage->history().lock();
    graph::VersionGraph& graph = (*history)->get_or_add(key);
    return core::to_string(graph::add_node(graph, hash ? *hash : std::string(), "", {}));
  }

  // Builds stored-snapshot JSON around an empty WorkbookSnapshot, with the given format number and
  // optional recovery source, so tests can make payloads as other formats would have written them.
  std::string payload(uint32_t format, std::optional<excel::RecoverySource> source) {
    auto json = excel::serialize_stored_snapshot(format, excel::WorkbookSnapshot{}, source);
    EXPECT_TRUE(json) << json.error();
    return json ? *json : std::string();
  }

  TestFolder files;
  TestFolder out;
  std::shared_ptr<AppStorage> storage;
};

TEST(RecoveryInfo, ProposesTheStemTheIdAndTheExtension) {
  RecoveryFixture f;
  const std::string id = f.capture("Plan.xlsm");
  auto info = get_recovery_info(*f.storage, id);
  ASSERT_TRUE(info) << info.error();
  // The suggested name is the stem, then "-recovered-", then the first 8 characters of the id,
  // then the source extension. Plan.xlsm gives "Plan-recovered-" + id[0..8] + ".xlsm".
  EXPECT_EQ(info->suggested_name, "Plan-recovered-" + id.substr(0, 8) + ".xlsm");
  EXPECT_EQ(info->extension, "xlsm");
  auto json = recovery_info_to_json(*info);
  ASSERT_TRUE(json);
  EXPECT_EQ(*json, "{\"suggested_name\":\"Plan-recovered-" + id.substr(0, 8) +
                       ".xlsm\",\"extension\":\"xlsm\"}");

  // Stores the source bytes under their content hash, so every seeded node below has a real source
  // object behind it.
  const excel::RecoverySource source{store::content_hash(kBookBytes), "xlsx"};
  ASSERT_TRUE(store::put_object(f.storage->store(), kBookBytes));
  // Maps each key to its expected stem. A plain older key is read as a path and loses only its
  // last extension, giving "Budget 2024.v2". A path with no file name, or an empty key, falls back
  // to "workbook".
  struct Case {
    std::string key;
    std::string stem;
  } cases[] = {
      {"Budget 2024.v2.xlsx", "Budget 2024.v2"},  // an older key, read as a path
      {"file:v1:/books/Q3.xlsx", "Q3"},
      {"file:v1:/", "workbook"},
      {"", "workbook"},
  };
  for (const Case& c : cases) {
    const std::string seeded = f.seed(c.key, f.payload(1, source));
    // The id as the caller wrote it, upper case included.
    std::string upper = seeded;
    for (char& ch : upper) {
      // Only a–f are raised, since the ids are hex plus hyphens. The expected name then takes its
      // 8 characters from the id as the caller typed it.
      if (ch >= 'a' && ch <= 'f') ch = static_cast<char>(ch - 'a' + 'A');
    }
    auto seeded_info = get_recovery_info(*f.storage, upper);
    ASSERT_TRUE(seeded_info) << c.key << ": " << seeded_info.error();
    EXPECT_EQ(seeded_info->suggested_name, c.stem + "-recovered-" + upper.substr(0, 8) + ".xlsx");
  }
}

TEST(RecoveryInfo, RefusesWhatCannotBeRecovered) {
  RecoveryFixture f;
  // Two sources whose extension is not accepted: "xls", and "XLSX", which fails only because of
  // its case.
  const excel::RecoverySource xls{std::string(64, 'a'), "xls"};
  const excel::RecoverySource upper{std::string(64, 'a'), "XLSX"};
  // Format 0 is refused as older and format 2 without a source as newer. The "broken" payload is
  // JSON cut short, so it cannot be read.
  const std::string older = f.seed("file:v1:/a.xlsx", f.payload(0, std::nullopt));
  const std::string newer = f.seed("file:v1:/a.xlsx", f.payload(2, std::nullopt));
  const std::string odd = f.seed("file:v1:/a.xlsx", f.payload(1, xls));
  const std::string shouting = f.seed("file:v1:/a.xlsx", f.payload(1, upper));
  const std::string broken = f.seed("file:v1:/a.xlsx", "{\"capture_format\":1,");
  struct Case {
    std::string id;
    std::string expected;  // a prefix
  } cases[] = {
      {"not-a-uuid", "Invalid snapshot ID: "},
      {core::to_string(core::new_uuid_v4()), "Snapshot not found"},
      {older, std::string(kOlderSnapshotRecoveryText)},
      {newer, std::string(kNewerSnapshotRecoveryText)},
      {odd, std::string(kUnsupportedRecoveryFormatText)},
      {shouting, std::string(kUnsupportedRecoveryFormatText)},
      {broken, "Cannot read snapshot: "},
  };
  for (const Case& c : cases) {
    auto info = get_recovery_info(*f.storage, c.id);
    ASSERT_FALSE(info) << c.id;
    EXPECT_EQ(info.error().rfind(c.expected, 0), 0u) << info.error();
    // Saving must fail with exactly the same text as the info lookup, and must leave nothing in
    // `out`.
    auto saved = save_recovery_copy(*f.storage, c.id, f.out / "copy.xlsx");
    ASSERT_FALSE(saved) << c.id;
    EXPECT_EQ(saved.error(), info.error());
  }
  EXPECT_TRUE(entries(f.out.path()).empty());
}

// Format 2 is refused only when it has no source; with a source object present, the copy is
// written with the source's bytes.
TEST(RecoveryInfo, NewerFormatWithASourceIsStillRecovered) {
  RecoveryFixture f;
  ASSERT_TRUE(store::put_object(f.storage->store(), kBookBytes));
  const std::string id =
      f.seed("file:v1:/a.xlsx",
             f.payload(2, excel::RecoverySource{store::content_hash(kBookBytes), "xlsx"}));
  auto saved = save_recovery_copy(*f.storage, id, f.out / "a.xlsx");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(read_file(f.out / "a.xlsx"), kBookBytes);
}

TEST(RecoveryInfo, ArchivedSnapshotsRecoverAndDeletedOnesAreNotFound) {
  RecoveryFixture f;
  const std::string archived = f.capture("Plan.xlsx");
  const std::string deleted = f.capture("Other.xlsx");
  {
    auto history = f.storage->history().lock();
    // Every node is set to Archived or Deleted. An archived snapshot still gives recovery info,
    // while a deleted one answers exactly like an unknown id.
    for (const auto entry : **history) {
      graph::VersionGraph* graph = (*history)->find_mutable(entry.key);
      for (auto& [id, node] : graph->nodes) {
        node.state = core::to_string(id) == archived ? graph::NodeState::Archived
                                                     : graph::NodeState::Deleted;
      }
    }
  }
  EXPECT_TRUE(get_recovery_info(*f.storage, archived));
  auto gone = get_recovery_info(*f.storage, deleted);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "Snapshot not found");
}

TEST(SaveRecoveryCopy, WritesTheCapturedBytesToANewFile) {
  RecoveryFixture f;
  const std::string id = f.capture("Plan.xlsm");
  // The extension is given in upper case and still accepted. The folder holds only this file
  // afterwards, so no temporary file is left behind.
  const fs::path destination = f.out / "Plan.XLSM";
  auto saved = save_recovery_copy(*f.storage, id, destination);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, destination.string());
  EXPECT_EQ(read_file(destination), kBookBytes);
  EXPECT_EQ(entries(f.out.path()), std::set<std::string>{"Plan.XLSM"});
}

TEST(SaveRecoveryCopy, TheCopyGetsTheOrdinaryModeLessTheUmask) {
  RecoveryFixture f;
  const std::string id = f.capture("Plan.xlsx");
  struct Case {
    mode_t umask;
    unsigned mode;
  } cases[] = {{022, 0644}, {027, 0640}, {077, 0600}, {002, 0664}};
  for (const Case& c : cases) {
    const fs::path destination = f.out / ("Plan-" + std::to_string(c.mode) + ".xlsx");
    // The umask is changed for the whole process, so it is put back before any assertion can end
    // the loop.
    const mode_t before = ::umask(c.umask);
    auto saved = save_recovery_copy(*f.storage, id, destination);
    ::umask(before);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(testing::mode_of(destination), c.mode) << std::oct << c.umask;
  }
}

TEST(SaveRecoveryCopy, RefusesDestinationsItMustNotWrite) {
  RecoveryFixture f;
  const std::string id = f.capture("Plan.xlsm");
  write_file(f.out / "Taken.xlsm", "mine");
  struct Case {
    fs::path destination;
    std::string expected;  // a prefix
  } cases[] = {
      {f.out / "Plan.xlsx", "Choose a new .xlsm filename to preserve the workbook format"},
      {f.out / "Plan.txt", "Choose an .xlsx or .xlsm workbook filename"},
      {f.out / "Plan", "Choose an .xlsx or .xlsm workbook filename"},
      {f.out / "Taken.xlsm", std::string(kRecoveryDestinationExistsText)},
      {f.out / "missing" / "Plan.xlsm", "Cannot create recovery copy: "},
  };
  for (const Case& c : cases) {
    auto saved = save_recovery_copy(*f.storage, id, c.destination);
    ASSERT_FALSE(saved) << c.destination;
    EXPECT_EQ(saved.error().rfind(c.expected, 0), 0u) << saved.error();
  }
  // The existing file is untouched and no temporary file is left behind.
  EXPECT_EQ(read_file(f.out / "Taken.xlsm"), "mine");
  EXPECT_EQ(entries(f.out.path()), std::set<std::string>{"Taken.xlsm"});
}

TEST(SaveRecoveryCopy, TheCopyHasNoNameUntilCompleteAndIsFlushedIntoItsFolderBeforeTheAnswer) {
  RecoveryFixture f;
  const std::string id = f.capture("Plan.xlsx");
  platform::testing::UserFileStepRecorder recorder(f.out.path());
  platform::UserFileHooks hooks = recorder.hooks();
  auto saved = save_recovery_copy(*f.storage, id, f.out / "Plan-copy.xlsx", hooks);
  ASSERT_TRUE(saved) << saved.error();
  // The expected order is: write the bytes, sync the file, place it under its name, then sync the
  // folder. The answer comes only after the folder sync.
  EXPECT_EQ(recorder.counted(),
            (std::vector<std::string>{"write 0", "sync 0", "place 0", "sync_folder 1"}));
  EXPECT_EQ(read_file(f.out / "Plan-copy.xlsx"), kBookBytes);

  // A flush of the folder that fails is a copy that may not survive: it is
  // not answered as saved, and its name is taken back.
  hooks.sync_folder = [](const fs::path&) {
    return core::Status(core::make_error(platform::OsStatus(EIO).text()));
  };
  auto unsynced = save_recovery_copy(*f.storage, id, f.out / "Plan-again.xlsx", hooks);
  ASSERT_FALSE(unsynced);
  EXPECT_EQ(unsynced.error(), "Cannot sync recovery copy: Input/output error (os error 5)");
  EXPECT_EQ(entries(f.out.path()), std::set<std::string>{"Plan-copy.xlsx"});
}

// A folder the user may write into but not read (a drop folder owned by
// someone else) cannot be opened to be flushed; that is no failed flush, and
// the copy is saved and kept.
TEST(SaveRecoveryCopy, ADropFolderThatCannotBeOpenedToBeFlushedKeepsTheCopy) {
  RecoveryFixture f;
  const std::string id = f.capture("Plan.xlsx");
  platform::UserFileHooks hooks;
  // Uses the test helper that stands for a folder which cannot be opened to be flushed. The save
  // still succeeds and the copy stays.
  hooks.sync_folder = platform::testing::sync_drop_folder;
  auto saved = save_recovery_copy(*f.storage, id, f.out / "Plan-copy.xlsx", hooks);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, (f.out / "Plan-copy.xlsx").string());
  EXPECT_EQ(read_file(f.out / "Plan-copy.xlsx"), kBookBytes);
}

TEST(SaveRecoveryCopy, MissingSourceObjectIsReported) {
  RecoveryFixture f;
  const std::string id =
      f.seed("file:v1:/a.xlsx", f.payload(1, excel::RecoverySource{std::string(64, 'b'), "xlsx"}));
  auto saved = save_recovery_copy(*f.storage, id, f.out / "a.xlsx");
  ASSERT_FALSE(saved);
  EXPECT_TRUE(entries(f.out.path()).empty());
}

}  // namespace
}  // namespace morvek::app
