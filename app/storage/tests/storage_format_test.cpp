/*
 * Tests for opening app storage. Each test builds a data folder on disk in a known state, then
 * opens it and checks the files left behind, the modes and the exact error text. The states
 * include new, partial, older-format and newer-format data, files in the way, injected file-system
 * faults and a lock still held. Older data must be copied into a backup folder named from the
 * fixture clock before anything is rewritten. Any refusal must leave every file as it was and
 * release the lock. The backup-folder naming, the backup copy and the sweep of leftover temporary
 * files are also tested on their own.
 */
#include "app/storage/storage_format.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <set>
#include <string>

#include "app/storage/history_commands.h"
#include "app/storage/settings.h"
#include "app/storage/settings_commands.h"
#include "app/storage/tests/storage_test_support.h"
#include "core/app_version.h"
#include "platform/app_lock.h"
#include "platform/tests/file_system_faults.h"
#include "snapshot-store/database.h"
#include "snapshot-store/metadata_database.h"

namespace morvek::app {
namespace {

using graph::testing::chain;
using graph::testing::node;
using testing::entries;
using ::testing::HasSubstr;
using testing::kPlanKey;
using testing::mode_of;
using testing::read_file;
using ::testing::StartsWith;
using testing::StorageFixture;
using testing::TestFolder;
using testing::write_file;

namespace fs = std::filesystem;

// Backup folder name the upgrade tests expect from the fixture's clock. The
// UpgradesInTheSameSecond test shows that advancing the clock by one second changes only the final
// time part.
constexpr const char* kStamp = "format-upgrade-20260314T093005Z";
// Settings in the older layout, with no format_version key. The tests expect this text to be
// backed up and rewritten at format 1.
constexpr const char* kOlderSettings =
    R"({"auto_snapshot": true, "storage_location": "/elsewhere", "monitored_workbooks": ["/home/ann/Plan.xlsx"]})";

// Expected error for a failed upgrade: a fixed prefix naming the current app version, then the
// underlying error text.
std::string upgrade_failure(const std::string& text) {
  return "Storage could not be upgraded to the format of MORVEK " + std::string(core::kAppVersion) +
         ": " + text;
}

// Wraps one graph under kPlanKey, the shape most tests seed as their history.
graph::WorkbookGraphs one_workbook(graph::VersionGraph graph) {
  graph::WorkbookGraphs graphs;
  graphs.insert_or_assign(kPlanKey, std::move(graph));
  return graphs;
}

// graphs.json as versions before the envelope wrote it: the bare map.
std::string older_history_text(const graph::WorkbookGraphs& graphs) {
  // Serializes with the current envelope, then cuts out the value after the "graphs" key. The text
  // runs up to, but not including, the envelope's last closing brace. For `{..., "graphs": {M}}`
  // this leaves `{M}`, the bare map.
  const std::string envelope = *graph::serialize_envelope(graphs, core::kAppVersion);
  const std::string marker = "\"graphs\": ";
  const size_t start = envelope.find(marker) + marker.size();
  return envelope.substr(start, envelope.rfind('}') - start);
}

void run_sql(const fs::path& data, const std::string& sql) {
  // Opens metadata.db directly so a test can change it below the storage layer. Any failure stops
  // the test through the ASSERT.
  auto database = store::open_database(data / "metadata.db", store::DatabaseOpen::read_write,
                                       std::chrono::milliseconds(0));
  ASSERT_TRUE(database) << database.error();
  const core::Status ran = store::execute(*database, sql);
  ASSERT_TRUE(ran) << sql << ": " << ran.error();
}

// A store made the way an earlier version left it: metadata format 0,
// without the links table, holding one object.
void make_older_store(const fs::path& data) {
  {
    // Scoped so the store is closed before run_sql opens the same database.
    auto store = store::open_object_store(data, store::StoreCreation::allowed);
    ASSERT_TRUE(store) << store.error();
    ASSERT_TRUE(store::put_object(*store, "stored by an earlier version"));
  }
  // Dropping the links table and setting user_version to 0 makes the database look like the older
  // metadata format. The upgrade should then back it up and migrate it.
  run_sql(data, "DROP TABLE object_links; PRAGMA user_version = 0");
}

std::string metadata_format_of(const fs::path& database_file) {
  auto database = store::open_database(database_file, store::DatabaseOpen::read_write,
                                       std::chrono::milliseconds(0));
  // Errors are returned in angle brackets so they can never equal a format number that a test
  // compares against.
  if (!database) return "<" + database.error() + ">";
  auto statement = store::prepare(*database, "PRAGMA user_version");
  if (!statement || !statement->step()) return "<no format>";
  return std::to_string(*statement->column_int64(0));
}

// Every file under a folder with its bytes, lock files left out.
std::map<std::string, std::string> file_contents(const fs::path& folder) {
  // Keyed by path relative to the folder. Tests compare one map taken before an open with one
  // taken after, to prove nothing changed.
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // Lock files are skipped so the comparison covers stored data only.
    if (name == ".app.lock" || name == ".objects.lock") continue;
    out[fs::relative(entry.path(), folder).string()] =
        entry.is_regular_file() ? read_file(entry.path()) : "<folder>";
  }
  return out;
}

// Opening with no data folder creates the full layout with owner-only modes. It also holds the app
// lock and starts with empty history and empty capture bookkeeping.
TEST(OpenAppStorage, AHomeWithoutADataFolderGetsANewEmptyStorage) {
  StorageFixture f;
  auto storage = f.open();
  ASSERT_TRUE(storage);
  EXPECT_EQ(entries(f.data), (std::set<std::string>{".app.lock", ".objects.lock", "graphs.json",
                                                    "metadata.db", "objects"}));
  EXPECT_EQ(mode_of(f.home / ".morvek"), 0700u);
  EXPECT_EQ(mode_of(f.data), 0700u);
  EXPECT_EQ(storage->path(), f.data);
  EXPECT_TRUE(storage->app_lock().file().is_open());
  EXPECT_TRUE((*storage->history().lock())->empty());

  // The empty history is on disk, so losing graphs.json later is noticed.
  auto loaded = graph::load_graphs(f.data);
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->graphs.empty());
  EXPECT_EQ(loaded->format, graph::kHistoryFormat);

