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

// The open, locked lock file. There is no unlock: the owner keeps it for the
// life of the process and the system releases the lock when the process ends,
// however it ends. Destroying it (only on a failed storage open) closes the
// file, which releases the lock.
class AppLock {
 public:
  explicit AppLock(FileHandle file) noexcept : file_(std::move(file)) {}
  AppLock(AppLock&&) noexcept = default;
  AppLock& operator=(AppLock&&) noexcept = default;
  AppLock(const AppLock&) = delete;
  AppLock& operator=(const AppLock&) = delete;
  ~AppLock() = default;

  const FileHandle& file() const noexcept { return file_; }

 private:
  FileHandle file_;
};

// The lock attempt, replaceable so tests can make it fail for a reason other
// than another holder. An empty function means the real lock.
struct AppLockHooks {
  std::function<OsStatus(const FileHandle& file)> try_lock;
};

// Opens (data folder)/.app.lock for reading and writing, creating it (0600)
// when missing and never truncating it, and locks it exclusively without
// waiting. The lock excludes every other open of the file, in this process or
// another. Failures (the file is closed before returning):
//   "Failed to open storage lock: " + the system's text,
//   "Cannot lock MORVEK storage (another instance may be using it): " +
//     "lock acquisition failed because the operation would block" when
//     another holder has the lock, or "lock acquisition failed due to I/O
//     error" for any other failure of the lock.
core::Result<AppLock> lock_app_storage(const std::filesystem::path& data_folder,
                                       const AppLockHooks& hooks = {});

}  // namespace morvek::platform
