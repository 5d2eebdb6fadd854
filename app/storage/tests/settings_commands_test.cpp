/*
 * Exercises the settings commands (get_settings, update_settings, add_monitored_workbook,
 * remove_monitored_workbook) against an AppStorage opened through StorageFixture. The fixture's
 * fault switches make file replacement, the folder flush or the undo fail, and its replaced
 * counter tracks how often settings.json was replaced. Each test runs commands, then compares the
 * returned Settings with what load_settings or a later get finds on disk. Together the tests show
 * that the commands go through the settings lock and reread the file on every call. A failed write
 * either leaves no trace or, when its undo also failed, stays in force.
 */
#include "app/storage/settings_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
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

// With no settings.json, get answers with default_settings for the data folder and creates
// nothing; the first update is what creates the file.
TEST(SettingsCommands, WithoutAFileGetGivesTheDefaultsAndUpdateCreatesIt) {
  StorageFixture f;
  auto storage = f.open();
  ASSERT_TRUE(storage);
  auto settings = get_settings(*storage);
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(*settings, default_settings(f.data));
  EXPECT_FALSE(fs::exists(f.data / "settings.json"));

  // Preferences carries the tracking mode and track_all_open_files, matching the two fields set on
  // expected below.
  auto updated = update_settings(*storage, Preferences{TrackingMode::Manual, false});
  ASSERT_TRUE(updated) << updated.error();
  Settings expected = default_settings(f.data);
  expected.tracking_mode = TrackingMode::Manual;
  expected.track_all_open_files = false;
  EXPECT_EQ(*updated, expected);
  EXPECT_EQ(*load_settings(f.data), expected);
  // The command result is compact and has no format_version; its keys follow the file's order.
  EXPECT_EQ(
      *serialize_settings_result(*updated),
      R"({"tracking_mode":"manual","storage_location":")" + f.data.string() +
          R"(","monitored_workbooks":[],"track_unsaved_files":false,"track_all_open_files":false,"retention":{"keep":"all"}})");
}

// Stored values are set away from the defaults so that any field the update touched beyond the two
// preferences would show up.
TEST(SettingsCommands, UpdateChangesOnlyTheTwoPreferences) {
  StorageFixture f;
  auto storage = f.open();
  ASSERT_TRUE(storage);
  Settings stored = default_settings(f.data);
  // The list is deliberately unsorted, so the comparison also proves the update keeps the list's
  // order.
  stored.monitored_workbooks = {"/b.xlsx", "/a.xlsx"};
  stored.retention = Retention::days(30);
  stored.tracking_mode = TrackingMode::Automatic;
  ASSERT_TRUE(save_settings(f.data, stored, platform::no_previous_file()));

  auto updated = update_settings(*storage, Preferences{TrackingMode::OnSave, false});
  ASSERT_TRUE(updated);
  Settings expected = stored;
  expected.tracking_mode = TrackingMode::OnSave;
  expected.track_all_open_files = false;
  EXPECT_EQ(*updated, expected);
  EXPECT_EQ(*load_settings(f.data), expected);
}

// Each step runs one add or remove and states the whole list expected afterwards, both in the
// answer and in the file.
TEST(SettingsCommands, MonitoredPathsAreComparedAsExactTexts) {
  StorageFixture f;
  auto storage = f.open();
  ASSERT_TRUE(storage);
  struct Step {
    bool add;
    const char* path;
    std::vector<std::string> after;
  };
  // Adding the same text twice keeps one entry, and the lower-case spelling is a separate entry
  // appended at the end. Removing "/home/ann/a.xlsx " with its trailing space matches nothing, and
  // removal leaves the remaining entries in order.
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

// Because the file was changed after the open and the command still sees "/a.xlsx", the command
// rereads the file rather than holding a copy.
TEST(SettingsCommands, RemovingAMissingPathStillRewritesTheFile) {
  StorageFixture f;
  auto storage = f.open();
  ASSERT_TRUE(storage);
  // Written behind the storage's back in the older layout after the open.
  write_file(
      f.data / "settings.json",
      R"({"auto_snapshot": false, "storage_location": "/x", "monitored_workbooks": ["/a.xlsx"]})");
  // The replaced counter counts completed replacements of the settings file, so a difference of
  // one means exactly one write.
  const int writes = f.faults.replaced.load();
  auto settings = remove_monitored_workbook(*storage, "/not-there.xlsx");
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->monitored_workbooks, std::vector<std::string>{"/a.xlsx"});
  // The older auto_snapshot false turns into TrackingMode::Manual on load.
  EXPECT_EQ(settings->tracking_mode, TrackingMode::Manual);
  EXPECT_EQ(f.faults.replaced.load(), writes + 1);
  // The removal found nothing to remove, but it still saved, so the file now has the current
  // indented layout led by format_version 1.
  EXPECT_THAT(read_file(f.data / "settings.json"), StartsWith("{\n  \"format_version\": 1,"));
}

