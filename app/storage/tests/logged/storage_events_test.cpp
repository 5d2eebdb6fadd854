// The log events of storage open and of the free-space gate, read from the
// process-wide logger this binary installs for itself.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/storage/disk_space.h"
#include "app/storage/storage_format.h"
#include "app/storage/tests/logged/captured_lines.h"
#include "app/storage/tests/storage_test_support.h"
#include "core/log.h"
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

constexpr const char* kOlderSettings = R"({"storage_location": "/x", "auto_snapshot": true})";

using testing::captured;

class StorageEvents : public ::testing::Test {
 protected:
  void SetUp() override { captured().take(); }
};

TEST_F(StorageEvents, AnUpgradeLogsWhatItUpgradedAndWhereTheBackupIs) {
  StorageFixture f;
  fs::create_directories(f.data);
  write_file(f.data / "settings.json", kOlderSettings);
  ASSERT_TRUE(f.open());
  const std::string backup = (f.data / "backups" / "format-upgrade-20260314T093005Z").string();
  EXPECT_THAT(captured().take(),
              ElementsAre(" INFO gridkeep_lib::storage_format: Storage upgraded to the current "
                          "format history=false settings=true index=false backup=" +
                          backup));

  // A current storage opens without a word.
  ASSERT_TRUE(f.open());
  EXPECT_THAT(captured().take(), IsEmpty());
}

TEST_F(StorageEvents, AFailedOpenLogsNothing) {
  StorageFixture f;
  fs::create_directories(f.data);
  write_file(f.data / "settings.json", R"({"format_version": 2})");
  ASSERT_FALSE(f.try_open());
  write_file(f.data / "settings.json", kOlderSettings);
  write_file(f.data / "backups", "in the way");
  ASSERT_FALSE(f.try_open());
  EXPECT_THAT(captured().take(), IsEmpty());
}

TEST_F(StorageEvents, OlderSettingsThatDoNotLoadAreAWarning) {
  StorageFixture f;
  fs::create_directories(f.data);
  write_file(f.data / "settings.json", R"({"auto_snapshot": 1})");
  ASSERT_TRUE(f.open());
  const auto lines = captured().take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], StartsWith(" WARN gridkeep_lib::storage_format: Settings file kept in its "
                                   "older format error=Failed to deserialize settings: "));
}

TEST_F(StorageEvents, RemovedLeftoversAreCounted) {
  StorageFixture f;
  fs::create_directories(f.data);
  write_file(f.data / ".tmpAAAAAA", "");
  write_file(f.data / ".tmpBBBBBB", "");
  ASSERT_TRUE(f.open());
  EXPECT_THAT(captured().take(),
              ElementsAre(" INFO gridkeep_lib::storage_format: Removed temporary files left by "
                          "an interrupted write count=2"));
}

TEST_F(StorageEvents, ACapturePauseIsLoggedOncePerEpisode) {
  StorageFixture f;
  auto storage = f.open();
  ASSERT_TRUE(storage);
  const std::string warning = " WARN gridkeep_lib::disk_space: Capture paused: low disk space";
  f.free_space = 5;
  check_capture_space(*storage);
  check_capture_space(*storage);
  EXPECT_THAT(captured().take(), ElementsAre(warning));
  f.free_space = kLowDiskBytes;
  check_capture_space(*storage);
  EXPECT_THAT(captured().take(), IsEmpty());
  f.free_space = 5;
  check_capture_space(*storage);
  EXPECT_THAT(captured().take(), ElementsAre(warning));
  // The usage query looks at the space without announcing anything.
  ASSERT_TRUE(get_storage_usage(*storage));
  EXPECT_THAT(captured().take(), IsEmpty());
}

}  // namespace
}  // namespace morvek::app
