#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace morvek::platform {

core::Result<FileHandle> open_lock_file(const std::filesystem::path& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return core::make_error(os_error_text(errno));
  return FileHandle(fd);
}

// flock, not fcntl record locks: a record lock belongs to the process, so two
// threads of one process would both be granted it, and closing any
// descriptor of the file would silently drop it.
OsStatus lock_file_exclusive(const FileHandle& file) {
  while (::flock(file.native(), LOCK_EX) != 0) {
    if (errno != EINTR) return OsStatus(errno);
  }
  return OsStatus();
}

}  // namespace morvek::platform
