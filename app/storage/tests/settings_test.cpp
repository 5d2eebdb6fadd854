/*
 * Tests the settings file format and how it is loaded. save_settings writes an indented file with
 * format_version first and mode 0600, and a failed serialization or write leaves no extra file and
 * keeps the old one. serialize_settings_result gives the same fields as compact JSON without
 * format_version. load_settings gives defaults when the file is missing and refuses a newer or
 * malformed file with the reader's message and position. On top of the stored values it forces the
 * storage location to the data folder, clears auto_snapshot, turns track_unsaved_files off and
 * maps the older auto_snapshot switch onto tracking_mode. read_settings_stamp, read_settings_file
 * and read_preferences read the version alone, the unforced stored values and the two preferences
 * alone.
 */
#include "app/storage/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "core/app_version.h"
#include "platform/tests/test_folder.h"

namespace morvek::app {
namespace {

using platform::testing::entries;
using platform::testing::mode_of;
using platform::testing::read_file;
using platform::testing::TestFolder;
using platform::testing::write_file;
using ::testing::StartsWith;

namespace fs = std::filesystem;

// The paths contain quotes and a backslash so that JSON escaping is exercised. Every field is
// moved off its default, with versions retention, so each one shows up in the output.
Settings sample_settings() {
  Settings s;
  s.tracking_mode = TrackingMode::OnSave;
  s.storage_location = "/home/ann/.morvek";
  s.monitored_workbooks = {"/home/ann/Budget \"Q1\".xlsx", "C:\\Books\\Plan.xlsx"};
  s.track_unsaved_files = true;
  s.track_all_open_files = false;
  s.retention = Retention::versions(20);
  return s;
}

// These are the exact expected bytes: two-space indent, fields in a fixed order, retention's keep
// before its count, and no trailing newline.
constexpr std::string_view kSampleFile = R"({
  "format_version": 1,
  "tracking_mode": "on_save",
  "storage_location": "/home/ann/.morvek",
  "monitored_workbooks": [
    "/home/ann/Budget \"Q1\".xlsx",
    "C:\\Books\\Plan.xlsx"
  ],
  "track_unsaved_files": true,
  "track_all_open_files": false,
  "retention": {
    "keep": "versions",
    "versions": 20
  }
})";

TEST(SettingsFile, WritesTheIndentedLayoutByteForByte) {
  TestFolder folder;
  Settings settings = sample_settings();
  // auto_snapshot is set here, yet kSampleFile has no such key, so the output shows it is never
  // saved.
  settings.auto_snapshot = true;  // never written
  ASSERT_TRUE(save_settings(folder.path(), settings, platform::no_previous_file()));
  EXPECT_EQ(read_file(folder / "settings.json"), kSampleFile);
  // The file is readable and writable by its owner only, and the folder holds nothing else, so no
  // temporary file is left behind.
  EXPECT_EQ(mode_of(folder / "settings.json"), 0600u);
  EXPECT_EQ(entries(folder.path()), (std::set<std::string>{"settings.json"}));

  // Defaults are tracking_mode automatic, an empty list, track_unsaved_files false,
  // track_all_open_files true and retention keep all.
  Settings defaults = default_settings("/data");
  auto text = serialize_settings_file(defaults);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({
  "format_version": 1,
  "tracking_mode": "automatic",
  "storage_location": "/data",
  "monitored_workbooks": [],
  "track_unsaved_files": false,
  "track_all_open_files": true,
  "retention": {
    "keep": "all"
  }
})");
}

// The field order matches the file's, minus format_version, with no whitespace between tokens.
TEST(SettingsFile, TheCommandResultIsCompactWithoutFormatVersion) {
  auto json = serialize_settings_result(sample_settings());
  ASSERT_TRUE(json);
  EXPECT_EQ(*json,
            R"({"tracking_mode":"on_save","storage_location":"/home/ann/.morvek",)"
            R"("monitored_workbooks":["/home/ann/Budget \"Q1\".xlsx","C:\\Books\\Plan.xlsx"],)"
            R"("track_unsaved_files":true,"track_all_open_files":false,)"
            R"("retention":{"keep":"versions","versions":20}})");
  Settings manual = default_settings("/d");
  manual.tracking_mode = TrackingMode::Manual;
  // Days retention is written as keep "days" plus a "days" count, just as versions retention gets
  // a "versions" count.
  manual.retention = Retention::days(30);
  json = serialize_settings_result(manual);
  ASSERT_TRUE(json);
  EXPECT_EQ(*json, R"({"tracking_mode":"manual","storage_location":"/d","monitored_workbooks":[],)"
                   R"("track_unsaved_files":false,"track_all_open_files":true,)"
                   R"("retention":{"keep":"days","days":30}})");
}

