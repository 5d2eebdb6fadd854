/*
 * Opens, inspects, reads and creates files through POSIX calls, turning the results into FileInfo,
 * FileHandle, ReadAttempt or error values. The stat-based calls share info_from, which maps the
 * mode to a FileType and clamps a negative size to 0. The open-based calls retry when a signal
 * interrupts them. Opening without following links reports a symbolic link in the last place
 * separately from other failures.
 */
#include "platform/file_access.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace morvek::platform {
namespace {

// Types other than regular, folder and link keep FileInfo's default type.
FileInfo info_from(const struct stat& status) {
  FileInfo info;
  if (S_ISREG(status.st_mode)) {
    info.type = FileType::regular;
  } else if (S_ISDIR(status.st_mode)) {
    info.type = FileType::directory;
  } else if (S_ISLNK(status.st_mode)) {
    info.type = FileType::symbolic_link;
  }
  info.size = status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
  return info;
}

// mode matters only together with O_CREAT.
int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd = -1;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

NoFollowOpen open_for_reading_no_follow(const std::filesystem::path& path) {
  NoFollowOpen result;
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
  const int fd = open_retrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    result.file = FileHandle(fd);
    return result;
  }
  const int error = errno;
  // ELOOP is also the answer for a loop of links further up the path; only a
  // link in the last place is reported as such.
  struct stat status {};
  if (error == ELOOP && ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
    result.symbolic_link = true;
    return result;
  }
  result.error = OsStatus(error);
  return result;
}

// Stats the open file, so the answer is about what was opened even if the path has changed since.
core::Result<FileInfo> file_info(const FileHandle& file) {
  struct stat status {};
  if (::fstat(file.native(), &status) != 0) return core::make_error(os_error_text(errno));
  return info_from(status);
}

core::Result<FileInfo> path_info(const std::filesystem::path& path) {
  struct stat status {};
  // Follows links, so a link is reported as its target's type.
  if (::stat(path.c_str(), &status) != 0) return core::make_error(os_error_text(errno));
  return info_from(status);
}

bool names_directory(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

ReadAttempt read_some(const FileHandle& file, std::span<char> buffer) {
  // One read with no retry: EINTR and EAGAIN come back in the status, and 0 bytes means end of
  // file.
  const ssize_t n = ::read(file.native(), buffer.data(), buffer.size());
  if (n < 0) return ReadAttempt{0, OsStatus(errno)};
  return ReadAttempt{static_cast<std::size_t>(n), OsStatus()};
}

core::Result<FileHandle> create_new_file(const std::filesystem::path& path) {
  // O_EXCL with O_CREAT fails with EEXIST when anything, a link included, is already at the path,
  // so a success is a new file.
  const int fd = open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return core::make_error(os_error_text(errno));
  return FileHandle(fd);
}

core::Status create_private_file_if_missing(const std::filesystem::path& path) {
  // No O_TRUNC: a file that is already there keeps its content.
  const int fd = open_retrying(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return core::make_error(os_error_text(errno));
  // Held only to close the descriptor on return.
  FileHandle closed_on_return(fd);
  return core::ok_status();
}

core::Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  // realpath with a null buffer allocates its result with malloc, which free releases; it fails
  // when any part of the path is missing.
  const std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr),
                                                          &::free);
  if (resolved == nullptr) return core::make_error(os_error_text(errno));
  return std::filesystem::path(resolved.get());
}

}  // namespace morvek::platform
