#include "app/core/logging_setup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

#include "core/ascii.h"
#include "core/result.h"
#include "core/utf8.h"
#include "platform/daily_log_file.h"
#include "platform/files.h"
#include "platform/private_folder_log.h"

namespace morvek::app {
namespace {

namespace fs = std::filesystem;
namespace log = core::log;
using core::Result;
using core::Status;

constexpr std::string_view kNoHomeError =
    "Cannot locate your home directory, so logs are not saved.";
constexpr std::string_view kLogFilePrefix = "morvek";
constexpr std::string_view kLogFileSuffix = "log";
constexpr size_t kMaxLogFiles = 14;
// Older log files are removed at start.
constexpr int64_t kLogRetentionSeconds = 1'209'600;  // 14 days

// The targets that log at the level GRIDKEEP_LOG chooses: the program's own
// module paths and the component libraries'.
constexpr std::array<std::string_view, 6> kOwnTargets = {
    "morvek", "gridkeep_lib", "excel_parser", "snapshot_store", "vcs_graph", "file_watcher"};

// 0 to 5, "+" allowed in front, leading zeros allowed; nullopt otherwise.
std::optional<unsigned> parse_level_number(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
  if (s.size() != 1 || s[0] > '5') return std::nullopt;
  return static_cast<unsigned>(s[0] - '0');
}

// --- files ---------------------------------------------------------------

// Older than the retention: more than 1209600 s between the last change and
// the reference, counting the fraction of a second, so exactly 1209600 s
// stays. A file changed after the reference is never old.
bool is_expired(const struct timespec& modified, core::UtcTime reference) {
  const int64_t ref_seconds = core::to_unix_seconds(reference);
  const int64_t ref_nanos =
      reference.time_since_epoch().count() - ref_seconds * int64_t{1'000'000'000};
  const int64_t mod_seconds = modified.tv_sec;
  if (mod_seconds > std::numeric_limits<int64_t>::max() - kLogRetentionSeconds) return false;
  const int64_t expiry_seconds = mod_seconds + kLogRetentionSeconds;
  return expiry_seconds < ref_seconds ||
         (expiry_seconds == ref_seconds && modified.tv_nsec < ref_nanos);
}

}  // namespace

// The rule reads the name as text with unrepresentable bytes replaced by
// U+FFFD; that replacement never touches or makes ASCII bytes, so testing the
// raw bytes for the ASCII prefix and suffix gives the same answer, and the
// prefix alone makes the name at least 6 bytes long.
bool is_log_file_name(std::string_view name) {
  return name.size() >= 6 && name.starts_with(kLogFilePrefix) && name.ends_with(kLogFileSuffix);
}

log::LevelFilter parse_log_level(const std::optional<std::string>& env_value) {
  if (!env_value || !core::is_valid_utf8(*env_value)) return log::LevelFilter::info;
  const std::string_view value = core::trim_white_space(*env_value);
  if (value.empty()) return log::LevelFilter::error;
  if (const auto number = parse_level_number(value)) return static_cast<log::LevelFilter>(*number);
  static constexpr std::pair<std::string_view, log::LevelFilter> kNames[] = {
      {"off", log::LevelFilter::off},     {"error", log::LevelFilter::error},
      {"warn", log::LevelFilter::warn},   {"info", log::LevelFilter::info},
      {"debug", log::LevelFilter::debug}, {"trace", log::LevelFilter::trace},
  };
  for (const auto& [name, level] : kNames) {
    if (core::equals_ignoring_ascii_case(value, name)) return level;
  }
  return log::LevelFilter::info;
}

log::TargetFilter make_target_filter(log::LevelFilter own_level) {
  std::vector<log::Directive> directives;
  directives.push_back({std::nullopt, log::LevelFilter::warn});
  for (std::string_view target : kOwnTargets) {
    directives.push_back({std::string(target), own_level});
  }
  return log::TargetFilter(std::move(directives));
}

fs::path log_folder_of(const fs::path& home) { return home / ".morvek" / "logs"; }

void remove_old_log_files(const fs::path& folder, core::UtcTime reference) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  struct DirCloser {
    DIR* dir;
    ~DirCloser() { ::closedir(dir); }
  } closer{dir};
  const int dir_fd = ::dirfd(dir);
  // Collected first and deleted after the listing: whether readdir still
  // shows the remaining entries once the folder changes is not guaranteed.
  std::vector<std::string> expired;
  while (const dirent* entry = ::readdir(dir)) {
    if (!is_log_file_name(entry->d_name)) continue;
    struct stat st;
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;
    if (is_expired(st.st_mtim, reference)) expired.emplace_back(entry->d_name);
  }
  for (const std::string& name : expired) ::unlinkat(dir_fd, name.c_str(), 0);
}

LoggingOptions LoggingOptions::from_environment() {
  LoggingOptions options;
  if (const char* value = std::getenv("GRIDKEEP_LOG")) options.log_level_env = std::string(value);
  return options;
}

LoggingSetup prepare_logging(const std::optional<fs::path>& home, const LoggingOptions& options) {
  LoggingSetup setup;
  setup.logger = log::Logger::empty();
  log::TargetFilter filter = make_target_filter(parse_log_level(options.log_level_env));

  if (!home) {
    setup.info.error = std::string(kNoHomeError);
    return setup;
  }
  const fs::path folder = log_folder_of(*home);
  // How the path is shown to the user: bytes that are not UTF-8 become U+FFFD.
  const std::string folder_text = core::decode_utf8_lossy(folder.native());
  if (Status made = platform::create_private_directories(folder); !made) {
    setup.info.error = "Logs are not saved: cannot create " + folder_text + ": " + made.error();
    return setup;
  }
  // A folder made by hand keeps its mode; one that others may enter lets
  // them remove or swap the logs. Made private before anything is written in
  // it, and said in the log once there is one.
  const Result<std::optional<unsigned>> made_private = platform::make_directory_private(folder);

  remove_old_log_files(folder, options.clock->now());

  platform::DailyLogFileOptions file_options;
  file_options.folder = folder;
  file_options.prefix = std::string(kLogFilePrefix);
  file_options.suffix = std::string(kLogFileSuffix);
  file_options.max_files = kMaxLogFiles;
  file_options.clock = options.clock;
  auto file = platform::DailyLogFile::create(std::move(file_options));
  if (!file) {
    setup.info.error =
        "Logs are not saved: cannot open log file in " + folder_text + ": " + file.error();
    return setup;
  }
  setup.info.log_directory = folder_text;
  setup.logger = std::make_shared<const log::Logger>(
      std::move(filter), std::shared_ptr<log::LineWriter>(std::move(*file)), *options.clock);
  platform::log_folder_made_private(folder, made_private, setup.logger.get());
  return setup;
}

core::PanicHook make_logging_panic_hook(std::shared_ptr<const log::Logger> logger,
                                        core::PanicHook previous) {
  return [logger = std::move(logger), previous = std::move(previous)](const core::PanicInfo& info) {
    try {
      const std::string location = info.location();
      const std::initializer_list<log::Field> fields = {log::field("location", location),
                                                        log::field("message", info.message)};
      if (logger) {
        logger->emit(log::Level::error, kDiagnosticsTarget, "Panic", fields);
      } else {
        log::emit(log::Level::error, kDiagnosticsTarget, "Panic", fields);
      }
    } catch (...) {
      // Out of memory while logging: the previous hook still gets its turn.
    }
    if (previous) previous(info);
  };
}

DiagnosticsInfo init_logging(const std::optional<fs::path>& home, const LoggingOptions& options) {
  LoggingSetup setup = prepare_logging(home, options);
  log::install_logger(std::move(setup.logger));
  core::wrap_panic_hook([](core::PanicHook previous) {
    return make_logging_panic_hook(nullptr, std::move(previous));
  });
  core::install_panic_terminate_handler();
  return std::move(setup.info);
}

}  // namespace morvek::app
