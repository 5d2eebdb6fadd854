/*
 * Tests the sweep that deletes store objects not kept by a set of roots, and the cleanup of
 * interrupted object writes. Each test builds a fresh fixture, puts objects and records links, and
 * may damage the database through a separate raw connection or alter the objects folder on disk.
 * It then runs remove_unreferenced_objects or remove_interrupted_object_writes and checks the
 * returned report or error. It also checks what is left: row counts, files and links. Table-driven
 * cases use SCOPED_TRACE so that a failing case names itself.
 */
#include "snapshot-store/object_sweep.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <set>
#include <string>

#include "snapshot-store/metadata_database.h"
#include "snapshot-store/object_hash.h"
#include "snapshot-store/tests/store_test_support.h"

namespace morvek::store {

// Lets gtest print a report's four counters in failure messages instead of raw bytes.
void PrintTo(const ObjectRemovalReport& r, std::ostream* out) {
  *out << "{objects " << r.objects << ", stray_files " << r.stray_files << ", freed_bytes "
       << r.freed_bytes << ", files_left " << r.files_left << "}";
}

namespace {

using testing::RawDatabase;
using testing::read_file;
using testing::StoreFixture;
using testing::write_file;

using testing::upper;

// A store with objects put under short names, linked as each test needs.
struct SweepFixture : StoreFixture {
  // A failed put records a test failure and returns an empty hash, so the test keeps running
  // instead of dereferencing an empty result.
  std::string put(const std::string& bytes) {
    auto hash = put_object(*store, bytes);
    EXPECT_TRUE(hash) << hash.error();
    return hash ? *hash : std::string();
  }
  // A nullopt target still records a link row; roots need such a row even when they link to
  // nothing.
  void link(const std::string& hash, std::optional<std::string> target) {
    const auto linked = set_object_link(*store, hash, target);
    EXPECT_TRUE(linked) << linked.error();
  }
  bool has_file(const std::string& hash) const {
    // symlink_status does not follow links, so a dangling symlink at the object's path still
    // counts as present.
    return std::filesystem::exists(std::filesystem::symlink_status(path_of(hash)));
  }
  // Counts rows through its own connection and returns the count as text, so tests compare against
  // strings such as "3".
  std::string rows() { return RawDatabase(root()).value("SELECT COUNT(*) FROM objects"); }
  // The size of the object's file on disk. Tests use it as the freed bytes they expect, which
  // assumes it equals the row's recorded compressed size.
  std::uint64_t compressed(const std::string& hash) {
    return std::filesystem::file_size(path_of(hash));
  }
};

// Every root is checked for a link row before anything is deleted. A single unlinked root fails
// the whole sweep, and all three rows and files stay.
TEST(RemoveUnreferencedObjects, RefusesWhileARootHasNoLinkAndChangesNothing) {
  SweepFixture f;
  const std::string linked = f.put("linked");
  const std::string unlinked = f.put("unlinked");
  const std::string other = f.put("other");
  f.link(linked, std::nullopt);

  const auto swept = remove_unreferenced_objects(*f.store, {linked, unlinked});
  ASSERT_FALSE(swept);
  EXPECT_EQ(swept.error(), "Object " + unlinked + " has no recorded link; nothing was removed");
  EXPECT_EQ(f.rows(), "3");
  EXPECT_TRUE(f.has_file(linked) && f.has_file(unlinked) && f.has_file(other));
}

// A root keeps itself and the target it links to, but not that target's own target. Here workbook
// is kept through payload, while only_the_target_links goes.
TEST(RemoveUnreferencedObjects, KeepsRootsAndTheirTargetsOneLevelDeep) {
  SweepFixture f;
  const std::string payload = f.put("payload");
  const std::string workbook = f.put("workbook");
  const std::string only_the_target_links = f.put("reached only through the workbook");
  const std::string lone_payload = f.put("payload linked to nothing");
  const std::string unused = f.put("unused");
  f.link(payload, workbook);
  f.link(workbook, only_the_target_links);  // not followed: targets are not roots
  f.link(lone_payload, std::nullopt);
  f.link(unused, std::nullopt);
  // Exactly the two unkept objects are removed, so the report expects {2, 0, freed, 0}.
  const std::uint64_t freed = f.compressed(only_the_target_links) + f.compressed(unused);

  // Roots arrive in any case; they are compared in lower case.
  const auto swept = remove_unreferenced_objects(*f.store, {upper(payload), lone_payload});
  ASSERT_TRUE(swept) << swept.error();
  EXPECT_EQ(*swept, (ObjectRemovalReport{2, 0, freed, 0}));
  for (const std::string& kept : {payload, workbook, lone_payload}) {
    EXPECT_TRUE(f.has_file(kept));
    EXPECT_TRUE(get_object(*f.store, kept)) << kept;
  }
  for (const std::string& removed : {only_the_target_links, unused}) {
    EXPECT_FALSE(f.has_file(removed));
    EXPECT_FALSE(*object_exists(*f.store, removed));
  }
  // The removed objects' links go with them; the kept ones stay.
  EXPECT_FALSE(get_object_link(*f.store, unused)->has_value());
  EXPECT_TRUE(get_object_link(*f.store, workbook)->has_value());
  // Three rows remain: payload, workbook and lone_payload.
  EXPECT_EQ(f.rows(), "3");

  // Nothing is left to remove the second time.
  EXPECT_EQ(*remove_unreferenced_objects(*f.store, {payload, lone_payload}),
            (ObjectRemovalReport{0, 0, 0, 0}));
}

// With no roots every object row goes, but a link row whose hash was never stored as an object is
// left in place.
TEST(RemoveUnreferencedObjects, NoRootsRemoveEveryObjectButNotLinksWithoutObjects) {
  SweepFixture f;
  std::uint64_t freed = 0;
  // Twenty objects are put, and the compressed size of each is summed into the expected freed
  // bytes.
  for (int i = 0; i < 20; ++i) freed += f.compressed(f.put("object " + std::to_string(i)));
  const std::string never_stored = content_hash("never stored");
  f.link(never_stored, std::nullopt);

  const auto swept = remove_unreferenced_objects(*f.store, {});
  ASSERT_TRUE(swept) << swept.error();
  EXPECT_EQ(*swept, (ObjectRemovalReport{20, 0, freed, 0}));
  EXPECT_EQ(f.rows(), "0");
  // Every prefix folder it emptied is gone; objects/ stays.
  EXPECT_TRUE(testing::entries(f.root() / "objects").empty());
  EXPECT_TRUE(get_object_link(*f.store, never_stored)->has_value());
}

TEST(RemoveUnreferencedObjects, CountsWhatIsOnDiskAgainstTheRows) {
  const struct {
    const char* name;
    // Damages the store holding the unused object `unused`, and returns the
    // report expected for a sweep that keeps only `kept`.
    std::function<ObjectRemovalReport(SweepFixture&, const std::string& kept,
                                      const std::string& unused)>
        arrange;
  } cases[] = {
      {"a removed row whose file is already gone",
       [](SweepFixture& f, const std::string&, const std::string& unused) {
         // The row is still removed and counted, and its size is still freed. This shows the freed
         // bytes come from the row, not from the missing file.
         const std::uint64_t size = f.compressed(unused);
         std::filesystem::remove(f.path_of(unused));
         return ObjectRemovalReport{1, 0, size, 0};
       }},
      {"a removed row with a negative compressed size",
       [](SweepFixture& f, const std::string&, const std::string& unused) {
         // A negative recorded size adds 0 to the freed bytes rather than subtracting 5.
         RawDatabase(f.root()).run("UPDATE objects SET compressed_size = -5 WHERE hash = '" +
                                   unused + "'");
         return ObjectRemovalReport{1, 0, 0, 0};
       }},
      {"a leftover temporary file beside a kept object",
       [](SweepFixture& f, const std::string& kept, const std::string& unused) {
         // A ".tmp" file with six more characters in a prefix folder counts as one stray file. Its
         // 10 bytes ("half a put") are added to freed.
         write_file(f.path_of(kept).parent_path() / ".tmpA8xQ2z", "half a put");
         return ObjectRemovalReport{1, 1, f.compressed(unused) + 10, 0};
       }},
      {"a file without a row (a put cut short after its publish)",
       [](SweepFixture& f, const std::string&, const std::string& unused) {
         const std::string orphan = content_hash("orphan");
         std::filesystem::create_directories(f.path_of(orphan).parent_path());
         // A file named like an object but without a row is a stray. Its 16 bytes are freed.
         write_file(f.path_of(orphan), "0123456789abcdef");
         return ObjectRemovalReport{1, 1, f.compressed(unused) + 16, 0};
       }},
      {"a stray file whose name is not text",
       [](SweepFixture& f, const std::string& kept, const std::string& unused) {
         // A name that is not valid text is still removed and counted, adding its 3 bytes.
         write_file(f.path_of(kept).parent_path() / "\xff\xfe", "abc");
         return ObjectRemovalReport{1, 1, f.compressed(unused) + 3, 0};
       }},
      {"a file directly in objects/ and a folder in a prefix folder",
       [](SweepFixture& f, const std::string& kept, const std::string& unused) {
         // Files directly in objects/ and anything under a folder inside a prefix folder are
         // neither removed nor counted.
         write_file(f.root() / "objects" / "README", "left alone");
         std::filesystem::create_directory(f.path_of(kept).parent_path() / "nested");
         write_file(f.path_of(kept).parent_path() / "nested" / "inner", "left alone");
         return ObjectRemovalReport{1, 0, f.compressed(unused), 0};
       }},
      {"a kept object's file, whatever its state",
       [](SweepFixture& f, const std::string& kept, const std::string& unused) {
         // A kept object's file is not read or checked, so overwriting it changes nothing in the
         // report.
         write_file(f.path_of(kept), "damaged but kept");
         return ObjectRemovalReport{1, 0, f.compressed(unused), 0};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SweepFixture f;
    const std::string kept = f.put("kept");
    const std::string unused = f.put("unused");
    f.link(kept, std::nullopt);
    // The arrange step runs after the puts and links, so the sizes it reads are those of the
    // stored files.
    const ObjectRemovalReport expected = c.arrange(f, kept, unused);

    const auto swept = remove_unreferenced_objects(*f.store, {kept});
    ASSERT_TRUE(swept) << swept.error();
    EXPECT_EQ(*swept, expected);
    EXPECT_EQ(f.rows(), "1");
    EXPECT_TRUE(f.has_file(kept));
    EXPECT_FALSE(f.has_file(unused));
    // Only the kept object's file remains in its prefix folder (besides
    // folders, which are never looked into).
    for (const auto& entry : std::filesystem::directory_iterator(f.path_of(kept).parent_path())) {
      if (!entry.is_directory()) {
        EXPECT_EQ(entry.path(), f.path_of(kept));
      }
    }
    // README exists only in the case that planted it. There, both untouched files must keep their
    // content.
    if (std::filesystem::exists(f.root() / "objects" / "README")) {
      EXPECT_EQ(read_file(f.root() / "objects" / "README"), "left alone");
      EXPECT_EQ(read_file(f.path_of(kept).parent_path() / "nested" / "inner"), "left alone");
    }
  }
}

// The report is all zeros: the symlinked prefix folder "zz" is not entered, and the symlink inside
// a real prefix folder is neither counted nor deleted.
TEST(RemoveUnreferencedObjects, NeverFollowsALinkOutOfObjects) {
  SweepFixture f;
  const std::string kept = f.put("kept");
  f.link(kept, std::nullopt);
  // Files outside the store that a sweep following links would delete: a
  // prefix folder swapped for a link to them, and a link inside a prefix
  // folder.
  const auto outside = f.folder / "outside";
  std::filesystem::create_directory(outside);
  write_file(outside / "precious", "not the store's");
  std::filesystem::create_directory_symlink(outside, f.root() / "objects" / "zz");
  std::filesystem::create_symlink(outside / "precious", f.path_of(kept).parent_path() / "link");

  const auto swept = remove_unreferenced_objects(*f.store, {kept});
  ASSERT_TRUE(swept) << swept.error();
  EXPECT_EQ(*swept, (ObjectRemovalReport{0, 0, 0, 0}));
  // The outside file keeps its content, and both links are still links.
  EXPECT_EQ(read_file(outside / "precious"), "not the store's");
  EXPECT_TRUE(std::filesystem::is_symlink(f.root() / "objects" / "zz"));
  EXPECT_TRUE(std::filesystem::is_symlink(f.path_of(kept).parent_path() / "link"));
}

// Each case must fail with its exact message and leave the row count and both object files as they
// were.
TEST(RemoveUnreferencedObjects, FailsBeforeChangingAnythingOnBadInputOrUnreadableTables) {
  const struct {
    const char* name;
    std::function<void(SweepFixture&)> arrange;
    std::set<std::string> roots;
    std::string error;
  } cases[] = {
      {"a root that is not a hash",
       [](SweepFixture&) {},
       {"not a hash"},
       "Invalid hash format: not a hash"},
      {"no links table",
       [](SweepFixture& f) { RawDatabase(f.root()).run("DROP TABLE object_links"); },
       {},
       "Failed to read object links: no such table: object_links"},
      {"a link whose hash is not text",
       [](SweepFixture& f) {
         // A blob in the hash column is rejected while reading links, before any deletion.
         RawDatabase(f.root()).run("INSERT INTO object_links VALUES (X'07', NULL)");
       },
       {},
       "Failed to read object links: column hash holds a blob, not text"},
      {"a row whose compressed size is not a number",
       [](SweepFixture& f) {
         // A row whose compressed_size is text fails the listing of objects, before any deletion.
         RawDatabase(f.root()).run("INSERT INTO objects VALUES ('x', 1, 'big', 0)");
       },
       {},
       "Failed to list objects: column compressed_size holds text, not an integer"},
      {"a row that refuses to go",
       [](SweepFixture& f) {
         // This trigger aborts the first delete from objects, and its message comes back in the
         // sweep's error.
         RawDatabase(f.root()).run(
             "CREATE TRIGGER stay BEFORE DELETE ON objects BEGIN SELECT RAISE(ABORT, 'refused'); "
             "END");
       },
       {},
       "Failed to delete metadata: refused"},
      {"a link row that refuses to go, after its object row went",
       [](SweepFixture& f) {
         // The object row for "one" is deleted before the link delete aborts. The unchanged row
         // count shows both deletes were rolled back together.
         const std::string hash = content_hash("one");
         RawDatabase(f.root()).run("INSERT INTO object_links VALUES ('" + hash + "', NULL)");
         RawDatabase(f.root()).run(
             "CREATE TRIGGER stay BEFORE DELETE ON object_links BEGIN SELECT RAISE(ABORT, "
             "'links stay'); END");
       },
       {},
       "Failed to delete metadata: links stay"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SweepFixture f;
    const std::string one = f.put("one");
    const std::string two = f.put("two");
    c.arrange(f);
    const std::string rows_before = f.rows();

    const auto swept = remove_unreferenced_objects(*f.store, c.roots);
    ASSERT_FALSE(swept);
    EXPECT_EQ(swept.error(), c.error);
    EXPECT_EQ(f.rows(), rows_before);
    EXPECT_TRUE(f.has_file(one) && f.has_file(two));
    // No transaction was left open: another connection writes at once.
    RawDatabase(f.root()).run("CREATE TABLE proof (a)");
  }
}

// The rows are deleted and kept before the objects directory is listed. So the missing folder
// fails the call, yet the row count is already 0.
TEST(RemoveUnreferencedObjects, AMissingObjectsFolderFailsAfterTheRowsWereRemoved) {
  SweepFixture f;
  f.put("one");
  std::filesystem::remove_all(f.root() / "objects");
  const auto swept = remove_unreferenced_objects(*f.store, {});
  ASSERT_FALSE(swept);
  EXPECT_EQ(swept.error(),
            "Failed to list the objects directory: No such file or directory (os error 2)");
  EXPECT_EQ(f.rows(), "0");
}

}  // namespace
}  // namespace morvek::store

namespace morvek::store {
namespace {

// Only regular files named ".tmp" plus six characters, inside a prefix folder, are removed. Here
// that is 2 of the 5 planted files.
TEST(RemoveInterruptedObjectWrites, RemovesOnlyTemporaryFilesInPrefixFolders) {
  testing::StoreFixture f;
  auto kept = put_object(*f.store, "kept");
  ASSERT_TRUE(kept) << kept.error();
  const std::filesystem::path objects = f.root() / kObjectsFolderName;
  const std::filesystem::path prefix = f.path_of(*kept).parent_path();
  std::filesystem::create_directory(objects / "7f");
  // A directory with a matching name is kept; only regular files are removed.
  std::filesystem::create_directory(objects / "7f" / ".tmpDir123");
  struct Planted {
    std::filesystem::path path;
    bool removed;
  } planted[] = {
      {prefix / ".tmpAb12Cd", true},           // a publish cut short beside a kept object
      {objects / "7f" / ".tmpZZ99zz", true},   // in a folder of its own
      {prefix / ".tmpAb12C", false},           // not a name the rule makes
      {prefix / std::string(62, 'e'), false},  // a stray object file: the sweep's business
      {objects / ".tmpTop123", false},         // objects/ itself holds no publish
  };
  // Every planted file gets the same content, so only its name and place decide whether it is
  // removed.
  for (const Planted& p : planted) testing::write_file(p.path, "partial");

  auto removed = remove_interrupted_object_writes(*f.store);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, 2u);
  for (const Planted& p : planted) {
    EXPECT_EQ(std::filesystem::exists(p.path), !p.removed) << p.path;
  }
  EXPECT_TRUE(std::filesystem::is_directory(objects / "7f" / ".tmpDir123"));
  // The real object beside the removed temporary file still reads back intact.
  auto read = get_object(*f.store, *kept);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, "kept");
}

// Unlike the sweep, a missing objects folder is not an error here; it yields 0 removed files.
TEST(RemoveInterruptedObjectWrites, AStoreWithoutObjectsHasNothingLeftOver) {
  testing::StoreFixture f;
  std::filesystem::remove_all(f.root() / kObjectsFolderName);
  auto removed = remove_interrupted_object_writes(*f.store);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, 0u);
}

}  // namespace
}  // namespace morvek::store
