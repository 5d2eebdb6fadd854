/*
 * Tests the metadata database that sits beside objects/: creating it in a new store, opening and
 * upgrading an existing one, probing its format, taking a backup, link rows and usage totals.
 * Existing stores are built by hand through a separate RawDatabase connection, using
 * make_existing_store and the schema strings, and then opened with StoreCreation::allowed or
 * existing_only. Each failure is compared by its exact text. Many cases also check that a failed
 * open or upgrade leaves metadata.db byte-identical and the folder's entries unchanged. A later
 * write from another connection shows that no transaction was left open.
 */
#include "snapshot-store/metadata_database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <set>
#include <string>

#include "platform/file_lock.h"
#include "snapshot-store/metadata_schema.h"
#include "snapshot-store/object_hash.h"
#include "snapshot-store/tests/store_test_support.h"

namespace morvek::store {
namespace {

using testing::entries;
using testing::mode_of;
using testing::RawDatabase;
using testing::read_file;
using testing::StoreFixture;
using testing::TestFolder;
using testing::write_file;

// Expected for an existing store whose objects/ is absent, and also when objects/ is a link to
// nothing.
constexpr const char* kMissingObjectsFolder =
    "Existing storage is missing its objects directory; restore a complete backup";
// Expected when SQLite cannot open metadata.db at all: it is missing beside a non-empty or
// existing objects/, or a folder stands in its place.
constexpr const char* kCannotOpen =
    "Failed to open object metadata database; existing storage requires a complete backup: "
    "unable to open database file";
// Only the start of the text; the database's own message follows, as in "no such table: objects".
constexpr const char* kMisshapen =
    "Missing or invalid object metadata; restore a complete backup: ";

// The same refusal comes from open and from upgrade. newer_text(7) gives "Object metadata is in
// format 7, newer than the format 1 this version reads; nothing was changed".
std::string newer_text(int format) {
  return "Object metadata is in format " + std::to_string(format) +
         ", newer than the format 1 this version reads; nothing was changed";
}

// A data folder with a non-empty objects/ (so it is an existing store, never
// a new one) and metadata.db made by `sql` through a connection of its own.
void make_existing_store(const std::filesystem::path& folder, const std::string& sql) {
  // With an empty `sql`, only the folders are made and the caller arranges metadata.db itself, as
  // the damaged-metadata loop does.
  std::filesystem::create_directories(folder / "objects" / "ab");
  if (sql.empty()) return;
  // read_write_create lets this connection make metadata.db; the whole `sql` runs as one batch, so
  // several statements can be joined with "; ".
  RawDatabase raw(folder, DatabaseOpen::read_write_create);
  raw.run(sql);
}

// Format 0 is the objects table alone, with user_version left at its default of 0.
const std::string kFormat0Schema =
    "CREATE TABLE objects (hash TEXT PRIMARY KEY, size INTEGER NOT NULL, compressed_size INTEGER "
    "NOT NULL, created_at INTEGER NOT NULL)";
const std::string kFormat1Schema =
    kFormat0Schema +
    "; CREATE TABLE object_links (hash TEXT PRIMARY KEY, target TEXT); PRAGMA user_version = 1";

// A new store gets private modes on every folder it makes, including the missing parent "a", and
// an empty lock file.
TEST(OpenObjectStore, MakesANewStoreInAnEmptyFolderAndItsMissingParents) {
  TestFolder folder;
  const auto data = folder / "a" / "b";
  const auto store = open_object_store(data, StoreCreation::allowed);
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ(store->root(), std::filesystem::canonical(data));
  // Exactly these three names: nothing else, such as a journal file, is left behind after the
  // open.
  EXPECT_EQ(entries(data), (std::set<std::string>{".objects.lock", "metadata.db", "objects"}));
  EXPECT_EQ(mode_of(folder / "a"), 0700u);
  EXPECT_EQ(mode_of(data / "objects"), 0700u);
  EXPECT_EQ(mode_of(data / "metadata.db"), 0600u);
  EXPECT_EQ(mode_of(data / ".objects.lock"), 0600u);
  EXPECT_EQ(read_file(data / ".objects.lock"), "");

  RawDatabase raw(data);
  EXPECT_EQ(raw.value("PRAGMA user_version"), "1");
  // The definition of objects is stored as every version has written it.
  EXPECT_EQ(raw.value("SELECT sql FROM sqlite_master WHERE name = 'objects'"),
            "CREATE TABLE objects (\n"
            "                    hash TEXT PRIMARY KEY,\n"
            "                    size INTEGER NOT NULL,\n"
            "                    compressed_size INTEGER NOT NULL,\n"
            "                    created_at INTEGER NOT NULL\n"
            "                 )");
  EXPECT_EQ(raw.value("SELECT sql FROM sqlite_master WHERE name = 'object_links'"),
            "CREATE TABLE object_links (hash TEXT PRIMARY KEY, target TEXT)");
  // Each TEXT PRIMARY KEY makes SQLite add an automatic index row to sqlite_master, so two tables
  // give four rows.
  EXPECT_EQ(raw.value("SELECT COUNT(*) FROM sqlite_master"), "4");  // two tables, two keys
  EXPECT_EQ(*object_metadata_format(*store), 1u);
}

// The columns of a table as the database reports them: name, declared type,
// NOT NULL and place in the primary key.
std::string columns_of(RawDatabase& raw, const std::string& table) {
  // Each column comes out as "name type notnull pk". For example, "size INTEGER 1 0" means NOT
  // NULL and not part of the key. The table name is spliced into the SQL as given.
  return raw.value(
      "SELECT group_concat(name || ' ' || type || ' ' || \"notnull\" || ' ' || pk, ', ') "
      "FROM pragma_table_info('" +
      table + "')");
}

// An upgraded format 0 store must end up indistinguishable from a fresh one: same columns, same
// keys, same tables, same format.
TEST(OpenObjectStore, NewAndUpgradedStoresHaveTheSameTables) {
  const std::string objects_columns =
      "hash TEXT 0 1, size INTEGER 1 0, compressed_size INTEGER 1 0, created_at INTEGER 1 0";
  const std::string links_columns = "hash TEXT 0 1, target TEXT 0 0";

  TestFolder fresh;
  ASSERT_TRUE(open_object_store(fresh.path(), StoreCreation::allowed));
  TestFolder older;
  make_existing_store(older.path(), kFormat0Schema);
  {
    // The store lives only in this block, so it is closed before the raw connections below inspect
    // the file.
    auto store = open_object_store(older.path(), StoreCreation::existing_only);
    ASSERT_TRUE(store) << store.error();
    ASSERT_TRUE(upgrade_object_metadata_format(*store));
  }
  for (const std::filesystem::path& folder : {fresh.path(), older.path()}) {
    RawDatabase raw(folder);
    EXPECT_EQ(columns_of(raw, "objects"), objects_columns) << folder;
    EXPECT_EQ(columns_of(raw, "object_links"), links_columns) << folder;
    // Sorting the names makes the comparison independent of the order in which the tables were
    // created.
    EXPECT_EQ(raw.value("SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master "
                        "WHERE type = 'table' ORDER BY name)"),
              "object_links objects")
        << folder;
    EXPECT_EQ(raw.value("PRAGMA user_version"), "1") << folder;
    // Both tables take the rows the store writes, and the keys hold.
    raw.run(
        "INSERT INTO objects VALUES ('a', 1, 2, 3); INSERT INTO object_links VALUES ('a', NULL)");
    // Repeating hash 'a' must break the primary key, and the next statement must break the NOT
    // NULL on size; both statements are expected to fail.
    EXPECT_FALSE(raw.try_run("INSERT INTO objects VALUES ('a', 1, 2, 3)")) << folder;
    EXPECT_FALSE(raw.try_run("INSERT INTO objects VALUES ('b', NULL, 2, 3)")) << folder;
  }
}

// The path goes through a directory link, a "." and a "sub/..", yet the store reports the resolved
// real folder as its root.
TEST(OpenObjectStore, TheRootIsTheResolvedFolder) {
  TestFolder folder;
  std::filesystem::create_directory(folder / "real");
  std::filesystem::create_directory_symlink(folder / "real", folder / "link");
  const auto store =
      open_object_store(folder / "link" / "." / "sub" / "..", StoreCreation::allowed);
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ(store->root(), std::filesystem::canonical(folder / "real"));
  EXPECT_TRUE(std::filesystem::exists(folder / "real" / "metadata.db"));
}

// The first store is closed at the end of its block; reopening in either mode then reads the same
// object back.
TEST(OpenObjectStore, ReopensAStoreWithItsObjects) {
  TestFolder folder;
  std::string hash;
  {
    auto store = open_object_store(folder.path(), StoreCreation::allowed);
    ASSERT_TRUE(store) << store.error();
    hash = *put_object(*store, "kept");
  }
  // With StoreCreation::allowed, an existing store is opened as it is, not started over.
  for (const auto creation : {StoreCreation::existing_only, StoreCreation::allowed}) {
    auto store = open_object_store(folder.path(), creation);
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ(*get_object(*store, hash), "kept");
  }
}

// Each case arranges the folder, opens the store at `relative`, and expects the failing step's
// text, which carries the OS message and "(os error N)".
TEST(OpenObjectStore, FailuresOfTheFolderSteps) {
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path&)> arrange;
    const char* relative;
    StoreCreation creation;
    std::string error;
  } cases[] = {
      {"a file where the folder goes",
       [](const std::filesystem::path& f) { write_file(f / "data", "x"); }, "data",
       StoreCreation::allowed, "Failed to create storage directory: File exists (os error 17)"},
      {"a file above the folder",
       [](const std::filesystem::path& f) { write_file(f / "data", "x"); }, "data/sub",
       StoreCreation::allowed, "Failed to create storage directory: Not a directory (os error 20)"},
      {"a missing folder that may not be made", [](const std::filesystem::path&) {}, "data",
       StoreCreation::existing_only,
       "Failed to resolve storage directory: No such file or directory (os error 2)"},
      {"a file where objects/ goes",
       [](const std::filesystem::path& f) {
         std::filesystem::create_directory(f / "data");
         write_file(f / "data" / "objects", "x");
       },
       "data", StoreCreation::allowed,
       "Failed to inspect objects directory: Not a directory (os error 20)"},
      {"no objects/ in an existing store",
       [](const std::filesystem::path& f) { std::filesystem::create_directory(f / "data"); },
       "data", StoreCreation::existing_only, kMissingObjectsFolder},
      {"a dangling link in place of objects/",
       [](const std::filesystem::path& f) {
         std::filesystem::create_directory(f / "data");
         std::filesystem::create_directory_symlink(f / "gone", f / "data" / "objects");
       },
       "data", StoreCreation::existing_only, kMissingObjectsFolder},
      {"an empty objects/ without metadata.db in an existing store",
       [](const std::filesystem::path& f) {
         std::filesystem::create_directories(f / "data" / "objects");
       },
       "data", StoreCreation::existing_only, kCannotOpen},
      {"objects/ with entries but no metadata.db, creation allowed",
       [](const std::filesystem::path& f) {
         std::filesystem::create_directories(f / "data" / "objects" / "ab");
       },
       "data", StoreCreation::allowed, kCannotOpen},
  };
  // Every case gets a fresh TestFolder, so no arrangement leaks into the next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder folder;
    c.arrange(folder.path());
    const auto store = open_object_store(folder / c.relative, c.creation);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error(), c.error);
    // An incomplete store is reported, never filled in.
    EXPECT_FALSE(std::filesystem::exists(folder / "data" / "metadata.db"));
  }
}

