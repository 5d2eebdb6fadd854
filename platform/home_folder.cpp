/*
 * Picks the home folder from a given HOME value, and consults the account database only when the
 * value is unset.
 */
#include "platform/home_folder.h"

namespace morvek::platform {

std::optional<std::filesystem::path> home_folder_from(const std::optional<std::string>& home) {
  if (!home) return account_home_folder();
  std::filesystem::path path(*home);
  if (path.empty() || !path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace morvek::platform
