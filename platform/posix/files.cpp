#include "platform/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>
#include <vector>

namespace morvek::platform {
namespace {

bool names_directory(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// mkdir of one folder; an existing folder counts as made.
int make_one_directory(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return 0;
  const int error = errno;
  if (error == EEXIST && names_directory(path)) return 0;
  return error;
}

std::string too_large_text(std::uint64_t max_bytes) {
  return "file is larger than the limit of " + std::to_string(max_bytes) + " bytes";
}

// open_regular_file, also handing back the open's error number so a caller
// can tell a missing file by the open's own answer.
core::Result<RegularFile> open_regular(const std::filesystem::path& path, int& open_error) {
  open_error = 0;
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    open_error = errno;
    return core::make_error(os_error_text(open_error));
  }
  FileHandle file(fd);
  struct stat info {};
  if (::fstat(file.native(), &info) != 0) return core::make_error(os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return core::make_error("not a regular file");
  return RegularFile{std::move(file),
                     info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0};
}

OpenAttempt open_folder_to_flush(const std::filesystem::path& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return OpenAttempt{FileHandle(), OsStatus(errno)};
  return OpenAttempt{FileHandle(fd), OsStatus()};
}

}  // namespace

core::Status create_private_directories(const std::filesystem::path& path) {
  std::filesystem::path target = path;
  // "a/b/" names the folder "a/b"; without this its parent would be "a/b".
  while (!target.has_filename() && target.has_relative_path()) target = target.parent_path();

  // Walk up until a folder can be made or already exists, remembering the
  // missing ones; then make those top-down. Working from the bottom costs one
  // mkdir in the usual case where only the last folder is missing.
  std::vector<std::filesystem::path> missing;
  std::filesystem::path current = target;
  while (true) {
    const int error = make_one_directory(current);
    if (error == 0) break;
    std::filesystem::path parent = current.parent_path();
    if (error != ENOENT || parent.empty() || parent == current) {
      return core::make_error(os_error_text(error));
    }
    missing.push_back(std::move(current));
    current = std::move(parent);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (const int error = make_one_directory(*it); error != 0) {
      return core::make_error(os_error_text(error));
    }
  }
  return core::ok_status();
}

OsStatus create_private_directory(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return OsStatus();
  return OsStatus(errno);
}

core::Result<std::optional<unsigned>> make_directory_private(const std::filesystem::path& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<unsigned>();
    return core::make_error(os_error_text(errno));
  }
  FileHandle folder(fd);
  struct stat info {};
  if (::fstat(folder.native(), &info) != 0) return core::make_error(os_error_text(errno));
  const unsigned mode = static_cast<unsigned>(info.st_mode) & 07777u;
  if ((mode & 077u) == 0) return std::optional<unsigned>();
  if (::fchmod(folder.native(), 0700) != 0) return core::make_error(os_error_text(errno));
  return std::optional<unsigned>(mode);
}

core::Result<RegularFile> open_regular_file(const std::filesystem::path& path) {
  int open_error = 0;
  return open_regular(path, open_error);
}

core::Result<std::string> read_at_most(const RegularFile& file, std::uint64_t max_bytes) {
  const std::uint64_t expected = file.size < max_bytes ? file.size : max_bytes;
  std::string out(static_cast<std::size_t>(expected), '\0');
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t n = ::read(file.file.native(), out.data() + filled, out.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::make_error(os_error_text(errno));
    }
    if (n == 0) break;  // the file shrank since it was opened
    filled += static_cast<std::size_t>(n);
  }
  out.resize(filled);
  if (filled < expected) return out;

  // The file may have grown (or reports no size, as some kernel files do):
  // go on reading, never asking for a byte past max_bytes.
  std::array<char, 65536> chunk{};
  while (out.size() < max_bytes) {
    const std::uint64_t allowed = max_bytes - out.size();
    const std::size_t ask =
        allowed < chunk.size() ? static_cast<std::size_t>(allowed) : chunk.size();
    const ssize_t n = ::read(file.file.native(), chunk.data(), ask);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::make_error(os_error_text(errno));
    }
    if (n == 0) break;
    out.append(chunk.data(), static_cast<std::size_t>(n));
  }
  return out;
}

core::Result<std::string> read_to_end(const RegularFile& file, std::uint64_t max_bytes) {
  // One byte past the limit tells a file beyond it without holding more.
  const std::uint64_t bound = max_bytes < UINT64_MAX ? max_bytes + 1 : max_bytes;
  core::Result<std::string> bytes = read_at_most(file, bound);
  if (!bytes) return bytes;
  if (bytes->size() > max_bytes) return core::make_error(too_large_text(max_bytes));
  return bytes;
}

core::Result<std::string> read_whole_file(const std::filesystem::path& path,
                                          std::uint64_t max_bytes) {
  core::Result<RegularFile> file = open_regular_file(path);
  if (!file) return file.take_error();
  if (file->size > max_bytes) return core::make_error(too_large_text(max_bytes));
  return read_to_end(*file, max_bytes);
}

core::Result<std::optional<RegularFile>> open_regular_file_if_exists(
    const std::filesystem::path& path) {
  int open_error = 0;
  core::Result<RegularFile> file = open_regular(path, open_error);
  if (!file) {
    // Told by the open's own answer, not by an earlier existence check that a
    // concurrent change could contradict.
    if (open_error == ENOENT) return std::optional<RegularFile>();
    return file.take_error();
  }
  return std::optional<RegularFile>(std::move(*file));
}

core::Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path,
                                                             std::uint64_t max_bytes) {
  core::Result<std::optional<RegularFile>> file = open_regular_file_if_exists(path);
  if (!file) return file.take_error();
  if (!file->has_value()) return std::optional<std::string>();
  if ((*file)->size > max_bytes) return core::make_error(too_large_text(max_bytes));
  core::Result<std::string> content = read_to_end(**file, max_bytes);
  if (!content) return content.take_error();
  return std::optional<std::string>(std::move(*content));
}

core::Status sync_directory(const std::filesystem::path& path, const FolderFlushHooks& hooks) {
  const OpenAttempt opened = hooks.open ? hooks.open(path) : open_folder_to_flush(path);
  if (!opened.file.is_open()) {
    // EACCES: a folder that may be written into but not read; its entries
    // reach the disk when the file system next flushes them by itself.
    if (opened.error.code() == EACCES) return core::ok_status();
    return core::make_error(opened.error.text());
  }
  const OsStatus synced = hooks.sync ? hooks.sync(opened.file) : sync_file(opened.file);
  if (!synced && !cannot_flush_folders(synced.code())) return core::make_error(synced.text());
  return core::ok_status();
}

// EINVAL: the descriptor does not support flushing; EOPNOTSUPP and ENOSYS:
// the file system has no such operation. An input/output error, a full disk
// or a quota is a real failure.
bool cannot_flush_folders(int os_error) {
  return os_error == EINVAL || os_error == EOPNOTSUPP || os_error == ENOSYS;
}

OsStatus replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return OsStatus(errno);
  return OsStatus();
}

OsStatus move_without_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return OsStatus();
  }
  const int error = errno;
  // EINVAL: the file system cannot do it; ENOSYS: the kernel predates it.
  if (error == EINVAL || error == ENOSYS) return link_then_unlink(from, to);
  return OsStatus(error);
}

OsStatus link_then_unlink(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::link(from.c_str(), to.c_str()) != 0) return OsStatus(errno);
  if (::unlink(from.c_str()) != 0) {
    const int error = errno;
    ::unlink(to.c_str());
    return OsStatus(error);
  }
  return OsStatus();
}

}  // namespace morvek::platform