// Damaged or foreign metadata.db files, in stores that already have objects, must fail with the
// database's text and be left exactly as they were.
TEST(OpenObjectStore, DamagedMetadataIsReportedAndLeftAsItWas) {
  // A real store with rows, cut in half below.
  std::string full_database;
  {
    StoreFixture f;
    // 300 rows grow the database past 8192 bytes (checked below), so cutting it in half removes
    // real pages rather than an empty tail.
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(put_object(*f.store, "object " + std::to_string(i)));
    full_database = read_file(f.root() / "metadata.db");
  }
  ASSERT_GT(full_database.size(), 8192u);

  const struct {
    const char* name;
    std::function<void(const std::filesystem::path&)> arrange;
    std::string error;
  } cases[] = {
      {"a garbage header",
       [](const std::filesystem::path& f) {
         // 8192 bytes of 'g' replace the database header, so SQLite rejects the file outright.
         write_file(f / "metadata.db", std::string(8192, 'g'));
       },
       "Failed to read the object metadata format: file is not a database"},
      {"a truncated file",
       [&full_database](const std::filesystem::path& f) {
         write_file(f / "metadata.db", full_database.substr(0, full_database.size() / 2));
       },
       "Failed to read the object metadata format: database disk image is malformed"},
      {"a newer format",
       [](const std::filesystem::path& f) {
         make_existing_store(f, kFormat1Schema + "; PRAGMA user_version = 7");
       },
       newer_text(7)},
      {"a negative format",
       [](const std::filesystem::path& f) {
         // A negative user_version is reported as out of range for the format number, not read as
         // a large format.
         make_existing_store(f, kFormat1Schema + "; PRAGMA user_version = -1");
       },
       "Failed to read the object metadata format: user_version -1 is out of range"},
      {"a missing column",
       [](const std::filesystem::path& f) {
         // The table exists and claims format 1, but the created_at column is absent; that is
         // reported as misshapen.
         make_existing_store(f,
                             "CREATE TABLE objects (hash TEXT PRIMARY KEY, size INTEGER, "
                             "compressed_size INTEGER); PRAGMA user_version = 1");
       },
       std::string(kMisshapen) + "no such column: created_at"},
      {"a missing objects table",
       [](const std::filesystem::path& f) {
         // kLinksDefinition comes from metadata_schema.h; with only the links table present, the
         // objects table is what is reported missing.
         make_existing_store(f, std::string(kLinksDefinition) + "; PRAGMA user_version = 1");
       },
       std::string(kMisshapen) + "no such table: objects"},
      {"a zero-length file",
       [](const std::filesystem::path& f) { write_file(f / "metadata.db", ""); },
       std::string(kMisshapen) + "no such table: objects"},
      {"a folder in its place",
       [](const std::filesystem::path& f) { std::filesystem::create_directory(f / "metadata.db"); },
       kCannotOpen},
  };
  for (const auto& c : cases) {
    // Allowing creation must never rebuild damaged metadata in a store that already has objects.
    for (const auto creation : {StoreCreation::existing_only, StoreCreation::allowed}) {
      SCOPED_TRACE(std::string(c.name) +
                   (creation == StoreCreation::allowed ? ", creation allowed" : ""));
      TestFolder folder;
      make_existing_store(folder.path(), "");
      c.arrange(folder.path());
      // For the folder case nothing is read or compared, since there is no file content to
      // compare.
      const bool is_file = std::filesystem::is_regular_file(folder / "metadata.db");
      const std::string before = is_file ? read_file(folder / "metadata.db") : "";

      const auto store = open_object_store(folder.path(), creation);
      ASSERT_FALSE(store);
      EXPECT_EQ(store.error(), c.error);
      if (is_file) {
        EXPECT_TRUE(read_file(folder / "metadata.db") == before);
      }
      // The lock file is the one entry the failed open adds; metadata.db and objects/ are left as
      // they were.
      EXPECT_EQ(entries(folder.path()),
                (std::set<std::string>{".objects.lock", "metadata.db", "objects"}));
    }
  }
}

