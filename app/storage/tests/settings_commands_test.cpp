#include "app/storage/settings_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/storage/tests/storage_test_support.h"
#include "core/app_version.h"

namespace morvek::app {
namespace {

using testing::poison;
using testing::read_file;
using ::testing::StartsWith;
using testing::StorageFixture;
using testing::write_file;

namespace fs = std::filesystem;

TEST(SettingsCommands, WithoutAFileGetGivesTheDefaultsAndUpdateCreatesIt) {
  StorageFixture f;
  auto storage = f.open();
  ASSERT_TRUE(storage);
  auto settings = get_settings(*storage);
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(*settings, default_settings(f.data));
  EXPECT_FALSE(fs::exists(f.data / "settings.json"));

  auto updated = update_settings(*storage, Preferences{TrackingMode::Manual, false});
  ASSERT_TRUE(updated) << updated.error();
  Settings expected = default_settings(f.data);
  expected.tracking_mode = TrackingMode::Manual;
  expected.track_all_open_files = false;
  EXPECT_EQ(*updated, expected);
  EXPECT_EQ(*load_settings(f.data), expected);
  EXPECT_EQ(
      *serialize_settings_result(*updated),
      R"({"tracking_mode":"manual","storage_location":")" + f.data.string() +
          R"(","monitored_workbooks":[],"track_unsaved_files":false,"track_all_open_files":false,"retention":{"keep":"all"}})");
}

TEST(SettingsCommands, UpdateChangesOnlyTheTwoPreferences) {
  StorageFixture f;
  auto storage = f.open();
  ASSERT_TRUE(storage);
  Settings stored = default_settings(f.data);
  stored.monitored_workbooks = {"/b.xlsx", "/a.xlsx"};
  stored.retention = Retention::days(30);
  stored.tracking_mode = TrackingMode::Automatic;
  ASSERT_TRUE(save_settings(f.data, stored));

  auto updated = update_settings(*storage, Preferences{TrackingMode::OnSave, false});
  ASSERT_TRUE(updated);
  Settings expected = stored;
  expected.tracking_mode = TrackingMode::OnSave;
  expected.track_all_open_files = false;
  EXPECT_EQ(*updated, expected);
  EXPECT_EQ(*load_settings(f.data), expected);
}

TEST(SettingsCommands, MonitoredPathsAreComparedAsExactTexts) {
  StorageFixture f;
  auto storage = f.open();
  ASSERT_TRUE(storage);
  struct Step {
    bool add;
    const char* path;
    std::vector<std::string> after;
  };
  const Step steps[] = {
      {true, "C:\\Books\\Plan.xlsx", {"C:\\Books\\Plan.xlsx"}},
      {true, "C:\\Books\\Plan.xlsx", {"C:\\Books\\Plan.xlsx"}},
      {true, "c:\\books\\plan.xlsx", {"C:\\Books\\Plan.xlsx", "c:\\books\\plan.xlsx"}},
      {true,
       "/home/ann/a.xlsx",
       {"C:\\Books\\Plan.xlsx", "c:\\books\\plan.xlsx", "/home/ann/a.xlsx"}},
      {false, "c:\\books\\plan.xlsx", {"C:\\Books\\Plan.xlsx", "/home/ann/a.xlsx"}},
      {false, "/home/ann/a.xlsx ", {"C:\\Books\\Plan.xlsx", "/home/ann/a.xlsx"}},
      {false, "C:\\Books\\Plan.xlsx", {"/home/ann/a.xlsx"}},
  };
  for (const Step& step : steps) {
    auto settings = step.add ? add_monitored_workbook(*storage, step.path)
                             : remove_monitored_workbook(*storage, step.path);
    ASSERT_TRUE(settings) << step.path << ": " << settings.error();
    EXPECT_EQ(settings->monitored_workbooks, step.after)
        << (step.add ? "add " : "remove ") << step.path;
    EXPECT_EQ(load_settings(f.data)->monitored_workbooks, step.after) << step.path;
  }
}

TEST(SettingsCommands, RemovingAMissingPathStillRewritesTheFile) {
  StorageFixture f;
  auto storage = f.open();
  ASSERT_TRUE(storage);
  // Written behind the storage's back in the older layout after the open.
  write_file(
      f.data / "settings.json",
      R"({"auto_snapshot": false, "storage_location": "/x", "monitored_workbooks": ["/a.xlsx"]})");
  const int writes = f.faults.replaced.load();
  auto settings = remove_monitored_workbook(*storage, "/not-there.xlsx");
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->monitored_workbooks, std::vector<std::string>{"/a.xlsx"});
  EXPECT_EQ(settings->tracking_mode, TrackingMode::Manual);
  EXPECT_EQ(f.faults.replaced.load(), writes + 1);
  EXPECT_THAT(read_file(f.data / "settings.json"), StartsWith("{\n  \"format_version\": 1,"));
}

TEST(SettingsCommands, LoadAndSaveFailuresPassThroughAndKeepThePreviousFile) {
  StorageFixture f;
  auto storage = f.open();
  ASSERT_TRUE(storage);
  ASSERT_TRUE(add_monitored_workbook(*storage, "/kept.xlsx"));
  const std::string before = read_file(f.data / "settings.json");

  f.faults.failing = true;
  auto failed = add_monitored_workbook(*storage, "/lost.xlsx");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "Failed to replace " + (f.data / "settings.json").string() +
                ": failed to persist temporary file: Input/output error (os error 5)");
  EXPECT_EQ(read_file(f.data / "settings.json"), before);
  f.faults.failing = false;

  write_file(f.data / "settings.json", R"({"format_version": 2})");
  for (auto result : {get_settings(*storage), update_settings(*storage, Preferences{}),
                      add_monitored_workbook(*storage, "/x.xlsx"),
                      remove_monitored_workbook(*storage, "/x.xlsx")}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), core::newer_storage_message());
  }
  EXPECT_EQ(read_file(f.data / "settings.json"), R"({"format_version": 2})");
}

TEST(SettingsCommands, APoisonedSettingsLockReadsAndWritesNothing) {
  StorageFixture f;
  auto storage = f.open();
  ASSERT_TRUE(storage);
  poison(storage->settings());
  const int writes = f.faults.replaced.load();
  for (auto result : {get_settings(*storage), update_settings(*storage, Preferences{}),
                      add_monitored_workbook(*storage, "/x.xlsx"),
                      remove_monitored_workbook(*storage, "/x.xlsx")}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Settings lock poisoned");
  }
  EXPECT_EQ(f.faults.replaced.load(), writes);
  EXPECT_FALSE(fs::exists(f.data / "settings.json"));
}

}  // namespace
}  // namespace morvek::app
