#pragma once

// The folder where desktop programs keep their per-user settings. Other
// programs' settings are read from here (never written), to learn what the
// user has open in them.

#include <filesystem>
#include <optional>
#include <string>

namespace morvek::platform {

// XDG_CONFIG_HOME when it is set to an absolute path; otherwise (unset,
// empty, or relative, which the desktop convention says to ignore) the
// folder .config in the home folder; nullopt when there is no home folder
// either.
std::optional<std::filesystem::path> user_config_folder();

// The same rule on given values: the variable's value (nullopt: unset) and
// the home folder as home_folder() found it.
std::optional<std::filesystem::path> user_config_folder_from(
    const std::optional<std::string>& xdg_config_home,
    const std::optional<std::filesystem::path>& home);

}  // namespace morvek::platform