// With no objects/ the folder counts as new, so an empty metadata.db is filled in with the tables
// and format 1.
TEST(OpenObjectStore, AZeroLengthFileInANewStoreGetsTheTables) {
  TestFolder folder;
  write_file(folder / "metadata.db", "");
  const auto store = open_object_store(folder.path(), StoreCreation::allowed);
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ(RawDatabase(folder.path()).value("PRAGMA user_version"), "1");
  EXPECT_TRUE(put_object(*store, "works"));
}

// A format 1 database that lacks its links table gets the table back on open, and links can be
// saved at once.
TEST(OpenObjectStore, RecreatesAMissingLinksTableOfTheCurrentFormat) {
  TestFolder folder;
  make_existing_store(folder.path(), kFormat0Schema + "; PRAGMA user_version = 1");
  const auto store = open_object_store(folder.path(), StoreCreation::existing_only);
  ASSERT_TRUE(store) << store.error();
  RawDatabase raw(folder.path());
  EXPECT_EQ(raw.value("SELECT COUNT(*) FROM sqlite_master WHERE name = 'object_links'"), "1");
  EXPECT_EQ(raw.value("PRAGMA user_version"), "1");
  const std::string hash = content_hash("payload");
  ASSERT_TRUE(set_object_link(*store, hash, std::nullopt));
}

