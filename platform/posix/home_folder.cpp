/*
 * Finds the user's home folder in two ways: from the HOME variable, which goes to
 * home_folder_from, or from the account entry for the real user id, kept only when it is an
 * absolute path.
 */
#include "platform/home_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace morvek::platform {

std::optional<std::filesystem::path> home_folder() {
  const char* home = std::getenv("HOME");
  return home_folder_from(home != nullptr ? std::optional<std::string>(home) : std::nullopt);
}

std::optional<std::filesystem::path> account_home_folder() {
  const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // Starts at the size sysconf suggests, or 16384 when it suggests none, and doubles on ERANGE;
  // from 1 MiB on, ERANGE gives no answer, so 16384 reaches 1048576 after six doublings.
  std::size_t size = hint > 0 ? static_cast<std::size_t>(hint) : 16384;
  // An entry larger than this is not a passwd entry anyone writes.
  constexpr std::size_t kMaxBuffer = std::size_t{1} << 20;
  while (true) {
    std::vector<char> buffer(size);
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == EINTR) continue;
    if (rc == ERANGE && size < kMaxBuffer) {
      size *= 2;
      continue;
    }
    if (rc != 0 || found == nullptr || entry.pw_dir == nullptr) return std::nullopt;
    std::filesystem::path path(entry.pw_dir);
    if (path.empty() || !path.is_absolute()) return std::nullopt;
    return path;
  }
}

}  // namespace morvek::platform