// Serialization fails on the invalid UTF-8 byte before anything is written, and a failing write
// hook leaves the old file in place.
TEST(SettingsFile, RefusesToWriteTextThatIsNotUtf8AndKeepsTheOldFile) {
  TestFolder folder;
  write_file(folder / "settings.json", "old");
  Settings settings = sample_settings();
  settings.monitored_workbooks.push_back("/bad/\xff.xlsx");
  platform::StorageWriteStatus status =
      save_settings(folder.path(), settings, platform::no_previous_file());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "Failed to serialize settings: JSON text must be valid UTF-8");

  platform::StorageFileHooks failing;
  // The hook reports zero bytes written together with ENOSPC, so the write fails on its first
  // attempt.
  failing.write = [](const platform::FileHandle&, std::string_view) {
    return platform::WriteAttempt{0, platform::OsStatus(ENOSPC)};
  };
  status = save_settings(folder.path(), sample_settings(), platform::no_previous_file(), failing);
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error(), StartsWith("Failed to write storage file: No space left on device"));
  EXPECT_EQ(read_file(folder / "settings.json"), "old");
  // Only settings.json remains, so the temporary file from the failed write was removed.
  EXPECT_EQ(entries(folder.path()), (std::set<std::string>{"settings.json"}));
}

// Without a file, load_settings returns a default Settings whose storage_location is the folder,
// and the folder stays empty.
TEST(LoadSettings, WithoutAFileGivesTheDefaultsAndCreatesNothing) {
  TestFolder folder;
  auto settings = load_settings(folder.path());
  ASSERT_TRUE(settings) << settings.error();
  Settings expected;
  expected.storage_location = folder.path().string();
  EXPECT_EQ(*settings, expected);
  EXPECT_EQ(settings->tracking_mode, TrackingMode::Automatic);
  EXPECT_TRUE(settings->track_all_open_files);
  EXPECT_FALSE(settings->track_unsaved_files);
  EXPECT_TRUE(settings->monitored_workbooks.empty());
  EXPECT_EQ(settings->retention, Retention::all());
  EXPECT_TRUE(entries(folder.path()).empty());

  // A missing file gives a successful result holding no value, not an error, for both the stamp
  // and the stored settings.
  auto stamp = read_settings_stamp(folder.path());
  ASSERT_TRUE(stamp);
  EXPECT_FALSE(stamp->has_value());
  auto stored = read_settings_file(folder.path());
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->has_value());
}

// Each file omits some fields; the checks show which values end up forced whatever the file says.
TEST(LoadSettings, AppliesTheForcedValuesOnTopOfTheFile) {
  struct Case {
    const char* name;
    std::string file;
    TrackingMode mode;
  } cases[] = {
      {"only storage_location", R"({"storage_location":"/elsewhere"})", TrackingMode::Automatic},
      {"older switch on wins",
       R"({"auto_snapshot":true,"tracking_mode":"manual",)"
       R"("storage_location":"/x"})",
       TrackingMode::OnSave},
      {"older switch off", R"({"format_version":0,"storage_location":"/x","auto_snapshot":false})",
       TrackingMode::Manual},
      {"older switch null",
       R"({"auto_snapshot":null,"tracking_mode":"on_save",)"
       R"("storage_location":"/x"})",
       TrackingMode::OnSave},
      {"unsaved files forced off",
       R"({"storage_location":"/x","track_unsaved_files":true,)"
       R"("tracking_mode":"manual","unknown":[{"a":1}]})",
       TrackingMode::Manual},
  };
  for (const Case& c : cases) {
    TestFolder folder;
    write_file(folder / "settings.json", c.file);
    auto settings = load_settings(folder.path());
    ASSERT_TRUE(settings) << c.name << ": " << settings.error();
    EXPECT_EQ(settings->tracking_mode, c.mode) << c.name;
    EXPECT_EQ(settings->storage_location, folder.path().string()) << c.name;
    EXPECT_FALSE(settings->auto_snapshot.has_value()) << c.name;
    EXPECT_FALSE(settings->track_unsaved_files) << c.name;
    EXPECT_TRUE(settings->track_all_open_files) << c.name;
    EXPECT_EQ(settings->retention, Retention::all()) << c.name;
    // Loading writes nothing.
    EXPECT_EQ(read_file(folder / "settings.json"), c.file) << c.name;
  }
}