TEST(OpenObjectStore, ADatabaseHeldByAnotherConnectionFailsWithTheBusyText) {
  TestFolder folder;
  { ASSERT_TRUE(open_object_store(folder.path(), StoreCreation::allowed)); }
  RawDatabase holder(folder.path());
  // An exclusive transaction on another connection keeps the format read from reaching the
  // database.
  holder.run("BEGIN EXCLUSIVE");

  ObjectStoreOptions options;
  // With a zero busy timeout the open fails at once with "database is locked" instead of waiting.
  options.busy_timeout = std::chrono::milliseconds(0);
  const auto store = open_object_store(folder.path(), StoreCreation::existing_only, options);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(), "Failed to read the object metadata format: database is locked");

  // Once the holder lets go, the same options open the store.
  holder.run("ROLLBACK");
  EXPECT_TRUE(open_object_store(folder.path(), StoreCreation::existing_only, options));
}

TEST(OpenObjectStore, AFailedNewStoreBatchLeavesNothingOfIt) {
  // A view takes the name the table needs, so the batch fails half-way.
  TestFolder folder;
  {
    RawDatabase raw(folder.path(), DatabaseOpen::read_write_create);
    raw.run("CREATE TABLE other (a); CREATE VIEW objects AS SELECT a FROM other");
  }
  // The new-store batch stops when creating the objects table meets the view of the same name.
  const auto store = open_object_store(folder.path(), StoreCreation::allowed);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(), "Failed to create table: view objects already exists");
  RawDatabase raw(folder.path());
  // user_version is still 0 and no links table exists, so the statements that had already run were
  // rolled back with the rest.
  EXPECT_EQ(raw.value("PRAGMA user_version"), "0");
  EXPECT_EQ(raw.value("SELECT COUNT(*) FROM sqlite_master WHERE name = 'object_links'"), "0");
  // No transaction was left behind: another connection can write at once.
  raw.run("CREATE TABLE proof (a)");
}

