#include "platform/executable_folder.h"

#include <system_error>

namespace morvek::platform {

std::optional<std::filesystem::path> executable_folder() {
  std::error_code error;
  const std::filesystem::path file = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !file.is_absolute() || !file.has_parent_path()) return std::nullopt;
  // A file replaced or removed while the program runs reads "<path> (deleted)".
  if (!std::filesystem::exists(file, error)) return std::nullopt;
  return file.parent_path();
}

}  // namespace morvek::platform
