#pragma once

// What making one of the application's folders private did, said in the log.
// The data folder and the log folder are both made private when they are
// opened; the log folder's outcome can only be written once the log it holds
// is open, so the making and the saying are two steps.

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/log.h"
#include "core/result.h"

namespace morvek::platform {

// The target the events below have always carried, whichever folder they name.
inline constexpr std::string_view kPrivateFolderLogTarget = "gridkeep_lib::storage_format";

// `changed` as make_directory_private answers it: INFO "Storage folder made
// private" with path and the former mode (four octal digits), WARN "Cannot
// make a storage folder private" with path and error, nothing for a folder
// that was private already. To `logger`, or to the process-wide logger when
// it is null.
void log_folder_made_private(const std::filesystem::path& folder,
                             const core::Result<std::optional<unsigned>>& changed,
                             const core::log::Logger* logger = nullptr);

}  // namespace morvek::platform