// A format 0 store opens and stores objects, but link calls fail until
// upgrade_object_metadata_format adds the links table.
TEST(ObjectMetadataFormat, AnOlderStoreWorksAndIsUpgradedOnce) {
  TestFolder folder;
  make_existing_store(folder.path(), kFormat0Schema);
  const auto store = open_object_store(folder.path(), StoreCreation::existing_only);
  ASSERT_TRUE(store) << store.error();
  RawDatabase raw(folder.path());
  EXPECT_EQ(raw.value("SELECT COUNT(*) FROM sqlite_master WHERE name = 'object_links'"), "0");
  EXPECT_EQ(*object_metadata_format(*store), 0u);
  // The first * unwraps the Result and the second unwraps the optional, which is empty only when
  // there is no metadata.db.
  EXPECT_EQ(**probe_object_metadata_format(folder.path()), 0u);

  // Objects work in the older format; links need the upgrade.
  const auto hash = put_object(*store, "older");
  ASSERT_TRUE(hash) << hash.error();
  EXPECT_EQ(*get_object(*store, *hash), "older");
  const auto link = set_object_link(*store, *hash, std::nullopt);
  ASSERT_FALSE(link);
  // Without the links table, the link call fails with the database's own text.
  EXPECT_EQ(link.error(), "Failed to save the object link: no such table: object_links");

  ASSERT_TRUE(upgrade_object_metadata_format(*store));
  EXPECT_EQ(raw.value("PRAGMA user_version"), "1");
  EXPECT_EQ(*object_metadata_format(*store), 1u);
  EXPECT_TRUE(set_object_link(*store, *hash, std::nullopt));
  // A second upgrade of a store already in format 1 must change no byte of the file.
  const std::string upgraded = read_file(folder / "metadata.db");
  ASSERT_TRUE(upgrade_object_metadata_format(*store));
  EXPECT_TRUE(read_file(folder / "metadata.db") == upgraded);
}

