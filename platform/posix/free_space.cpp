#include <sys/statvfs.h>

#include <cerrno>

#include "platform/free_space.h"

namespace morvek::platform {

std::optional<std::uint64_t> query_free_space(const std::filesystem::path& folder) {
  struct statvfs info {};
  int rc = 0;
  do {
    rc = ::statvfs(folder.c_str(), &info);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::nullopt;
  // f_bavail, not f_bfree: the blocks reserved for the superuser are not
  // the user's to fill.
  return free_space_from_counts(info.f_blocks, info.f_bavail, info.f_frsize, info.f_bsize);
}

}  // namespace morvek::platform
