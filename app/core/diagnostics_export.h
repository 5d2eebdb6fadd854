#pragma once

// The diagnostics archive: a zip written where the user chose, holding
// system.txt (a short description of the installation) and the log files of
// the last 7 days, each cut to its last 4 MiB, for a support request. Nothing
// is sent anywhere. The archive is built in a file without a name in the
// destination's folder (see platform/user_file.h) and named as the
// destination only when complete and flushed, never over an existing file;
// its folder is flushed before the export answers. A failed or killed export
// leaves nothing behind.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/logging_setup.h"
#include "core/result.h"
#include "core/time.h"
#include "platform/user_file.h"

namespace morvek::app {

inline constexpr std::string_view kDiagnosticsExportTarget = "gridkeep_lib::diagnostics";
// Log files modified longer ago than this are left out.
inline constexpr int64_t kDiagnosticsLogWindowSeconds = 604'800;  // 7 days
// At most this much of each log file: its end, where the recent lines are.
inline constexpr uint64_t kDiagnosticsLogBytes = 4'194'304;  // 4 MiB

struct DiagnosticsExport {
  // As the page passed it; also the answer on success.
  std::string destination;
  DiagnosticsInfo info;
  // The data folder as display text; none without a home folder.
  std::optional<std::string> storage_folder;
  // "Now" for the 7-day window and the export time in system.txt.
  core::UtcTime reference_time;
};

// The file-system steps of the export that tests make fail or watch.
using DiagnosticsExportHooks = platform::UserFileHooks;

// Whether the destination names a .zip file: the part of its last component
// after the last dot (none when the name only begins with a dot) is "zip" in
// any ASCII case.
bool has_zip_extension(std::string_view destination);

// The lines of system.txt, each ended by a line feed.
std::string diagnostics_system_text(const DiagnosticsExport& request);

// Writes the archive and answers the destination. Failures, first one wins:
//   "Choose a .zip filename for the diagnostics file." (nothing touched),
//   "Cannot read log folder: " + system error,
//   "Cannot create diagnostics file: " + system error,
//   "Cannot write diagnostics file: " + the writer's error,
//   "Cannot save diagnostics file: " + system error (flush of the file,
//     move, or flush of the destination's folder),
//   "A file already exists at that location. Choose a new filename."
// A log file that cannot be read is no failure: its entry says why. On
// success logs "Diagnostics exported" with the number of log files.
core::Result<std::string> export_diagnostics(const DiagnosticsExport& request,
                                             const DiagnosticsExportHooks& hooks = {});

}  // namespace morvek::app