TEST(ObjectMetadataFormat, AFailedUpgradeKeepsTheOldFormatAndNoOpenTransaction) {
  // An index takes the name of the links table.
  TestFolder folder;
  // An index named object_links blocks the upgrade's CREATE TABLE of the same name.
  make_existing_store(folder.path(),
                      kFormat0Schema + "; CREATE INDEX object_links ON objects (size)");
  const auto store = open_object_store(folder.path(), StoreCreation::existing_only);
  ASSERT_TRUE(store) << store.error();
  const auto upgraded = upgrade_object_metadata_format(*store);
  ASSERT_FALSE(upgraded);
  EXPECT_EQ(upgraded.error(),
            "Failed to record the object metadata format: there is already an index named "
            "object_links");
  // After the failed upgrade the format still reads 0: nothing of the upgrade was kept.
  EXPECT_EQ(*object_metadata_format(*store), 0u);
  // Another connection can write at once (it waits for nobody), and the
  // store goes on working.
  RawDatabase raw(folder.path());
  raw.run("CREATE TABLE proof (a)");
  EXPECT_TRUE(put_object(*store, "still usable"));
}

TEST(ObjectMetadataFormat, ANewerFormatIsRefusedByUpgradeToo) {
  StoreFixture f;
  // The format is read again from the database on each call, so a change made by another
  // connection shows up without reopening.
  RawDatabase(f.root()).run("PRAGMA user_version = 2");
  EXPECT_EQ(*object_metadata_format(*f.store), 2u);
  const auto upgraded = upgrade_object_metadata_format(*f.store);
  ASSERT_FALSE(upgraded);
  EXPECT_EQ(upgraded.error(), newer_text(2));
}