// A file with no format_version, in the older layout, loads and saves again in the current layout.
TEST(LoadSettings, AnOlderFileIsRewrittenInTheCurrentFormatByTheNextSave) {
  TestFolder folder;
  write_file(folder / "settings.json",
             R"({"auto_snapshot":true,"tracking_mode":"manual","storage_location":"/old",)"
             R"("monitored_workbooks":["/a.xlsx"],"track_unsaved_files":true,)"
             R"("retention":{"days":14,"keep":"days"}})");
  auto settings = load_settings(folder.path());
  ASSERT_TRUE(settings) << settings.error();
  ASSERT_TRUE(save_settings(folder.path(), *settings, platform::no_previous_file()));
  // auto_snapshot true became on_save, "/old" became the folder path, track_unsaved_files true
  // became false, the missing track_all_open_files became true, and retention keeps 14 days with
  // keep written first.
  EXPECT_EQ(read_file(folder / "settings.json"),
            "{\n  \"format_version\": 1,\n  \"tracking_mode\": \"on_save\",\n"
            "  \"storage_location\": \"" +
                folder.path().string() +
                "\",\n  \"monitored_workbooks\": [\n    \"/a.xlsx\"\n  ],\n"
                "  \"track_unsaved_files\": false,\n  \"track_all_open_files\": true,\n"
                "  \"retention\": {\n    \"keep\": \"days\",\n    \"days\": 14\n  }\n}");
  // After the save, the stamp reads format_version 1 from the rewritten file.
  auto stamp = read_settings_stamp(folder.path());
  ASSERT_TRUE(stamp && stamp->has_value());
  EXPECT_EQ((*stamp)->stamp.format_version, 1u);
}

// read_settings_file skips the forced values. The sample's "/home/ann/.morvek" location and
// track_unsaved_files true come back as written, although load_settings would replace both.
TEST(LoadSettings, ReportsTheStoredValuesBeforeTheForcedOnes) {
  TestFolder folder;
  ASSERT_TRUE(save_settings(folder.path(), sample_settings(), platform::no_previous_file()));
  auto stored = read_settings_file(folder.path());
  ASSERT_TRUE(stored) << stored.error();
  ASSERT_TRUE(stored->has_value());
  EXPECT_EQ(**stored, sample_settings());
}

// The folder name holds a byte that is not valid UTF-8, and the location still comes back as text,
// with that byte replaced by the UTF-8 replacement character.
TEST(LoadSettings, NamesTheDataFolderEvenWhenItIsNotUtf8) {
  TestFolder folder;
  const fs::path data = folder / "d\xff";
  fs::create_directory(data);
  auto settings = load_settings(data);
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->storage_location, (folder / "d\xef\xbf\xbd").string());
}

