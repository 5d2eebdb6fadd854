// The log events of storage open and of the free-space gate, read from the
// process-wide logger this binary installs for itself.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/storage/disk_space.h"
#include "app/storage/settings_commands.h"
#include "app/storage/storage_format.h"
#include "app/storage/tests/logged/captured_lines.h"
#include "app/storage/tests/storage_test_support.h"
#include "core/log.h"
#include "platform/files.h"
#include "snapshot-store/database.h"

namespace morvek::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testing::StorageFixture;
using testing::write_file;

namespace fs = std::filesystem;
namespace log = core::log;

// A settings file with no format_version; opening it upgrades only the settings, as the expected
// history=false settings=true index=false shows.
constexpr const char* kOlderSettings = R"({"storage_location": "/x", "auto_snapshot": true})";

using testing::captured;

class StorageEvents : public ::testing::Test {
 protected:
  // Drains the lines earlier tests of this binary left in the shared log.
  void SetUp() override { captured().take(); }
};

TEST_F(StorageEvents, AnUpgradeLogsWhatItUpgradedAndWhereTheBackupIs) {
  StorageFixture f;
  ASSERT_TRUE(platform::create_private_directories(f.data));
  write_file(f.data / "settings.json", kOlderSettings);
  ASSERT_TRUE(f.open());
  // The backup folder's name carries the fixture clock's fixed time, so it can be spelled out
  // exactly.
  const std::string backup = (f.data / "backups" / "format-upgrade-20260314T093005Z").string();
  EXPECT_THAT(captured().take(),
              ElementsAre(" INFO gridkeep_lib::storage_format: Storage upgraded to the current "
                          "format history=false settings=true index=false backup=" +
                          backup));

  // A current storage opens without a word.
  ASSERT_TRUE(f.open());
  // The second open finds the storage current, so nothing is logged.
  EXPECT_THAT(captured().take(), IsEmpty());
}

TEST_F(StorageEvents, FoldersOthersCanEnterAreMadePrivateAndSaid) {
  StorageFixture f;
  ASSERT_TRUE(f.open());  // makes every folder, privately
  captured().take();
  const fs::path app_folder = f.data.parent_path();
  const fs::path objects = f.data / "objects";
  const fs::path backups = f.data / "backups";
  fs::create_directory(backups);
  // A folder under home that is not the storage's own, used to check it stays untouched.
  fs::create_directory(f.home / "outside");
  struct Case {
    fs::path folder;
    unsigned mode;
  } cases[] = {{app_folder, 0777}, {f.data, 0755}, {objects, 0750}, {backups, 0701}};
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    ASSERT_EQ(::chmod(c.folder.c_str(), c.mode), 0) << c.folder;
    // The line reports the mode found before the change, as four octal digits: 0750 gives
    // "mode=0750". The cases are listed in the order the open logs them.
    expected.push_back(" INFO gridkeep_lib::storage_format: Storage folder made private path=" +
                       c.folder.string() + " mode=" + fmt::format("{:04o}", c.mode));
  }
  ASSERT_EQ(::chmod((f.home / "outside").c_str(), 0755), 0);

  // Reopening sets each folder to 0700 and logs one line per folder.
  ASSERT_TRUE(f.open());
  EXPECT_THAT(captured().take(), ::testing::ElementsAreArray(expected));
  for (const Case& c : cases) EXPECT_EQ(testing::mode_of(c.folder), 0700u) << c.folder;
  // Folders that are not the storage's own are left alone.
  EXPECT_EQ(testing::mode_of(f.home / "outside"), 0755u);

  // Everything is private now, so a third open says nothing.
  ASSERT_TRUE(f.open());
  EXPECT_THAT(captured().take(), IsEmpty());
}

TEST_F(StorageEvents, AFailedOpenLogsNothing) {
  StorageFixture f;
  ASSERT_TRUE(platform::create_private_directories(f.data));
  // With format_version 2 the open fails.
  write_file(f.data / "settings.json", R"({"format_version": 2})");
  ASSERT_FALSE(f.try_open());
  write_file(f.data / "settings.json", kOlderSettings);
  // A plain file where the backups folder must go makes the upgrade's backup fail, so this open
  // fails too.
  write_file(f.data / "backups", "in the way");
  ASSERT_FALSE(f.try_open());
  // Neither failed open left a line.
  EXPECT_THAT(captured().take(), IsEmpty());
}