  // The capture bookkeeping starts empty.
  EXPECT_FALSE(storage->capture_paused().load());
  EXPECT_EQ(**storage->clean_up_state().lock(), std::nullopt);
  EXPECT_EQ(capture_errors_view(**storage->capture_errors().lock()), CaptureErrors{});
  EXPECT_TRUE((*storage->capture_cache().lock())->succeeded.empty());
  EXPECT_TRUE((*storage->capture_state().lock())->reported_too_large.empty());
}

// A seeded graphs.json without its object store must fail, whatever the node state. With no
// objects/ the error names the folder; with objects/ but no metadata.db it names the database. In
// both cases the open must not create either one.
TEST(OpenAppStorage, AHistoryWithoutItsStoreIsReportedAndNoStoreIsMade) {
  struct Case {
    const char* what;
    graph::NodeState state;
    bool objects_folder;
    std::string expected;
  };
  const std::string no_objects =
      "Existing storage is missing its objects directory; restore a complete backup";
  const std::string no_database =
      "Failed to open object metadata database; existing storage requires a complete backup: "
      "unable to open database file";
  const Case cases[] = {
      {"active node, nothing of the store", graph::NodeState::Active, false, no_objects},
      {"deleted node, nothing of the store", graph::NodeState::Deleted, false, no_objects},
      {"archived node, objects/ without metadata.db", graph::NodeState::Archived, true,
       no_database},
      {"deleted node, objects/ without metadata.db", graph::NodeState::Deleted, true, no_database},
  };
  for (const Case& c : cases) {
    StorageFixture f;
    graph::VersionGraph graph;
    graph::testing::add(graph, node(1, {}, c.state));
    // with_store=false writes only the history, leaving out objects/ and metadata.db.
    f.seed_history(one_workbook(graph), /*with_store=*/false);
    if (c.objects_folder) fs::create_directory(f.data / "objects");

    auto opened = f.try_open();
    ASSERT_FALSE(opened) << c.what;
    EXPECT_EQ(opened.error(), c.expected) << c.what;
    EXPECT_FALSE(fs::exists(f.data / "metadata.db")) << c.what;
    EXPECT_EQ(fs::exists(f.data / "objects"), c.objects_folder) << c.what;
  }
}

