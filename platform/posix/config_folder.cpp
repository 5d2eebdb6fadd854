/*
 * Finds the user's configuration folder by passing XDG_CONFIG_HOME, when it is set, together with
 * the home folder to user_config_folder_from.
 */
#include "platform/config_folder.h"

#include <cstdlib>

#include "platform/home_folder.h"

namespace morvek::platform {

std::optional<std::filesystem::path> user_config_folder() {
  const char* value = std::getenv("XDG_CONFIG_HOME");
  return user_config_folder_from(
      value != nullptr ? std::optional<std::string>(value) : std::nullopt, home_folder());
}

}  // namespace morvek::platform
