// Failures of the file system itself, made real rather than simulated: files
// the kernel refuses to change (the immutable attribute, which binds root
// too, unlike file modes), and a small file system that runs full or turns
// read-only. Each test is skipped where the kernel or the file system does
// not offer the tool it needs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/tests/file_system_faults.h"
#include "snapshot-store/metadata_database.h"
#include "snapshot-store/object_hash.h"
#include "snapshot-store/object_sweep.h"
#include "snapshot-store/tests/store_test_support.h"

namespace morvek::store {
namespace {

using testing::incompressible;
using testing::RawDatabase;
using testing::StoreFixture;
using testing::TestFolder;

using platform::testing::Immutable;
using platform::testing::SmallFileSystem;

// An immutable object file survives the first sweep, which still drops its row and counts its
// bytes as freed, with one file left. The second sweep finds the rowless file as a stray and
// deletes it.
TEST(StoreFaults, AFileTheSweepCannotDeleteIsLeftAndRemovedByTheNextSweep) {
  StoreFixture f;
  const auto kept = put_object(*f.store, "kept");
  const auto stuck = put_object(*f.store, "stuck");
  ASSERT_TRUE(kept && stuck);
  ASSERT_TRUE(set_object_link(*f.store, *kept, std::nullopt));
  const std::uint64_t length = std::filesystem::file_size(f.path_of(*stuck));

  Immutable guard(f.path_of(*stuck));
  // The test is skipped when the immutable attribute could not be set here.
  SKIP_UNLESS_IMMUTABLE(guard);
  const auto first = remove_unreferenced_objects(*f.store, {*kept});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->objects, 1u);
  // `freed_bytes` includes the file's length even though the file could not be unlinked.
  EXPECT_EQ(first->freed_bytes, length);
  EXPECT_EQ(first->stray_files, 0u);
  EXPECT_EQ(first->files_left, 1u);
  EXPECT_FALSE(*object_exists(*f.store, *stuck));
  EXPECT_TRUE(std::filesystem::exists(f.path_of(*stuck)));

  guard.release();
  const auto second = remove_unreferenced_objects(*f.store, {*kept});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->objects, 0u);
  // With no row left, the file is now counted as a stray rather than as an object.
  EXPECT_EQ(second->stray_files, 1u);
  EXPECT_EQ(second->freed_bytes, length);
  EXPECT_EQ(second->files_left, 0u);
  EXPECT_FALSE(std::filesystem::exists(f.path_of(*stuck)));
}

// An immutable prefix folder refuses the temporary file, so the put fails with os error 1. No row
// is left and the folder stays empty, and once the folder is released the same put succeeds.
TEST(StoreFaults, APrefixFolderThatRefusesNewFilesFailsThePutCleanly) {
  StoreFixture f;
  const std::string bytes = "needs a temporary file";
  const std::string hash = content_hash(bytes);
  const auto prefix = f.path_of(hash).parent_path();
  std::filesystem::create_directories(prefix);
  Immutable guard(prefix);
  SKIP_UNLESS_IMMUTABLE(guard);

  const auto put = put_object(*f.store, bytes);
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error(), "Failed to create temporary object: Operation not permitted (os error 1)");
  EXPECT_FALSE(*object_exists(*f.store, hash));
  guard.release();
  EXPECT_TRUE(std::filesystem::is_empty(prefix));
  EXPECT_TRUE(put_object(*f.store, bytes));
}

// With metadata.db immutable, the object file is already published when the row write fails. The
// rowless file stays, and a later put records the row because no transaction was left open.
TEST(StoreFaults, ADatabaseThatRefusesWritesLeavesThePublishedFileWithoutARow) {
  StoreFixture f;
  const std::string bytes = "published, not recorded";
  const std::string hash = content_hash(bytes);
  Immutable guard(f.root() / "metadata.db");
  SKIP_UNLESS_IMMUTABLE(guard);

  const auto put = put_object(*f.store, bytes);
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error(), "Failed to save object metadata: disk I/O error");
  EXPECT_TRUE(std::filesystem::exists(f.path_of(hash)));
  guard.release();
  EXPECT_FALSE(*object_exists(*f.store, hash));
  // The connection is not left inside a transaction: the next put records it.
  ASSERT_TRUE(put_object(*f.store, bytes));
  EXPECT_EQ(*get_object(*f.store, hash), bytes);
  EXPECT_EQ(RawDatabase(f.root()).value("PRAGMA integrity_check"), "ok");
}

// A 1 MiB tmpfs cannot hold 2 MiB of incompressible bytes. The write to the `.tmp` file in the
// prefix folder fails with os error 28, and that temporary file is removed.
TEST(StoreFaults, AFullFileSystemFailsTheWriteAndLeavesNoTemporaryFile) {
  TestFolder folder;
  SmallFileSystem small(folder / "small", "1m");
  if (!small.ok()) GTEST_SKIP() << "cannot mount a tmpfs here (os error " << small.error() << ")";
  auto store = open_object_store(folder / "small" / "data", StoreCreation::allowed);
  ASSERT_TRUE(store) << store.error();

  const std::string bytes = incompressible(2 << 20);
  const std::string hash = content_hash(bytes);
  const auto put = put_object(*store, bytes);
  ASSERT_FALSE(put);
  const std::string expected_start =
      "Failed to write object: No space left on device (os error 28) at path \"" +
      object_path(store->root(), hash).parent_path().string() + "/.tmp";
  // Only the start is compared, because the temporary file's name after ".tmp" is not fixed.
  EXPECT_TRUE(put.error().starts_with(expected_start)) << put.error();
  EXPECT_EQ(testing::temporary_files_in(object_path(store->root(), hash).parent_path()), 0u);
  EXPECT_FALSE(*object_exists(*store, hash));
  // Smaller objects still fit.
  EXPECT_TRUE(put_object(*store, "small enough"));
}

TEST(StoreFaults, AReadOnlyFileSystemFailsAtTheLockFile) {
  TestFolder folder;
  SmallFileSystem small(folder / "small", "4m");
  if (!small.ok()) GTEST_SKIP() << "cannot mount a tmpfs here (os error " << small.error() << ")";
  const auto data = folder / "small" / "data";
  std::string hash;
  {
    auto store = open_object_store(data, StoreCreation::allowed);
    ASSERT_TRUE(store) << store.error();
    hash = *put_object(*store, "stored before");
  }
  // The lock file is removed before the remount, so opening must create it, which a read-only file
  // system refuses with os error 30.
  std::filesystem::remove(data / ".objects.lock");
  ASSERT_EQ(small.remount_read_only(), 0);

  const auto store = open_object_store(data, StoreCreation::existing_only);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(), "Failed to open object lock: Read-only file system (os error 30)");
  // The probe fails the same way, so it too needs to open the lock file.
  const auto probed = probe_object_metadata_format(data);
  ASSERT_FALSE(probed);
  EXPECT_EQ(probed.error(), "Failed to open object lock: Read-only file system (os error 30)");
}

}  // namespace
}  // namespace morvek::store