// Marking any one of settings.json, metadata.db or graphs.json as format 2 makes the open refuse.
// The error gives the newer-storage message, and for graphs.json it includes the written_by
// version. No file may change.
TEST(OpenAppStorage, DataWrittenByANewerVersionIsRefusedUntouched) {
  struct Case {
    const char* what;
    std::function<void(StorageFixture&)> make_newer;
    std::string expected;
  };
  const Case cases[] = {
      {"settings.json format 2",
       [](StorageFixture& f) {
         write_file(f.data / "settings.json", R"({"format_version": 2, "whatever": [1]})");
       },
       core::newer_storage_message()},
      {"metadata.db format 2",
       [](StorageFixture& f) { run_sql(f.data, "PRAGMA user_version = 2"); },
       core::newer_storage_message()},
      {"graphs.json format 2 written by 2.0.0",
       [](StorageFixture& f) {
         write_file(f.data / "graphs.json",
                    R"({"format_version": 2, "written_by": "2.0.0", "graphs": {"x": 1}})");
       },
       core::newer_storage_message("2.0.0")},
  };
  for (const Case& c : cases) {
    StorageFixture f;
    f.seed_history(one_workbook(chain(2)));
    {
      // existing_only opens the store that seed_history made, so one real object is present before
      // the newer format is applied.
      auto store = store::open_object_store(f.data, store::StoreCreation::existing_only);
      ASSERT_TRUE(store && store::put_object(*store, "payload")) << c.what;
    }
    c.make_newer(f);
    const auto before = file_contents(f.data);

    auto opened = f.try_open();
    ASSERT_FALSE(opened) << c.what;
    EXPECT_EQ(opened.error(), c.expected) << c.what;
    // Byte-for-byte equality of every non-lock file proves the refusal wrote, moved and backed up
    // nothing.
    EXPECT_EQ(file_contents(f.data), before) << c.what;
    // Nothing stays locked: start-up may try again.
    EXPECT_TRUE(platform::lock_app_storage(f.data)) << c.what;
  }
}

TEST(OpenAppStorage, SettingsThatCannotBeReadDoNotStopTheOpen) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::string load_error_start;
  };
  const Case cases[] = {
      {"not JSON", [](const fs::path& p) { write_file(p, "{not json"); },
       "Failed to deserialize settings: "},
      {"not an object", [](const fs::path& p) { write_file(p, "[1, 2]"); },
       "Failed to deserialize settings: "},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); },
       "Failed to read settings file: "},
  };
  for (const Case& c : cases) {
    StorageFixture f;
    fs::create_directories(f.data);
    c.make(f.data / "settings.json");
    const auto before = file_contents(f.data);
    auto storage = f.open();
    ASSERT_TRUE(storage) << c.what;
    EXPECT_FALSE(fs::exists(f.data / "backups")) << c.what;
    auto settings = get_settings(*storage);
    ASSERT_FALSE(settings) << c.what;
    EXPECT_THAT(settings.error(), StartsWith(c.load_error_start)) << c.what;
    // For the folder case both sides map to "<folder>", so this checks the folder was left in
    // place.
    EXPECT_EQ(file_contents(f.data).at("settings.json"), before.at("settings.json")) << c.what;
  }
}

