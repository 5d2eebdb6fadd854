/*
 * Lists and edits one folder through a POSIX directory stream, naming every entry relative to that
 * open folder rather than by a full path. A Directory owns a heap Stream holding the DIR.
 * open_directory and open_child_directory open a descriptor and hand it to adopt, which wraps it
 * or closes it on failure. next yields entries one at a time, and the size and remove calls act on
 * names inside the same folder. These calls dereference the stream without checking, so they need
 * a Directory that opened successfully.
 */
#include "platform/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace morvek::platform {

// Owned through stream_: created in adopt and deleted in the destructor.
struct Directory::Stream {
  DIR* dir = nullptr;
};

namespace {

// Retries an openat that a signal interrupted; returns the descriptor, or -1 with errno set by the
// last attempt.
int open_retrying_at(int folder, const char* name, int flags) {
  int fd = -1;
  do {
    fd = ::openat(folder, name, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The type from the listing itself when the file system gives one, so a walk
// costs no extra call per entry; otherwise from the entry, never following a
// link.
DirectoryEntry entry_from(int folder, const struct dirent& raw) {
  DirectoryEntry entry;
  entry.name = raw.d_name;
  switch (raw.d_type) {
    case DT_REG:
      entry.type = FileType::regular;
      return entry;
    case DT_DIR:
      entry.type = FileType::directory;
      return entry;
    case DT_LNK:
      entry.type = FileType::symbolic_link;
      return entry;
    // Some file systems leave the type unset; only then is the entry stat'ed.
    case DT_UNKNOWN:
      break;
    // FIFOs, sockets and devices.
    default:
      entry.type = FileType::other;
      return entry;
  }
  struct stat status {};
  // A failed stat keeps the name and carries the error instead of a type.
  if (::fstatat(folder, raw.d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    entry.error = OsStatus(errno);
    return entry;
  }
  if (S_ISREG(status.st_mode)) {
    entry.type = FileType::regular;
  } else if (S_ISDIR(status.st_mode)) {
    entry.type = FileType::directory;
  } else if (S_ISLNK(status.st_mode)) {
    // A kind not listed here keeps the type DirectoryEntry starts with, unlike the default case
    // above, which sets other.
    entry.type = FileType::symbolic_link;
  }
  return entry;
}

}  // namespace

Directory::Directory(Directory&& other) noexcept : stream_(std::exchange(other.stream_, nullptr)) {}

Directory& Directory::operator=(Directory&& other) noexcept {
  if (this != &other) {
    // The old stream moves into a local first, so it closes when that local goes out of scope,
    // after this has taken over other's.
    Directory closing(std::move(*this));
    stream_ = std::exchange(other.stream_, nullptr);
  }
  return *this;
}

Directory::~Directory() {
  // A moved-from or failed Directory owns nothing.
  if (stream_ == nullptr) return;
  ::closedir(stream_->dir);
  delete stream_;
}

DirectoryRead Directory::next() {
  DirectoryRead result;
  while (true) {
    // readdir signals both the end and a failure with null, so errno is cleared to tell the two
    // apart.
    errno = 0;
    const struct dirent* raw = ::readdir(stream_->dir);
    if (raw == nullptr) {
      // End of the listing when errno is untouched; a failure otherwise.
      if (errno != 0) result.error = OsStatus(errno);
      return result;
    }
    const std::string_view name(raw->d_name);
    if (name == "." || name == "..") continue;
    // dirfd gives the open folder's descriptor, so any stat in entry_from names the entry relative
    // to it.
    result.entry = entry_from(::dirfd(stream_->dir), *raw);
    return result;
  }
}

// Size of the entry itself, not of a link's target; nullopt when it cannot be stat'ed, and a
// negative size reads as 0.
std::optional<std::uint64_t> Directory::entry_size(std::string_view name) const {
  // Copied to get a null-terminated name for the system call.
  const std::string terminated(name);
  struct stat status {};
  if (::fstatat(::dirfd(stream_->dir), terminated.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;
  }
  return status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

OsStatus Directory::remove_file(std::string_view name) const {
  const std::string terminated(name);
  if (::unlinkat(::dirfd(stream_->dir), terminated.c_str(), 0) != 0) return OsStatus(errno);
  return OsStatus();
}

OsStatus Directory::remove_empty_directory(std::string_view name) const {
  const std::string terminated(name);
  // AT_REMOVEDIR removes only an empty folder; the flag 0 in remove_file removes only entries that
  // are not folders.
  if (::unlinkat(::dirfd(stream_->dir), terminated.c_str(), AT_REMOVEDIR) != 0) {
    return OsStatus(errno);
  }
  return OsStatus();
}

// Takes ownership of descriptor either way: on success the DIR owns it and closedir releases it;
// on failure it is closed here.
DirectoryOpen Directory::adopt(int descriptor) {
  DIR* dir = ::fdopendir(descriptor);
  if (dir == nullptr) {
    // Saved before close, which may change errno.
    const int error = errno;
    ::close(descriptor);
    return DirectoryOpen{Directory(), OsStatus(error)};
  }
  return DirectoryOpen{Directory(new Stream{dir}), OsStatus()};
}

DirectoryOpen open_directory(const std::filesystem::path& path) {
  const int fd = open_retrying_at(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return DirectoryOpen{Directory(), OsStatus(errno)};
  return Directory::adopt(fd);
}

DirectoryOpen open_child_directory(const Directory& parent, std::string_view name) {
  const std::string terminated(name);
  // O_NOFOLLOW makes a child that is a symbolic link fail to open instead of being entered.
  const int fd = open_retrying_at(::dirfd(parent.stream_->dir), terminated.c_str(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return DirectoryOpen{Directory(), OsStatus(errno)};
  return Directory::adopt(fd);
}

}  // namespace morvek::platform
