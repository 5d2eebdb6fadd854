#pragma once

// The data-folder lock: keeps a second running instance of the application
// away from a data folder for as long as the first one lives.

#include <filesystem>
#include <functional>
#include <string_view>

#include "core/result.h"
#include "platform/file_handle.h"
#include "platform/os_error.h"

namespace morvek::platform {

// The lock file, directly in the data folder. Its content is never read or
// written; only the lock on it matters.
inline constexpr std::string_view kAppLockFileName = ".app.lock";

// The open, locked data folder and lock file. There is no unlock: the owner
// keeps it for the life of the process and the system releases the locks when
// the process ends, however it ends. Destroying it (only on a failed storage
// open) closes both, which releases the locks.
class AppLock {
 public:
  AppLock(FileHandle folder, FileHandle file) noexcept
      : folder_(std::move(folder)), file_(std::move(file)) {}
  AppLock(AppLock&&) noexcept = default;
  AppLock& operator=(AppLock&&) noexcept = default;
  AppLock(const AppLock&) = delete;
  AppLock& operator=(const AppLock&) = delete;
  ~AppLock() = default;

  const FileHandle& folder() const noexcept { return folder_; }
  const FileHandle& file() const noexcept { return file_; }

 private:
  FileHandle folder_;
  FileHandle file_;
};

// The lock attempt, made on the data folder and then on the lock file,
// replaceable so tests can make it fail for a reason other than another
// holder. An empty function means the real lock.
struct AppLockHooks {
  std::function<OsStatus(const FileHandle& folder_or_file)> try_lock;
};

// Locks the data folder itself and (data folder)/.app.lock, each exclusively
// and without waiting. The lock file's name can vanish while the program
// runs (a user, a clean-up tool, a restore), and a second instance would then
// lock a new file of that name; the folder's own lock keeps every other
// instance out whatever happens to the file. Both locks belong to what was
// opened, not to the path: a data folder renamed aside or removed while the
// program runs leaves its path free, and a second instance then makes and
// locks a new folder there. Where the file system cannot lock a folder at
// all, the file's lock alone decides, as it always did. .app.lock is opened
// for reading and writing, created (0600) when missing and never truncated.
// Each lock excludes every other open of the same folder or file, in this
// process or another. Failures (everything opened is closed before returning):
//   "Failed to open storage lock: " + the system's text,
//   "Cannot lock MORVEK storage (another instance may be using it): " +
//     "lock acquisition failed because the operation would block" when
//     another holder has either lock, or "lock acquisition failed due to I/O
//     error" for any other failure of a lock.
core::Result<AppLock> lock_app_storage(const std::filesystem::path& data_folder,
                                       const AppLockHooks& hooks = {});

}  // namespace morvek::platform