TEST_F(StorageEvents, OlderSettingsThatDoNotLoadAreAWarning) {
  StorageFixture f;
  ASSERT_TRUE(platform::create_private_directories(f.data));
  // auto_snapshot as a number does not deserialize; the open still succeeds, keeps the file as it
  // is and warns once.
  write_file(f.data / "settings.json", R"({"auto_snapshot": 1})");
  ASSERT_TRUE(f.open());
  const auto lines = captured().take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], StartsWith(" WARN gridkeep_lib::storage_format: Settings file kept in its "
                                   "older format error=Failed to deserialize settings: "));
}

TEST_F(StorageEvents, RemovedLeftoversAreCounted) {
  StorageFixture f;
  ASSERT_TRUE(platform::create_private_directories(f.data));
  // Two leftover temporary files give count=2.
  write_file(f.data / ".tmpAAAAAA", "");
  write_file(f.data / ".tmpBBBBBB", "");
  ASSERT_TRUE(f.open());
  EXPECT_THAT(captured().take(),
              ElementsAre(" INFO gridkeep_lib::storage_format: Removed temporary files left by "
                          "an interrupted write count=2"));
}

// A write undone after its folder flush failed is only a failure; one whose
// undoing failed too is an error in the log, naming the file and both causes.
TEST_F(StorageEvents, AWriteThatCouldNotBeUndoneIsAnError) {
  StorageFixture f;
  auto storage = f.open();
  ASSERT_TRUE(storage);
  ASSERT_TRUE(add_monitored_workbook(*storage, "/a.xlsx"));
  // UndoFault::none makes the write fail while its undo works, so the call only fails and nothing
  // is logged.
  f.fail_undo(testing::UndoFault::none);
  EXPECT_FALSE(add_monitored_workbook(*storage, "/b.xlsx"));
  EXPECT_THAT(captured().take(), IsEmpty());

  // Now the undo fails as well, and one ERROR names the file, the write's error and the undo's
  // cause.
  f.fail_undo(testing::UndoFault::put_back_move);
  EXPECT_FALSE(add_monitored_workbook(*storage, "/b.xlsx"));
  // Stopped here so later writes of the fixture work again.
  f.stop_failing_undo();
  const std::string file = (f.data / "settings.json").string();
  EXPECT_THAT(
      captured().take(),
      ElementsAre("ERROR gridkeep_lib::storage_format: A failed write could not be undone "
                  "path=" +
                  file +
                  " error=Failed to write storage file: Input/output error (os error 5) "
                  "cause=Failed to replace " +
                  file + ": failed to persist temporary file: Input/output error (os error 5)"));
}

TEST_F(StorageEvents, ACapturePauseIsLoggedOncePerEpisode) {
  StorageFixture f;
  auto storage = f.open();
  ASSERT_TRUE(storage);
  const std::string warning = " WARN gridkeep_lib::disk_space: Capture paused: low disk space";
  // 5 bytes is below kLowDiskBytes; two checks in a row give one warning, since both fall in the
  // same episode.
  f.free_space = 5;
  check_capture_space(*storage);
  check_capture_space(*storage);
  EXPECT_THAT(captured().take(), ElementsAre(warning));
  // Exactly kLowDiskBytes counts as enough space and ends the episode without a line.
  f.free_space = kLowDiskBytes;
  check_capture_space(*storage);
  EXPECT_THAT(captured().take(), IsEmpty());
  // Dropping low again starts a new episode, which warns again.
  f.free_space = 5;
  check_capture_space(*storage);
  EXPECT_THAT(captured().take(), ElementsAre(warning));
  // The usage query looks at the space without announcing anything.
  ASSERT_TRUE(get_storage_usage(*storage));
  EXPECT_THAT(captured().take(), IsEmpty());
}

}  // namespace
}  // namespace morvek::app