TEST(OpenAppStorage, OlderSettingsAreBackedUpAndRewrittenInTheCurrentFormat) {
  // Both a missing format_version and format_version 0 count as the older format.
  for (
      const std::string& older : std::vector<std::string>{
          kOlderSettings,
          R"({"format_version": 0, "auto_snapshot": true, "storage_location": "/elsewhere", "monitored_workbooks": ["/home/ann/Plan.xlsx"]})"}) {
    StorageFixture f;
    fs::create_directories(f.data);
    write_file(f.data / "settings.json", older);
    auto storage = f.open();
    ASSERT_TRUE(storage) << older;

    // The backup holds only settings.json: the fresh storage has no older history or index to
    // copy.
    const fs::path backup = f.data / "backups" / kStamp;
    EXPECT_EQ(entries(backup), std::set<std::string>{"settings.json"}) << older;
    EXPECT_EQ(read_file(backup / "settings.json"), older);
    EXPECT_EQ(mode_of(backup), 0700u);
    // The rewrite is pretty-printed at format 1. auto_snapshot true turns into tracking_mode
    // "on_save", and storage_location becomes the data folder actually opened, not the
    // "/elsewhere" that was stored.
    EXPECT_EQ(read_file(f.data / "settings.json"), R"({
  "format_version": 1,
  "tracking_mode": "on_save",
  "storage_location": ")" + f.data.string() + R"(",
  "monitored_workbooks": [
    "/home/ann/Plan.xlsx"
  ],
  "track_unsaved_files": false,
  "track_all_open_files": true,
  "retention": {
    "keep": "all"
  }
})");
  }
}

// Settings in the older layout that fail to load are not backed up or rewritten. The open still
// succeeds, and the later load error names the missing key.
TEST(OpenAppStorage, OlderSettingsThatDoNotLoadAreLeftAsTheyAreAndTheOpenGoesOn) {
  StorageFixture f;
  fs::create_directories(f.data);
  // The older layout (no format_version), but without the required
  // storage_location.
  const std::string broken = R"({"auto_snapshot": false})";
  write_file(f.data / "settings.json", broken);
  auto storage = f.open();
  ASSERT_TRUE(storage);
  EXPECT_EQ(read_file(f.data / "settings.json"), broken);
  EXPECT_FALSE(fs::exists(f.data / "backups"));
  auto settings = get_settings(*storage);
  ASSERT_FALSE(settings);
  EXPECT_THAT(settings.error(), StartsWith("Failed to deserialize settings: "));
  EXPECT_THAT(settings.error(), HasSubstr("storage_location"));
}

// An older history and an older metadata format upgraded in one open go into a single stamped
// backup folder. Settings are already current, so they are neither copied nor changed.
TEST(OpenAppStorage, AnOlderHistoryAndAnOlderIndexShareOneBackupFolder) {
  StorageFixture f;
  fs::create_directories(f.data);
  const graph::WorkbookGraphs history = one_workbook(chain(3));
  const std::string older_history = older_history_text(history);
  write_file(f.data / "graphs.json", older_history);
  make_older_store(f.data);
  Settings current = default_settings(f.data);
  current.monitored_workbooks = {"/home/ann/Plan.xlsx"};
  ASSERT_TRUE(save_settings(f.data, current, platform::no_previous_file()));
  const std::string settings_before = read_file(f.data / "settings.json");

  auto storage = f.open();
  ASSERT_TRUE(storage);
  const fs::path backup = f.data / "backups" / kStamp;
  EXPECT_EQ(entries(f.data / "backups"), std::set<std::string>{kStamp});
  EXPECT_EQ(entries(backup), (std::set<std::string>{"graphs.json", "metadata.db"}));
  EXPECT_EQ(read_file(backup / "graphs.json"), older_history);
  EXPECT_EQ(metadata_format_of(backup / "metadata.db"), "0");

  auto loaded = graph::load_graphs(f.data);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->format, graph::kHistoryFormat);
  // The upgraded history must hold exactly the graphs the bare map held, both on disk and in
  // memory.
  EXPECT_EQ(loaded->graphs, history);
  EXPECT_EQ(**storage->history().lock(), history);
  EXPECT_EQ(metadata_format_of(f.data / "metadata.db"), "1");
  EXPECT_EQ(read_file(f.data / "settings.json"), settings_before);
}

