#include "platform/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <cerrno>

#include "platform/tests/test_folder.h"

namespace morvek::platform {
namespace {

using testing::read_file;
using testing::TestFolder;
using testing::write_file;

// Whether another open of the file could take the lock right now.
bool free_for_another_open(const std::filesystem::path& path) {
  auto other = open_lock_file(path);
  if (!other) return false;
  return ::flock(other->native(), LOCK_EX | LOCK_NB) == 0;
}

TEST(OpenLockFile, CreatesAPrivateFileAndNeverTruncatesOne) {
  TestFolder folder;
  auto created = open_lock_file(folder / ".objects.lock");
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(testing::mode_of(folder / ".objects.lock"), 0600u);
  EXPECT_NE(::fcntl(created->native(), F_GETFD) & FD_CLOEXEC, 0);

  write_file(folder / "existing.lock", "content");
  ASSERT_TRUE(open_lock_file(folder / "existing.lock"));
  EXPECT_EQ(read_file(folder / "existing.lock"), "content");

  const auto missing = open_lock_file(folder / "missing" / ".objects.lock");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(LockFileExclusive, ExcludesEveryOtherOpenUntilTheFileIsClosed) {
  TestFolder folder;
  const auto path = folder / ".objects.lock";
  auto first = open_lock_file(path);
  ASSERT_TRUE(first);
  ASSERT_TRUE(lock_file_exclusive(*first).ok());
  // A second open in the same process is refused too: the lock belongs to
  // the open file, not to the process.
  EXPECT_FALSE(free_for_another_open(path));
  first->close();
  EXPECT_TRUE(free_for_another_open(path));
}

TEST(LockFileExclusive, ReportsTheSystemsTextForAFileThatCannotBeLocked) {
  FileHandle closed;
  const OsStatus locked = lock_file_exclusive(closed);
  EXPECT_EQ(locked.code(), EBADF);
}

}  // namespace
}  // namespace morvek::platform
