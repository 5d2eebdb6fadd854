#include "platform/config_folder.h"

namespace morvek::platform {

std::optional<std::filesystem::path> user_config_folder_from(
    const std::optional<std::string>& xdg_config_home,
    const std::optional<std::filesystem::path>& home) {
  if (xdg_config_home && !xdg_config_home->empty()) {
    std::filesystem::path path(*xdg_config_home);
    // A relative value would move with the working folder.
    if (path.is_absolute()) return path;
  }
  if (!home) return std::nullopt;
  return *home / ".config";
}

}  // namespace morvek::platform
