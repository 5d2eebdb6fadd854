#include "platform/final_path.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include "platform/os_error.h"

namespace morvek::platform {
namespace {

constexpr const char* kReplacedText = "the file was moved or replaced while its path was resolved";

std::string descriptor_link(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The target of /proc/self/fd/N: the kernel's name for the open file, or
// nothing when /proc is not mounted or the name is not a plain absolute path
// (a deleted file reads "... (deleted)", which the identity check refuses).
std::optional<std::string> read_descriptor_link(int fd) {
  const std::string link = descriptor_link(fd);
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      break;
    }
    target.resize(target.size() * 2);  // the name may have been cut off
  }
  if (target.empty() || target.front() != '/') return std::nullopt;
  return target;
}

// True when `path` names the file with this device and inode now.
bool names_file(const std::string& path, const struct stat& file) {
  struct stat named {};
  return ::stat(path.c_str(), &named) == 0 && named.st_dev == file.st_dev &&
         named.st_ino == file.st_ino;
}

}  // namespace

core::Result<ResolvedPath> resolve_final_path(const std::filesystem::path& path) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return core::make_error(os_error_text(errno));
  FileHandle handle(fd);

  struct stat info {};
  if (::fstat(handle.native(), &info) != 0) return core::make_error(os_error_text(errno));

  std::optional<std::string> final_path = read_descriptor_link(handle.native());
  if (!final_path.has_value() || !names_file(*final_path, info)) {
    // No answer from the descriptor: resolve the name and keep the result
    // only if it still leads to the file that is open.
    std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), ::free);
    if (resolved == nullptr) return core::make_error(os_error_text(errno));
    final_path = std::string(resolved.get());
    if (!names_file(*final_path, info)) return core::make_error(kReplacedText);
  }

  ResolvedPath out;
  out.handle = std::move(handle);
  out.final_path = std::move(*final_path);
  out.is_regular_file = S_ISREG(info.st_mode);
  out.device = static_cast<std::uint64_t>(info.st_dev);
  out.inode = static_cast<std::uint64_t>(info.st_ino);
  return out;
}

core::Result<RegularFile> open_resolved_for_reading(const ResolvedPath& resolved) {
  // Opening the descriptor's /proc entry opens the file the descriptor holds,
  // whatever its name leads to by now. Without /proc the final path is opened
  // and kept only if it is still the same file.
  int fd = -1;
  do {
    fd = ::open(descriptor_link(resolved.handle.native()).c_str(),
                O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == ENOENT) {
    do {
      fd = ::open(resolved.final_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) return core::make_error(os_error_text(errno));
  FileHandle file(fd);

  struct stat info {};
  if (::fstat(file.native(), &info) != 0) return core::make_error(os_error_text(errno));
  if (static_cast<std::uint64_t>(info.st_dev) != resolved.device ||
      static_cast<std::uint64_t>(info.st_ino) != resolved.inode) {
    return core::make_error(kReplacedText);
  }
  if (!S_ISREG(info.st_mode)) return core::make_error("not a regular file");
  return RegularFile{std::move(file),
                     info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0};
}

}  // namespace morvek::platform
