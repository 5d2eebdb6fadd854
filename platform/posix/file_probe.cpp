/*
 * Asks stat, following links, whether a path names something other than a folder and what its
 * modification time and size are, answering no for any failed stat.
 */
#include "platform/file_probe.h"

#include <sys/stat.h>

namespace morvek::platform {
namespace {

bool stat_path(const std::filesystem::path& path, struct stat& info) {
  // A path with an embedded null would be cut short by c_str and would stat a different name, so
  // it counts as missing.
  if (path.native().find('\0') != std::string::npos) return false;
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

bool names_existing_file(const std::filesystem::path& path) {
  struct stat info {};
  return stat_path(path, info) && !S_ISDIR(info.st_mode);
}

std::optional<FileStamp> read_file_stamp(const std::filesystem::path& path) {
  struct stat info {};
  if (!stat_path(path, info)) return std::nullopt;
  // Seconds and nanoseconds of the modification time, then the size, with a negative size read as
  // 0.
  return FileStamp{static_cast<std::int64_t>(info.st_mtim.tv_sec),
                   static_cast<std::int64_t>(info.st_mtim.tv_nsec),
                   info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0};
}

}  // namespace morvek::platform
