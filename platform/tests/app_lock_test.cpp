#include "platform/app_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/file_lock.h"
#include "platform/tests/test_folder.h"

namespace morvek::platform {
namespace {

using testing::read_file;
using testing::TestFolder;

constexpr const char* kWouldBlock =
    "Cannot lock MORVEK storage (another instance may be using it): lock acquisition failed "
    "because the operation would block";
constexpr const char* kIoError =
    "Cannot lock MORVEK storage (another instance may be using it): lock acquisition failed due "
    "to I/O error";

TEST(LockAppStorage, CreatesAnEmptyPrivateLockFile) {
  TestFolder folder;
  auto lock = lock_app_storage(folder.path());
  ASSERT_TRUE(lock) << lock.error();
  EXPECT_TRUE(lock->file().is_open());
  EXPECT_EQ(testing::mode_of(folder / ".app.lock"), 0600u);
  EXPECT_EQ(read_file(folder / ".app.lock"), "");
  EXPECT_NE(::fcntl(lock->file().native(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST(LockAppStorage, ASecondLockOnTheSameFolderWouldBlockUntilTheFirstEnds) {
  TestFolder folder;
  auto first = lock_app_storage(folder.path());
  ASSERT_TRUE(first) << first.error();

  // The second attempt opens its own descriptor, as a second instance would;
  // it fails at once, and its descriptor is closed again.
  const std::size_t before = testing::open_descriptor_count();
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto second = lock_app_storage(folder.path());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), kWouldBlock);
  }
  EXPECT_EQ(testing::open_descriptor_count(), before);

  // The first holder still holds it after the failed attempts; moving the
  // owner keeps the lock; ending the owner releases it.
  AppLock moved = std::move(first).value();
  EXPECT_FALSE(lock_app_storage(folder.path()));
  { AppLock ended = std::move(moved); }
  EXPECT_TRUE(lock_app_storage(folder.path()));
}

TEST(LockAppStorage, TheFolderStaysLockedWhateverHappensToTheLockFile) {
  // A user, a clean-up tool or a restore may remove or replace .app.lock
  // while the holder runs; a second instance must still be kept out.
  const std::function<void(const std::filesystem::path&)> changes[] = {
      [](const std::filesystem::path& lock) { std::filesystem::remove(lock); },
      [](const std::filesystem::path& lock) {
        std::filesystem::remove(lock);
        testing::write_file(lock, "");
      },
      [](const std::filesystem::path& lock) {
        testing::write_file(lock.parent_path() / "fresh", "");
        std::filesystem::rename(lock.parent_path() / "fresh", lock);
      },
  };
  for (const auto& change : changes) {
    TestFolder folder;
    auto first = lock_app_storage(folder.path());
    ASSERT_TRUE(first) << first.error();
    change(folder / ".app.lock");
    const bool had_file = std::filesystem::exists(folder / ".app.lock");

    auto second = lock_app_storage(folder.path());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), kWouldBlock);
    // The instance kept out made nothing in the folder.
    EXPECT_EQ(std::filesystem::exists(folder / ".app.lock"), had_file);

    { AppLock ended = std::move(first).value(); }
    EXPECT_TRUE(lock_app_storage(folder.path()));
  }
}

TEST(LockAppStorage, WhereFoldersCannotBeLockedTheLockFileDecides) {
  for (int error : {EBADF, EINVAL, EOPNOTSUPP}) {
    TestFolder folder;
    AppLockHooks hooks;
    int folder_attempts = 0;
    hooks.try_lock = [&](const FileHandle& handle) {
      struct stat info {};
      if (::fstat(handle.native(), &info) == 0 && S_ISDIR(info.st_mode)) {
        ++folder_attempts;
        return OsStatus(error);
      }
      return ::flock(handle.native(), LOCK_EX | LOCK_NB) == 0 ? OsStatus() : OsStatus(errno);
    };
    auto first = lock_app_storage(folder.path(), hooks);
    ASSERT_TRUE(first) << error << ": " << first.error();
    auto second = lock_app_storage(folder.path(), hooks);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), kWouldBlock) << error;
    EXPECT_EQ(folder_attempts, 2) << error;
  }
}

