#pragma once

// Logging set-up at start: the level of the program's own events from
// GRIDKEEP_LOG, the target filter, the log folder and its clean-up, the daily
// log file, the process-wide logger and the panic hook that logs panics.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/log.h"
#include "core/panic.h"
#include "core/time.h"

namespace morvek::app {

// Where the logs go, or why they are not saved: after init_logging exactly
// one of the two is set, and neither changes afterwards.
struct DiagnosticsInfo {
  std::optional<std::string> log_directory;
  std::optional<std::string> error;
};

// The target of the events that report panics.
inline constexpr std::string_view kDiagnosticsTarget = "gridkeep_lib::diagnostics";

// Reads the value of GRIDKEEP_LOG (unset: nullopt). After trimming Unicode
// white space: empty gives error; 0 to 5 (an optional "+", leading zeros
// allowed) give off, error, warn, info, debug, trace; those six names in any
// ASCII case give that level; anything else, an unset variable and a value
// that is not UTF-8 give info.
core::log::LevelFilter parse_log_level(const std::optional<std::string>& env_value);

// Everything at warn, except the program's own targets, which log at
// `own_level`.
core::log::TargetFilter make_target_filter(core::log::LevelFilter own_level);

// The log folder inside a home folder: home/.morvek/logs.
std::filesystem::path log_folder_of(const std::filesystem::path& home);

// Whether a folder entry named `name` may be a log file: the name begins
// with "morvek" and ends with "log" (any name ending in those letters, not
// only ".log"). Callers also check that the entry is a regular file.
bool is_log_file_name(std::string_view name);

// Deletes the log files in `folder` last modified more than 14 days before
// `reference`. Candidates are regular files (links are not followed) whose
// names begin with "morvek" and end with "log". Failures leave the entry
// alone; a file modified after `reference` stays.
void remove_old_log_files(const std::filesystem::path& folder, core::UtcTime reference);

struct LoggingOptions {
  // The value of GRIDKEEP_LOG, nullopt when unset.
  std::optional<std::string> log_level_env;
  // Stamps every line and picks the day's file. The logger keeps using it, so
  // it must outlive the logger: for init_logging, the whole process.
  const core::Clock* clock = &core::SystemClock::instance();

  // GRIDKEEP_LOG from this process's environment, with the system clock.
  static LoggingOptions from_environment();
};

// What prepare_logging builds: the outcome and a logger that writes to the
// day's file, or the empty logger when no file could be opened.
struct LoggingSetup {
  DiagnosticsInfo info;
  std::shared_ptr<const core::log::Logger> logger;
};

// Does all of the start-up but installing: computes the level, makes the log
// folder, cleans it up and opens the day's file. Never fails: every failure
// ends up in info.error.
LoggingSetup prepare_logging(const std::optional<std::filesystem::path>& home,
                             const LoggingOptions& options);

// Logs every panic as an error event of kDiagnosticsTarget, "Panic" with the
// fields location and message, then runs `previous`. With a null logger the
// event goes to the process-wide logger.
core::PanicHook make_logging_panic_hook(std::shared_ptr<const core::log::Logger> logger,
                                        core::PanicHook previous);

// Called once at start, before any other thread exists: prepare_logging,
// then installs its logger as the process-wide one (dropped without a word
// when one is already installed), puts the logging panic hook in front of
// the current one and makes std::terminate report through it.
DiagnosticsInfo init_logging(const std::optional<std::filesystem::path>& home,
                             const LoggingOptions& options = LoggingOptions::from_environment());

}  // namespace morvek::app
