#include "platform/app_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace morvek::platform {
namespace {

constexpr std::string_view kLockFailurePrefix =
    "Cannot lock MORVEK storage (another instance may be using it): ";

// flock, not fcntl record locks: a record lock belongs to the process, so a
// second open of the same file in this process would be granted it too, and
// closing any descriptor of the file would silently drop it.
OsStatus try_lock_exclusive(const FileHandle& file) {
  while (::flock(file.native(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return OsStatus(errno);
  }
  return OsStatus();
}

}  // namespace

core::Result<AppLock> lock_app_storage(const std::filesystem::path& data_folder,
                                       const AppLockHooks& hooks) {
  const std::filesystem::path path = data_folder / kAppLockFileName;
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return core::make_error("Failed to open storage lock: " + os_error_text(errno));
  FileHandle file(fd);

  const OsStatus locked = hooks.try_lock ? hooks.try_lock(file) : try_lock_exclusive(file);
  if (!locked) {
    // `file` closes as this returns, so a failed attempt holds nothing.
    const bool held_elsewhere = locked.code() == EWOULDBLOCK;
    return core::make_error(std::string(kLockFailurePrefix) +
                            (held_elsewhere
                                 ? "lock acquisition failed because the operation would block"
                                 : "lock acquisition failed due to I/O error"));
  }
  return AppLock(std::move(file));
}

}  // namespace morvek::platform
