#pragma once

// The user's home folder, under which the data folder lives by default.

#include <filesystem>
#include <optional>
#include <string>

namespace morvek::platform {

// From the HOME variable: its value when set and absolute. Set but empty or
// relative means there is no home folder (a relative one would move with the
// working folder). Unset falls back to the user account database.
std::optional<std::filesystem::path> home_folder();

// The same rule on a given value of HOME (nullopt: the variable is unset).
std::optional<std::filesystem::path> home_folder_from(const std::optional<std::string>& home);

// The home folder recorded for the current user in the account database, when
// there is one and it is an absolute path.
std::optional<std::filesystem::path> account_home_folder();

}  // namespace morvek::platform