// Each upgrade in the same clock second takes the next free suffix: none, then -2, then -3.
TEST(OpenAppStorage, UpgradesInTheSameSecondTakeTheNextSuffix) {
  StorageFixture f;
  fs::create_directories(f.data);
  std::set<std::string> expected;
  for (const char* suffix : {"", "-2", "-3"}) {
    // Rewritten to the older layout before each open, so every pass needs a new backup.
    write_file(f.data / "settings.json", kOlderSettings);
    auto storage = f.open();
    ASSERT_TRUE(storage) << suffix;
    expected.insert(std::string(kStamp) + suffix);
    EXPECT_EQ(entries(f.data / "backups"), expected);
    EXPECT_EQ(read_file(f.data / "backups" / (std::string(kStamp) + suffix) / "settings.json"),
              kOlderSettings);
  }
  // The next second starts again without a suffix.
  f.clock.advance(std::chrono::seconds(1));
  write_file(f.data / "settings.json", kOlderSettings);
  ASSERT_TRUE(f.open());
  EXPECT_TRUE(fs::exists(f.data / "backups" / "format-upgrade-20260314T093006Z"));
}

// An upgrade that fails keeps its backup copies and leaves the originals untouched. A later open
// then finishes it into a new backup folder.
TEST(OpenAppStorage, AFailedUpgradeKeepsItsCopiesAndTheNextOpenFinishesIt) {
  // The first rewrite fails at its move, or at the folder's flush after it:
  // either way the files are left as they were.
  struct Case {
    const char* name;
    // Pointer to an atomic flag member of FileFaults, so one loop body can switch on either fault
    // through f.faults.*c.fault.
    std::atomic<bool> testing::FileFaults::*fault;
    bool names_the_file;  // the error begins "Failed to replace " + the path
    const char* error;
  };
  const Case cases[] = {
      {"the move fails", &testing::FileFaults::failing, true,
       ": failed to persist temporary file: Input/output error (os error 5)"},
      {"the folder flush after the move fails", &testing::FileFaults::failing_folder_flush, false,
       "Failed to write storage file: Input/output error (os error 5)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StorageFixture f;
    fs::create_directories(f.data);
    const graph::WorkbookGraphs history = one_workbook(chain(2));
    const std::string older_history = older_history_text(history);
    write_file(f.data / "graphs.json", older_history);
    write_file(f.data / "settings.json", kOlderSettings);
    {
      auto store = store::open_object_store(f.data, store::StoreCreation::allowed);
      ASSERT_TRUE(store);
    }

    (f.faults.*c.fault) = true;
    auto failed = f.try_open();
    ASSERT_FALSE(failed);
    const std::string named =
        c.names_the_file ? "Failed to replace " + (f.data / "graphs.json").string() : "";
    // The failing file is graphs.json, so its rewrite is the first to run; settings.json below is
    // still the older text.
    EXPECT_EQ(failed.error(), upgrade_failure(named + c.error));
    // Both copies were made before the first rewrite, which failed.
    EXPECT_EQ(entries(f.data / "backups" / kStamp),
              (std::set<std::string>{"graphs.json", "settings.json"}));
    EXPECT_EQ(read_file(f.data / "graphs.json"), older_history);
    EXPECT_EQ(read_file(f.data / "settings.json"), kOlderSettings);

    (f.faults.*c.fault) = false;
    auto storage = f.open();
    ASSERT_TRUE(storage);
    // The first backup folder still holds this second's name, so the retry takes -2, and it copies
    // the same older originals.
    const fs::path second = f.data / "backups" / (std::string(kStamp) + "-2");
    EXPECT_EQ(read_file(second / "graphs.json"), older_history);
    EXPECT_EQ(read_file(second / "settings.json"), kOlderSettings);
    EXPECT_EQ(graph::load_graphs(f.data)->format, graph::kHistoryFormat);
    EXPECT_THAT(read_file(f.data / "settings.json"), StartsWith("{\n  \"format_version\": 1,"));
  }
}

// A plain file named backups blocks the backup folder, giving EEXIST. The upgrade then stops
// before touching settings.json and releases the lock.
TEST(OpenAppStorage, AnUpgradeThatCannotMakeItsBackupFolderChangesNothing) {
  StorageFixture f;
  fs::create_directories(f.data);
  write_file(f.data / "settings.json", kOlderSettings);
  write_file(f.data / "backups", "a file in the way");
  auto failed = f.try_open();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            upgrade_failure("Cannot create the backup folder " + (f.data / "backups").string() +
                            ": File exists (os error 17)"));
  EXPECT_EQ(read_file(f.data / "settings.json"), kOlderSettings);
  EXPECT_TRUE(platform::lock_app_storage(f.data));
}