// Positions are 1-based columns from the reader. For the missing storage_location, column 27 is
// just past the closing brace of the 26-character text.
TEST(LoadSettings, RefusesWithTheFileOrReaderFault) {
  const std::string newer = core::newer_storage_message();
  struct Case {
    const char* name;
    std::string file;
    std::string message;
  } cases[] = {
      {"no storage_location", R"({"tracking_mode":"manual"})",
       "Failed to deserialize settings: missing field `storage_location` at line 1 column 27"},
      {"newer format", R"({"format_version":2,"storage_location":"/x"})", newer},
      {"newer format, otherwise unreadable", R"({"format_version":3,"tracking_mode":5})", newer},
      {"unknown tracking mode", R"({"storage_location":"/x","tracking_mode":"Manual"})",
       "Failed to deserialize settings: unknown variant `Manual`, expected one of `automatic`, "
       "`on_save`, `manual` at line 1 column 42"},
      {"another word", R"({"storage_location":"/x","tracking_mode":"always"})",
       "Failed to deserialize settings: unknown variant `always`, expected one of `automatic`, "
       "`on_save`, `manual` at line 1 column 42"},
      {"repeated key", R"({"storage_location":"/x","storage_location":"/y"})",
       "Failed to deserialize settings: duplicate field `storage_location` at line 1 column 45"},
      {"wrong type", R"({"storage_location":"/x","track_all_open_files":"yes"})",
       "Failed to deserialize settings: invalid type: string \"yes\", expected a boolean at line 1 "
       "column 49"},
      {"list of numbers", R"({"storage_location":"/x","monitored_workbooks":[1]})",
       "Failed to deserialize settings: invalid type: integer `1`, expected a string at line 1 "
       "column 49"},
      {"bad retention", R"({"storage_location":"/x","retention":{"keep":"Days"}})",
       "Failed to deserialize settings: unknown variant `Days`, expected one of `all`, `days`, "
       "`versions` at line 1 column 46"},
      {"format_version a string", R"({"format_version":"1","storage_location":"/x"})",
       "Failed to deserialize settings: invalid type: string \"1\", expected u64 at line 1 column "
       "19"},
      {"format_version negative", R"({"format_version":-1,"storage_location":"/x"})",
       "Failed to deserialize settings: invalid value: integer `-1`, expected u64 at line 1 column "
       "19"},
      {"format_version null", R"({"format_version":null,"storage_location":"/x"})",
       "Failed to deserialize settings: invalid type: null, expected u64 at line 1 column 19"},
      {"format_version too large", R"({"format_version":18446744073709551616})",
       "Failed to deserialize settings: invalid type: floating point `18446744073709551616`, "
       "expected u64 at line 1 column 19"},
      {"format_version twice", R"({"format_version":1,"format_version":1})",
       "Failed to deserialize settings: duplicate field `format_version` at line 1 column 38"},
      {"an array", R"(["/x"])",
       "Failed to deserialize settings: invalid type: sequence, expected struct SettingsStamp at "
       "line 1 column 1"},
      {"trailing text", R"({"storage_location":"/x"} {})",
       "Failed to deserialize settings: trailing characters at line 1 column 27"},
      {"empty", "", "Failed to deserialize settings: EOF while parsing a value at line 1 column 1"},
      {"not UTF-8", "{\"storage_location\":\"/\xff\"}",
       "Failed to deserialize settings: invalid UTF-8 in string at line 1 column 24"},
      {"deeply nested", "{\"x\":" + std::string(1000, '[') + std::string(1000, ']') + "}",
       "Failed to deserialize settings: recursion limit exceeded at line 1 column 133"},
      {"huge number", R"({"storage_location":"/x","other":1e999})",
       "Failed to deserialize settings: number out of range at line 1 column 34"},
  };
  for (const Case& c : cases) {
    TestFolder folder;
    write_file(folder / "settings.json", c.file);
    auto settings = load_settings(folder.path());
    ASSERT_FALSE(settings) << c.name;
    EXPECT_EQ(settings.error(), c.message) << c.name;
  }
}

// A directory at the file's path is refused as not a regular file rather than read as empty.
TEST(LoadSettings, RefusesAFileThatCannotBeRead) {
  TestFolder folder;
  fs::create_directory(folder / "settings.json");
  auto settings = load_settings(folder.path());
  ASSERT_FALSE(settings);
  EXPECT_EQ(settings.error(), "Failed to read settings file: not a regular file");
}

// The stamp reads only format_version, counting its absence as 0. It skips other keys whatever
// their type, accepts the largest u64, and keeps the file's exact bytes.
TEST(ReadSettingsStamp, ReadsTheVersionAndSkipsEverythingElse) {
  struct Case {
    const char* file;
    uint64_t version;
  } cases[] = {
      {"{}", 0},
      {R"({"format_version":0})", 0},
      {R"({"tracking_mode":7,"format_version":1,"x":{"y":[null]}})", 1},
      {R"({"format_version":18446744073709551615})", 18446744073709551615u},
  };
  for (const Case& c : cases) {
    TestFolder folder;
    write_file(folder / "settings.json", c.file);
    auto stamp = read_settings_stamp(folder.path());
    ASSERT_TRUE(stamp) << c.file << ": " << stamp.error();
    ASSERT_TRUE(stamp->has_value()) << c.file;
    EXPECT_EQ((*stamp)->stamp.format_version, c.version) << c.file;
    EXPECT_EQ((*stamp)->bytes, c.file);
  }
}

// read_preferences reads from a core::json::Reader, takes the two keys in any order and skips
// others, but needs both.
TEST(ReadPreferences, NeedsBothKeysAndIgnoresOthers) {
  auto read = [](std::string_view text) {
    core::json::Reader reader(text);
    return read_preferences(reader);
  };
  auto preferences = read(R"({"track_all_open_files":false,"x":1,"tracking_mode":"manual"})");
  ASSERT_TRUE(preferences) << preferences.error();
  EXPECT_EQ(*preferences, (Preferences{TrackingMode::Manual, false}));
  auto missing = read(R"({"tracking_mode":"manual"})");
  ASSERT_FALSE(missing);
  // The error is the reader's alone, without the "Failed to deserialize settings" prefix; column
  // 27 is just past the 26-character text.
  EXPECT_EQ(missing.error(), "missing field `track_all_open_files` at line 1 column 27");
}

}  // namespace
}  // namespace morvek::app
