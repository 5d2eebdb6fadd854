#include "platform/app_lock.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/file_lock.h"

namespace morvek::platform {
namespace {

constexpr std::string_view kLockFailurePrefix =
    "Cannot lock MORVEK storage (another instance may be using it): ";

// The answers of a file system that cannot lock a folder at all: NFS, whose
// exclusive locks need a descriptor open for writing, which a folder never
// is (EBADF), and file systems without such locks (EINVAL, EOPNOTSUPP).
bool cannot_lock_folders(int error) {
  return error == EBADF || error == EINVAL || error == EOPNOTSUPP;
}

constexpr std::string_view kOpenFailurePrefix = "Failed to open storage lock: ";

core::Result<FileHandle> open_folder(const std::filesystem::path& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return core::make_error(std::string(kOpenFailurePrefix) + os_error_text(errno));
  return FileHandle(fd);
}

core::Error lock_failure(const OsStatus& locked) {
  const bool held_elsewhere = locked.code() == EWOULDBLOCK;
  return core::make_error(std::string(kLockFailurePrefix) +
                          (held_elsewhere
                               ? "lock acquisition failed because the operation would block"
                               : "lock acquisition failed due to I/O error"));
}

}  // namespace

core::Result<AppLock> lock_app_storage(const std::filesystem::path& data_folder,
                                       const AppLockHooks& hooks) {
  core::Result<FileHandle> folder = open_folder(data_folder);
  if (!folder) return folder.take_error();
  const auto try_lock = [&](const FileHandle& handle) {
    return hooks.try_lock ? hooks.try_lock(handle) : try_lock_file_exclusive(handle);
  };
  // The folder first, so an instance kept out creates nothing in it. What
  // was opened closes as a failure returns, so a failed attempt holds nothing.
  if (const OsStatus locked = try_lock(*folder); !locked && !cannot_lock_folders(locked.code())) {
    return lock_failure(locked);
  }
  core::Result<FileHandle> file = open_lock_file(data_folder / kAppLockFileName);
  if (!file) return file.take_error().prefixed(kOpenFailurePrefix);
  if (const OsStatus locked = try_lock(*file); !locked) return lock_failure(locked);
  return AppLock(std::move(folder).value(), std::move(file).value());
}

}  // namespace morvek::platform