// While one open holds the storage, a second open fails on the lock. It must not run any start-up
// work on the folder, and the first open must still be able to write.
TEST(OpenAppStorage, ASecondInstanceIsKeptOutAndTheFirstKeepsWorking) {
  StorageFixture f;
  auto first = f.open();
  ASSERT_TRUE(first);
  // The name fits the leftover pattern that TemporaryFilesLeftByACrash shows open removing. It
  // surviving proves the second open did no clean-up.
  write_file(f.data / ".tmpA8xQ2z", "left by the first instance's write in progress");

  auto second = f.try_open();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(),
            "Cannot lock MORVEK storage (another instance may be using it): lock acquisition "
            "failed because the operation would block");
  // The second never touched the folder it could not lock.
  EXPECT_TRUE(fs::exists(f.data / ".tmpA8xQ2z"));
  const std::vector<std::string> none;
  // An empty list still goes through a write, showing the first instance is unaffected.
  EXPECT_TRUE(set_snapshots_archived(*first, none, true));
}

TEST(OpenAppStorage, ASecondInstanceIsKeptOutAfterTheLockFileIsRemoved) {
  StorageFixture f;
  auto first = f.open();
  ASSERT_TRUE(first);
  // Removing the lock file's path does not free the lock: the second open is still refused and
  // does not recreate .app.lock.
  fs::remove(f.data / ".app.lock");

  auto second = f.try_open();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(),
            "Cannot lock MORVEK storage (another instance may be using it): lock acquisition "
            "failed because the operation would block");
  EXPECT_FALSE(fs::exists(f.data / ".app.lock"));
  const std::vector<std::string> none;
  EXPECT_TRUE(set_snapshots_archived(*first, none, true));
}