// A failed replace reports the path and OS error and leaves the earlier bytes in place. A file
// with a newer format_version then makes all four commands fail without touching it.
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
  // All four commands run while the list is built, before the loop checks them one by one.
  for (auto result : {get_settings(*storage), update_settings(*storage, Preferences{}),
                      add_monitored_workbook(*storage, "/x.xlsx"),
                      remove_monitored_workbook(*storage, "/x.xlsx")}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), core::newer_storage_message());
  }
  EXPECT_EQ(read_file(f.data / "settings.json"), R"({"format_version": 2})");
}

// A change answered as failed because the folder's flush after the move
// failed is nowhere to be seen: not in the file right after the answer, not
// to the next read or write, not after a restart.
TEST(SettingsCommands, AChangeWhoseFolderFlushFailedLeavesNoTrace) {
  // Each case names a command and runs it on the storage, so the same failure is checked for add,
  // remove and update.
  struct Case {
    const char* name;
    std::function<core::Result<Settings>(AppStorage&)> change;
  };
  const Case cases[] = {
      {"add", [](AppStorage& s) { return add_monitored_workbook(s, "/lost.xlsx"); }},
      {"remove", [](AppStorage& s) { return remove_monitored_workbook(s, "/kept.xlsx"); }},
      {"update",
       [](AppStorage& s) {
         return update_settings(s, Preferences{TrackingMode::Manual, false});
       }},
  };
  for (const Case& c : cases) {
    // Without an earlier file, remove of "/kept.xlsx" finds nothing but still writes, so every
    // case reaches the folder flush.
    for (const bool earlier_file : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (earlier_file ? ", earlier file" : ", no earlier file"));
      StorageFixture f;
      auto storage = f.open();
      ASSERT_TRUE(storage);
      const fs::path file = f.data / "settings.json";
      if (earlier_file) {
        ASSERT_TRUE(add_monitored_workbook(*storage, "/kept.xlsx"));
      }
      const std::optional<std::string> bytes_before =
          earlier_file ? std::optional<std::string>(read_file(file)) : std::nullopt;
      const Settings before = *get_settings(*storage);

      // The fault is on only for this one call, so the later reads and writes run normally.
      f.faults.failing_folder_flush = true;
      auto failed = c.change(*storage);
      f.faults.failing_folder_flush = false;
      ASSERT_FALSE(failed);
      // This text differs from the failed-replace text above; it names the write of the storage
      // file, not the replace.
      EXPECT_EQ(failed.error(), "Failed to write storage file: Input/output error (os error 5)");
      // A failed change either restores the earlier bytes exactly or, if there was no earlier
      // file, leaves none.
      if (bytes_before) {
        EXPECT_EQ(read_file(file), *bytes_before);
      } else {
        EXPECT_FALSE(fs::exists(file));
      }
      EXPECT_EQ(*get_settings(*storage), before);

      // The next write starts from what was answered.
      auto next = add_monitored_workbook(*storage, "/next.xlsx");
      ASSERT_TRUE(next) << next.error();
      // With an earlier file this gives ["/kept.xlsx", "/next.xlsx"]; without one it gives
      // ["/next.xlsx"].
      Settings expected = before;
      expected.monitored_workbooks.push_back("/next.xlsx");
      EXPECT_EQ(*next, expected);

      // Dropping and reopening the storage stands for a restart, so the result must come from
      // disk, not from anything held in memory.
      storage.reset();
      storage = f.open();
      ASSERT_TRUE(storage);
      EXPECT_EQ(*get_settings(*storage), expected);
    }
  }
}

