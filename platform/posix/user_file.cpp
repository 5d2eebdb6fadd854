#include "platform/user_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/files.h"

namespace morvek::platform {
namespace {

// The answers of a kernel or file system that cannot make a file without a
// name: EOPNOTSUPP from the file system, EISDIR from a kernel that predates
// the flag and takes the call for an open of the folder.
bool cannot_make_unnamed_files(int error) { return error == EOPNOTSUPP || error == EISDIR; }

// Links an unnamed file to `to`, which fails when `to` exists. Through /proc
// any process may link its own descriptor; naming the descriptor itself
// (AT_EMPTY_PATH) needs a privilege, so it is only the way where /proc is
// missing.
OsStatus link_unnamed(const FileHandle& file, const std::filesystem::path& to) {
  const std::string self = "/proc/self/fd/" + std::to_string(file.native());
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return OsStatus();
  }
  if (errno != ENOENT) return OsStatus(errno);
  if (::linkat(file.native(), "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0) return OsStatus();
  return OsStatus(errno);
}

OpenAttempt open_unnamed(const std::filesystem::path& folder, NewFileAccess access) {
  // The system takes the umask off the mode given here.
  const mode_t mode = access == NewFileAccess::owner_only ? 0600 : 0666;
  int fd = -1;
  do {
    fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return OpenAttempt{FileHandle(), OsStatus(errno)};
  return OpenAttempt{FileHandle(fd), OsStatus()};
}

// Removes the name `path` gave the open `file` a moment ago, unless it has
// been given to another file since (told by device and inode). The check and
// the unlink are two calls: a file renamed onto the name between them is
// unlinked instead of ours (see UserFile::sync_folder). Renaming the name
// away first to look at what was taken would only move the window: putting
// a stranger's file back could then meet yet another one. Failure: the
// system's error number.
OsStatus remove_own_name(const std::filesystem::path& path, const FileHandle& file) {
  struct stat at_name {};
  if (::lstat(path.c_str(), &at_name) != 0) return errno == ENOENT ? OsStatus() : OsStatus(errno);
  struct stat ours {};
  if (::fstat(file.native(), &ours) != 0) return OsStatus(errno);
  if (at_name.st_dev != ours.st_dev || at_name.st_ino != ours.st_ino) return OsStatus();
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return OsStatus(errno);
  return OsStatus();
}

}  // namespace

core::Result<UserFile> UserFile::create(const std::filesystem::path& folder, NewFileAccess access,
                                        UserFileHooks hooks) {
  OpenAttempt unnamed =
      hooks.open_unnamed ? hooks.open_unnamed(folder, access) : open_unnamed(folder, access);
  if (unnamed.file.is_open()) {
    return UserFile(TemporaryFile(std::move(unnamed.file), {}), folder, std::move(hooks));
  }
  if (!cannot_make_unnamed_files(unnamed.error.code())) {
    return core::make_error(unnamed.error.text());
  }
  core::Result<TemporaryFile> named = create_temporary_file(folder, access);
  if (!named) return named.take_error();
  return UserFile(std::move(named).value(), folder, std::move(hooks));
}

core::Status UserFile::write_all(std::string_view bytes) {
  return file_.write_all(bytes, hooks_.write);
}

core::Status UserFile::sync() { return file_.sync(hooks_.sync); }

OsStatus UserFile::name(const std::filesystem::path& destination) {
  if (file_.path().empty()) return link_unnamed(file_.file(), destination);
  const OsStatus moved = move_without_replace(file_.path(), destination);
  if (moved) file_.mark_moved();
  return moved;
}

OsStatus UserFile::place(const std::filesystem::path& destination) {
  const OsStatus named = hooks_.place ? hooks_.place(destination, [&] { return name(destination); })
                                      : name(destination);
  if (named) placed_ = destination;
  return named;
}

core::Status UserFile::sync_folder() {
  core::Status flushed = hooks_.sync_folder ? hooks_.sync_folder(folder_) : sync_directory(folder_);
  if (!flushed && !placed_.empty()) {
    // The name was made a moment ago by this call's owner; nobody was told.
    const OsStatus removed = remove_own_name(placed_, file_.file());
    const std::filesystem::path left = std::exchange(placed_, {});
    if (!removed) {
      return core::make_error(flushed.error() + "; the file left at \"" + left.string() +
                              "\" could not be removed: " + removed.text());
    }
  }
  return flushed;
}

}  // namespace morvek::platform