// Only regular files directly in the data folder named ".tmp" plus exactly six characters are
// removed, so the count is 2. Five or seven characters, a folder, a symlink and anything under
// objects/ are kept.
TEST(OpenAppStorage, TemporaryFilesLeftByACrashAreRemovedAndNothingElse) {
  StorageFixture f;
  ASSERT_TRUE(f.open());  // a whole storage, closed again
  fs::create_directories(f.data / "objects" / "ab");
  for (const char* name : {".tmpA8xQ2z", ".tmp000000", "notes.txt", ".tmpshort", ".tmpA8xQ2z7",
                           "objects/ab/.tmpQwErTy"}) {
    write_file(f.data / name, "x");
  }
  fs::create_directory(f.data / ".tmpFoLdEr");
  fs::create_symlink(f.data / "notes.txt", f.data / ".tmpLiNkEd");

  EXPECT_EQ(remove_leftover_temporary_files(f.data), 2u);
  EXPECT_EQ(entries(f.data),
            (std::set<std::string>{".app.lock", ".objects.lock", ".tmpA8xQ2z7", ".tmpFoLdEr",
                                   ".tmpLiNkEd", ".tmpshort", "graphs.json", "metadata.db",
                                   "notes.txt", "objects"}));
  // Objects' own leftovers are the sweep's to judge.
  EXPECT_TRUE(fs::exists(f.data / "objects" / "ab" / ".tmpQwErTy"));

  // A new leftover written after the sweep is removed by the next open, so open runs the same
  // sweep.
  write_file(f.data / ".tmpB9yR3w", "x");
  ASSERT_TRUE(f.open());
  EXPECT_FALSE(fs::exists(f.data / ".tmpB9yR3w"));
}

// With graphs.json gone, or replaced by a dangling symlink, beside stored object data, the open
// refuses with missing_history_text. This holds whether the object has its metadata row or not,
// and no file changes.
TEST(OpenAppStorage, AMissingHistoryBesideStoredObjectsIsRefused) {
  struct Case {
    const char* what;
    std::function<void(AppStorage&)> store_something;
  };
  const Case cases[] = {
      {"an object with its row",
       [](AppStorage& s) { ASSERT_TRUE(store::put_object(s.store(), "the only copy")); }},
      {"an object file whose row was lost",
       [](AppStorage& s) {
         fs::create_directories(s.path() / "objects" / "ab");
         // A file placed under objects/ by hand, so the store holds data that has no database row.
         write_file(s.path() / "objects" / "ab" / std::string(62, 'c'), "compressed bytes");
       }},
  };
  for (const Case& c : cases) {
    // Gone, or a link to a file that is not there (on a drive not mounted,
    // say): either way nothing can be read from it.
    for (const bool dangling_link : {false, true}) {
      StorageFixture f;
      {
        auto storage = f.open();
        ASSERT_TRUE(storage) << c.what;
        c.store_something(*storage);
      }
      fs::remove(f.data / "graphs.json");
      if (dangling_link)
        fs::create_symlink(f.home / "unmounted" / "graphs.json", f.data / "graphs.json");
      const auto before = file_contents(f.data);

      auto opened = f.try_open();
      ASSERT_FALSE(opened) << c.what << dangling_link;
      EXPECT_EQ(opened.error(), missing_history_text(f.data)) << c.what << dangling_link;
      EXPECT_EQ(file_contents(f.data), before) << c.what << dangling_link;
      // The dangling link itself is left in place; the refusal does not replace it.
      EXPECT_EQ(fs::is_symlink(f.data / "graphs.json"), dangling_link);
    }
  }
  // The message names the folder and asks for a restore of graphs.json or a full backup, stating
  // that nothing changed.
  EXPECT_EQ(missing_history_text("/home/ann/.morvek/data"),
            "The MORVEK storage in /home/ann/.morvek/data holds snapshot data, but its history "
            "file graphs.json is missing. Restore graphs.json, or a complete backup of that "
            "folder, and start MORVEK again. Nothing was changed.");
}

// An empty graphs.json that still exists does not trigger the missing-history refusal, even with
// objects stored.
TEST(OpenAppStorage, AnExistingEmptyHistoryBesideStoredObjectsOpens) {
  StorageFixture f;
  {
    auto storage = f.open();
    ASSERT_TRUE(storage);
    ASSERT_TRUE(store::put_object(storage->store(), "waiting for the clean-up"));
  }
  auto storage = f.open();
  ASSERT_TRUE(storage);
  EXPECT_TRUE((*storage->history().lock())->empty());
}