// Probing works from a folder path alone. It creates no lock file, folder or database, and leaves
// an existing file byte-identical.
TEST(ProbeObjectMetadataFormat, ReadsTheFormatWithoutMakingAnything) {
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path&)> arrange;
    std::optional<std::uint32_t> format;
    std::set<std::string> entries_after;
  } cases[] = {
      {"no metadata.db", [](const std::filesystem::path&) {}, std::nullopt, {}},
      {"a folder named metadata.db",
       [](const std::filesystem::path& f) { std::filesystem::create_directory(f / "metadata.db"); },
       std::nullopt,
       {"metadata.db"}},
      {"format 0",
       [](const std::filesystem::path& f) { make_existing_store(f, kFormat0Schema); },
       0,
       {".objects.lock", "metadata.db", "objects"}},
      {"format 1",
       [](const std::filesystem::path& f) { make_existing_store(f, kFormat1Schema); },
       1,
       {".objects.lock", "metadata.db", "objects"}},
      {"format 7",
       [](const std::filesystem::path& f) {
         make_existing_store(f, kFormat1Schema + "; PRAGMA user_version = 7");
       },
       7,
       {".objects.lock", "metadata.db", "objects"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder folder;
    c.arrange(folder.path());
    const std::string before = std::filesystem::is_regular_file(folder / "metadata.db")
                                   ? read_file(folder / "metadata.db")
                                   : "";
    const auto probed = probe_object_metadata_format(folder.path());
    ASSERT_TRUE(probed) << probed.error();
    EXPECT_EQ(*probed, c.format);
    EXPECT_EQ(entries(folder.path()), c.entries_after);
    // Only when a database was there is there content to compare.
    if (c.format.has_value()) {
      EXPECT_TRUE(read_file(folder / "metadata.db") == before);
    }
  }
}

TEST(ProbeObjectMetadataFormat, ReportsAnUnreadableDatabase) {
  TestFolder folder;
  // 4096 bytes that are not a database: the probe fails with SQLite's text instead of answering
  // with no format.
  write_file(folder / "metadata.db", std::string(4096, 'g'));
  const auto probed = probe_object_metadata_format(folder.path());
  ASSERT_FALSE(probed);
  EXPECT_EQ(probed.error(), "Failed to read the object metadata format: file is not a database");
}

// The backup must match metadata.db byte for byte and be private (0600).
TEST(BackupObjectMetadata, CopiesTheDatabaseByteForByteToANewFile) {
  StoreFixture f;
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(put_object(*f.store, "object " + std::to_string(i)));
  const auto destination = f.folder / "backup.db";
  ASSERT_TRUE(backup_object_metadata(*f.store, destination));
  EXPECT_TRUE(read_file(destination) == read_file(f.root() / "metadata.db"));
  EXPECT_EQ(mode_of(destination), 0600u);
}

// A backup is written only to a new file. An existing name fails with EEXIST and a missing folder
// fails with ENOENT; in both cases taken.db keeps its content.
TEST(BackupObjectMetadata, NeverOverwritesAndReportsAMissingFolder) {
  const struct {
    const char* name;
    std::string relative;
    std::string error;
  } cases[] = {
      {"an existing file", "taken.db",
       "Failed to create the object metadata backup: File exists (os error 17)"},
      {"a missing folder", "missing/backup.db",
       "Failed to create the object metadata backup: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreFixture f;
    write_file(f.folder / "taken.db", "keep me");
    const auto backed_up = backup_object_metadata(*f.store, f.folder / c.relative);
    ASSERT_FALSE(backed_up);
    EXPECT_EQ(backed_up.error(), c.error);
    EXPECT_EQ(read_file(f.folder / "taken.db"), "keep me");
  }
}

// get_object_link returns an empty optional when there is no row, and a link whose target is empty
// when the row's target is NULL. Hashes are stored in lower case whatever case they were given in.
TEST(ObjectLinks, TellNoRowFromARowWithoutTargetAndStoreLowerCase) {
  StoreFixture f;
  const std::string payload = content_hash("payload");
  const std::string workbook = content_hash("workbook");
  std::string upper_workbook = workbook;
  for (char& c : upper_workbook) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string upper_payload = payload;
  for (char& c : upper_payload) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  EXPECT_FALSE(get_object_link(*f.store, payload)->has_value());

  // Both the hash and the target are given in upper case; both come back in lower case.
  ASSERT_TRUE(set_object_link(*f.store, upper_payload, upper_workbook));
  auto link = get_object_link(*f.store, payload);
  ASSERT_TRUE(link && link->has_value());
  EXPECT_EQ((*link)->target, workbook);
  EXPECT_EQ(RawDatabase(f.root()).value("SELECT hash FROM object_links"), payload);

  // Setting the link again replaces the row instead of adding one, so the count stays 1 and the
  // target becomes NULL, which RawDatabase shows as "<null>".
  ASSERT_TRUE(set_object_link(*f.store, payload, std::nullopt));
  link = get_object_link(*f.store, upper_payload);
  ASSERT_TRUE(link && link->has_value());
  EXPECT_FALSE((*link)->target.has_value());
  EXPECT_EQ(RawDatabase(f.root()).value("SELECT target FROM object_links"), "<null>");
  EXPECT_EQ(RawDatabase(f.root()).value("SELECT COUNT(*) FROM object_links"), "1");
}

TEST(ObjectLinks, CheckBothHashesBeforeTouchingTheDatabase) {
  StoreFixture f;
  const std::string good = content_hash("payload");
  // Each hash is checked in the order given. A 65-character target is refused just as a bad hash
  // is, and no row is written for either.
  const auto bad_hash = set_object_link(*f.store, "nope", good);
  ASSERT_FALSE(bad_hash);
  EXPECT_EQ(bad_hash.error(), "Invalid hash format: nope");
  const auto bad_target = set_object_link(*f.store, good, good + "0");
  ASSERT_FALSE(bad_target);
  EXPECT_EQ(bad_target.error(), "Invalid hash format: " + good + "0");
  const auto bad_get = get_object_link(*f.store, "Z");
  ASSERT_FALSE(bad_get);
  EXPECT_EQ(bad_get.error(), "Invalid hash format: Z");
  EXPECT_EQ(RawDatabase(f.root()).value("SELECT COUNT(*) FROM object_links"), "0");

  // With the table gone, a valid hash reaches the database and fails with the database's own text.
  RawDatabase(f.root()).run("DROP TABLE object_links");
  const auto get = get_object_link(*f.store, good);
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error(), "Failed to read the object link: no such table: object_links");
}

// Usage counts one row per distinct object and sums the compressed sizes recorded in the rows,
// compared here with the file sizes on disk.
TEST(ObjectStoreUsage, CountsRowsAndAddsTheirCompressedSizes) {
  StoreFixture f;
  EXPECT_EQ(object_store_usage(*f.store)->objects, 0u);
  EXPECT_EQ(object_store_usage(*f.store)->compressed_bytes, 0u);

  std::uint64_t total = 0;
  for (int i = 0; i < 5; ++i) {
    // Five objects of 1000 to 5000 bytes, each a run of one letter ('a' to 'e').
    const auto hash = put_object(
        *f.store, std::string(1000 * static_cast<std::size_t>(i + 1), static_cast<char>('a' + i)));
    ASSERT_TRUE(hash);
    total += std::filesystem::file_size(f.path_of(*hash));
  }
  // Storing the same bytes twice still counts as one object and one file size.
  ASSERT_TRUE(put_object(*f.store, "aaaaa"));  // twice: still one object
  ASSERT_TRUE(put_object(*f.store, "aaaaa"));
  total += std::filesystem::file_size(f.path_of(content_hash("aaaaa")));
  const auto usage = object_store_usage(*f.store);
  ASSERT_TRUE(usage) << usage.error();
  EXPECT_EQ(usage->objects, 6u);
  EXPECT_EQ(usage->compressed_bytes, total);

  // Damaged rows can only add up to less than nothing; that shows as 0.
  RawDatabase(f.root()).run("UPDATE objects SET compressed_size = -1000000");
  // The total is clamped at 0 instead of going negative, and the row count is not affected.
  EXPECT_EQ(object_store_usage(*f.store)->compressed_bytes, 0u);
  EXPECT_EQ(object_store_usage(*f.store)->objects, 6u);

  // Without the objects table the call fails with the database text under its own prefix.
  RawDatabase(f.root()).run("DROP TABLE objects");
  const auto failed = object_store_usage(*f.store);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to read storage use: no such table: objects");
}

}  // namespace
}  // namespace morvek::store
