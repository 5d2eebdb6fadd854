#pragma once

// The folder the running program's file is in, where what ships beside it
// is found.

#include <filesystem>
#include <optional>

namespace morvek::platform {

// Nothing when the system does not say (the file removed while running).
std::optional<std::filesystem::path> executable_folder();

}  // namespace morvek::platform