// Free names are tried in order: the bare stamp, then -2 up to -99. Any entry under a name, a file
// as well as a folder, takes it. With the bare name and -2 through -98 taken, the result is -99,
// and the call after that fails.
TEST(CreateUpgradeBackupFolder, TakesTheFirstFreeNameAndGivesUpAfter99) {
  TestFolder folder;
  const testing::ManualUtcClock clock;
  const fs::path backups = folder / "backups";
  fs::create_directories(backups);
  // Anything under a name takes it, a file too.
  write_file(backups / kStamp, "taken");
  for (int n = 2; n <= 98; ++n) {
    std::string name = kStamp;
    name.append("-").append(std::to_string(n));
    fs::create_directory(backups / name);
  }

  auto last = create_upgrade_backup_folder(folder.path(), clock);
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ(*last, backups / (std::string(kStamp) + "-99"));
  EXPECT_EQ(mode_of(*last), 0700u);

  auto none = create_upgrade_backup_folder(folder.path(), clock);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Cannot create a new backup folder in " + backups.string());
}

// An immutable backups folder makes creating the stamped folder fail with EPERM, and the error
// names that folder. The test is skipped where immutability cannot be set.
TEST(CreateUpgradeBackupFolder, ReportsTheFolderItCouldNotMake) {
  TestFolder folder;
  const testing::ManualUtcClock clock;
  fs::create_directory(folder / "backups");
  platform::testing::Immutable frozen(folder / "backups");
  SKIP_UNLESS_IMMUTABLE(frozen);
  auto made = create_upgrade_backup_folder(folder.path(), clock);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "Cannot create the backup folder " +
                              (folder / "backups" / kStamp).string() +
                              ": Operation not permitted (os error 1)");
}

// A backup copy is created as a new 0600 file. A missing source fails with ENOENT and an existing
// destination with EEXIST. The earlier copy keeps its bytes even though the source has since
// changed.
TEST(CopyFileToBackup, CopiesIntoANewFileAndNeverOverwrites) {
  TestFolder folder;
  write_file(folder / "graphs.json", "history bytes");
  ASSERT_TRUE(copy_file_to_backup(folder / "graphs.json", folder / "copy.json"));
  EXPECT_EQ(read_file(folder / "copy.json"), "history bytes");
  EXPECT_EQ(mode_of(folder / "copy.json"), 0600u);

  struct Case {
    const char* what;
    fs::path source, destination;
    std::string expected;
  };
  const Case cases[] = {
      {"missing source", folder / "missing.json", folder / "new.json",
       "Cannot read " + (folder / "missing.json").string() +
           " for backup: No such file or directory (os error 2)"},
      {"existing destination", folder / "graphs.json", folder / "copy.json",
       "Cannot create backup " + (folder / "copy.json").string() + ": File exists (os error 17)"},
  };
  write_file(folder / "graphs.json", "newer bytes");
  for (const Case& c : cases) {
    const core::Status copied = copy_file_to_backup(c.source, c.destination);
    ASSERT_FALSE(copied) << c.what;
    EXPECT_EQ(copied.error(), c.expected) << c.what;
  }
  EXPECT_EQ(read_file(folder / "copy.json"), "history bytes");
  EXPECT_FALSE(fs::exists(folder / "new.json"));
}

TEST(CopyFileToBackup, AWriteThatRunsOutOfSpaceFailsAndLeavesThePartialCopy) {
  TestFolder folder;
  platform::testing::SmallFileSystem small(folder / "small", "1m");
  SKIP_UNLESS_MOUNTED(small);
  // 3u << 20 is 3145728 bytes, three times the 1m file system, so the copy must run out of space.
  write_file(folder / "graphs.json", std::string(3u << 20, 'g'));
  const fs::path destination = folder / "small" / "graphs.json";
  const core::Status copied = copy_file_to_backup(folder / "graphs.json", destination);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), "Cannot write backup " + destination.string() +
                                ": No space left on device (os error 28)");
  // The partial destination is left on disk.
  EXPECT_TRUE(fs::exists(destination));
}

}  // namespace
}  // namespace morvek::app
