#include "platform/temp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace morvek::platform {

void TemporaryFile::discard() noexcept {
  file_.close();
  if (moved_ || path_.empty()) return;
  moved_ = true;
  // Nothing useful can follow a failed delete here: the file is a leftover
  // that readers ignore by its name.
  ::unlink(path_.c_str());
}

core::Result<TemporaryFile> create_temporary_file(const std::filesystem::path& folder,
                                                  const std::function<std::string()>& next_name,
                                                  NewFileAccess access) {
  // The system takes the umask off the mode given here.
  const mode_t mode = access == NewFileAccess::owner_only ? 0600 : 0666;
  int last_error = EEXIST;
  for (int attempt = 0; attempt < kTemporaryFileAttempts; ++attempt) {
    std::filesystem::path path = folder / next_name();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return TemporaryFile(FileHandle(fd), std::move(path));
    last_error = errno;
    if (last_error == EINTR) continue;
    if (last_error != EEXIST) break;
  }
  return core::make_error(os_error_text(last_error));
}

}  // namespace morvek::platform