TEST(LockAppStorage, KeepsTheContentOfAnExistingLockFile) {
  TestFolder folder;
  testing::write_file(folder / ".app.lock", "left by an older version");
  auto lock = lock_app_storage(folder.path());
  ASSERT_TRUE(lock) << lock.error();
  EXPECT_EQ(read_file(folder / ".app.lock"), "left by an older version");
}

TEST(LockAppStorage, OtherLockFailuresReadAsAnIoErrorAndHoldNothing) {
  // One lock fails, the other is the real one: each lock's failure must
  // stop the open by itself.
  const struct {
    bool on_folder;  // else on the lock file
    int error;
  } cases[] = {
      {true, EIO}, {true, ENOLCK}, {false, EIO}, {false, ENOLCK}, {false, EBADF}, {false, EINVAL},
  };
  TestFolder folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.on_folder ? "folder " : "file ") + std::to_string(c.error));
    int failed = 0;
    AppLockHooks hooks;
    hooks.try_lock = [&](const FileHandle& handle) {
      struct stat info {};
      const bool is_folder = ::fstat(handle.native(), &info) == 0 && S_ISDIR(info.st_mode);
      if (is_folder == c.on_folder) {
        ++failed;
        return OsStatus(c.error);
      }
      return try_lock_file_exclusive(handle);
    };
    const std::size_t before = testing::open_descriptor_count();
    auto lock = lock_app_storage(folder.path(), hooks);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error(), kIoError);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(testing::open_descriptor_count(), before);
    // Nothing was kept locked by the failed attempt.
    EXPECT_TRUE(lock_app_storage(folder.path()));
  }
}

TEST(LockAppStorage, AMissingDataFolderFailsTheOpen) {
  TestFolder folder;
  auto lock = lock_app_storage(folder / "missing");
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error(), "Failed to open storage lock: No such file or directory (os error 2)");
}

// Another process that takes the lock on its own descriptor and holds it
// until release() (or the end of the test) tells it to end.
class LockHoldingProcess {
 public:
  explicit LockHoldingProcess(const std::string& lock_path) {
    int to_parent[2];
    int to_child[2];
    if (::pipe2(to_parent, O_CLOEXEC) != 0 || ::pipe2(to_child, O_CLOEXEC) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      // Only plain system calls between fork and _exit. The child closes its
      // copies of the parent's pipe ends, or it would never see end-of-file.
      ::close(to_parent[0]);
      ::close(to_child[1]);
      ::alarm(120);  // a safety net should the parent die without telling
      const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      const char state = (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ? 'L' : 'F';
      if (::write(to_parent[1], &state, 1) != 1) ::_exit(2);
      char ignored = 0;
      while (::read(to_child[0], &ignored, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);  // ending the process releases its lock
    }
    ::close(to_parent[1]);
    ::close(to_child[0]);
    release_pipe_ = to_child[1];
    char state = 0;
    holds_ = child_ > 0 && ::read(to_parent[0], &state, 1) == 1 && state == 'L';
    ::close(to_parent[0]);
  }
  ~LockHoldingProcess() { release(); }
  LockHoldingProcess(const LockHoldingProcess&) = delete;
  LockHoldingProcess& operator=(const LockHoldingProcess&) = delete;

  bool holds() const { return holds_; }

  // Ends the process and waits for it; true when it ended normally.
  bool release() {
    if (release_pipe_ >= 0) ::close(release_pipe_);
    release_pipe_ = -1;
    if (child_ <= 0) return false;
    int status = 0;
    const bool ended = ::waitpid(child_, &status, 0) == child_;
    child_ = -1;
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t child_ = -1;
  int release_pipe_ = -1;
  bool holds_ = false;
};

TEST(LockAppStorage, ALockHeldByAnotherProcessWouldBlock) {
  TestFolder folder;
  LockHoldingProcess other((folder / ".app.lock").string());
  ASSERT_TRUE(other.holds());

  auto blocked = lock_app_storage(folder.path());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), kWouldBlock);

  ASSERT_TRUE(other.release());
  EXPECT_TRUE(lock_app_storage(folder.path()));
}

}  // namespace
}  // namespace morvek::platform
