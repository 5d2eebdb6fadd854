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

namespace {

// flock, not fcntl record locks: a record lock belongs to the process, so two
// threads (or two claims) of one process would both be granted it, and
// closing any descriptor of the file would silently drop it.
OsStatus lock_resuming_after_signals(const FileHandle& file, int operation) {
  while (::flock(file.native(), operation) != 0) {
    if (errno != EINTR) return OsStatus(errno);
  }
  return OsStatus();
}

}  // namespace

OsStatus lock_file_exclusive(const FileHandle& file) {
  return lock_resuming_after_signals(file, LOCK_EX);
}

OsStatus try_lock_file_exclusive(const FileHandle& file) {
  return lock_resuming_after_signals(file, LOCK_EX | LOCK_NB);
}

}  // namespace morvek::platform