// A change whose write failed after its move and could not be undone stays
// in the file. The settings are read from the file every time, so the change
// is what the next read finds, now and after a restart; the answer is the
// failure, and says the previous settings could not be put back.
TEST(SettingsCommands, AChangeWhoseUndoFailedIsInForceAndTheAnswerSaysSo) {
  // changed applies the command's effect to a copy of the settings before the change, which gives
  // the expected state after it.
  struct Case {
    const char* name;
    std::function<core::Result<Settings>(AppStorage&)> change;
    std::function<void(Settings&)> changed;  // what the change does
  };
  // "/kept.xlsx" is the only entry, so removing it leaves the list empty.
  const Case cases[] = {
      {"add", [](AppStorage& s) { return add_monitored_workbook(s, "/added.xlsx"); },
       [](Settings& s) { s.monitored_workbooks.push_back("/added.xlsx"); }},
      {"remove", [](AppStorage& s) { return remove_monitored_workbook(s, "/kept.xlsx"); },
       [](Settings& s) { s.monitored_workbooks.clear(); }},
      {"update",
       [](AppStorage& s) {
         return update_settings(s, Preferences{TrackingMode::Manual, false});
       },
       [](Settings& s) {
         s.tracking_mode = TrackingMode::Manual;
         s.track_all_open_files = false;
       }},
  };
  // A previous file that cannot be put back: without one, undoing means
  // removing the new file (the platform's tests fail that too).
  for (const Case& c : cases) {
    // Both undo faults are tried for every command; kUndoFaults indexed by the enum's value
    // supplies the trace name.
    for (const testing::UndoFault fault :
         {testing::UndoFault::put_back_flush, testing::UndoFault::put_back_move}) {
      SCOPED_TRACE(std::string(c.name) + ", " + testing::kUndoFaults[static_cast<int>(fault)].name);
      StorageFixture f;
      auto storage = f.open();
      ASSERT_TRUE(storage);
      const fs::path file = f.data / "settings.json";
      // An earlier file is written first so that the undo has something to put back.
      ASSERT_TRUE(add_monitored_workbook(*storage, "/kept.xlsx"));
      Settings expected = *get_settings(*storage);
      c.changed(expected);

      // The undo fault is set only around the change, so the reads that follow succeed.
      f.fail_undo(fault);
      auto failed = c.change(*storage);
      f.stop_failing_undo();
      ASSERT_FALSE(failed);
      // undo_failed_text builds the expected message from the fault and the file path.
      EXPECT_EQ(failed.error(), testing::undo_failed_text(fault, file));
      // The change is in force even though the command answered with a failure.
      EXPECT_EQ(*get_settings(*storage), expected);

      storage.reset();
      storage = f.open();
      ASSERT_TRUE(storage);
      EXPECT_EQ(*get_settings(*storage), expected);
    }
  }
}

// A path holding a NUL byte is refused as a capture refuses it, before
// anything is read or written; one that is in the list already (written by
// hand, or by an earlier version) can still be removed.
TEST(SettingsCommands, APathWithANulByteIsNotAddedButCanBeRemoved) {
  StorageFixture f;
  auto storage = f.open();
  ASSERT_TRUE(storage);
  // The explicit length of 13 keeps the embedded NUL; building from the bare literal would stop at
  // it and give "/tmp/a".
  const std::string with_nul = std::string("/tmp/a\0b.xlsx", 13);
  const int writes_before = f.faults.replaced.load();
  auto refused = add_monitored_workbook(*storage, with_nul);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Workbook path must not contain a NUL character");
  // The refusal happens before any write: no file appears and the replace count does not move.
  EXPECT_FALSE(fs::exists(f.data / "settings.json"));
  EXPECT_EQ(f.faults.replaced.load(), writes_before);

  Settings stored = default_settings(f.data);
  stored.monitored_workbooks = {with_nul, "/kept.xlsx"};
  // save_settings writes the NUL path directly, skipping the check that add makes, so remove can
  // be tested on it.
  ASSERT_TRUE(save_settings(f.data, stored, platform::no_previous_file()));
  // Removal compares exact texts, NUL included, and does not refuse the path.
  auto removed = remove_monitored_workbook(*storage, with_nul);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(removed->monitored_workbooks, std::vector<std::string>{"/kept.xlsx"});
  EXPECT_EQ(get_settings(*storage)->monitored_workbooks, std::vector<std::string>{"/kept.xlsx"});
}

// poison marks the storage's settings lock as poisoned.
TEST(SettingsCommands, APoisonedSettingsLockReadsAndWritesNothing) {
  StorageFixture f;
  auto storage = f.open();
  ASSERT_TRUE(storage);
  poison(storage->settings());
  const int writes = f.faults.replaced.load();
  // get_settings fails too, so even reads go through the lock.
  for (auto result : {get_settings(*storage), update_settings(*storage, Preferences{}),
                      add_monitored_workbook(*storage, "/x.xlsx"),
                      remove_monitored_workbook(*storage, "/x.xlsx")}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Settings lock poisoned");
  }
  // No replacement was counted and no file was created, so every command stopped at the lock.
  EXPECT_EQ(f.faults.replaced.load(), writes);
  EXPECT_FALSE(fs::exists(f.data / "settings.json"));
}

}  // namespace
}  // namespace morvek::app
