#include "platform/daily_log_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "core/utf8.h"
#include "platform/files.h"
#include "platform/os_error.h"

namespace morvek::platform {
namespace {

namespace fs = std::filesystem;
using core::Error;
using core::Result;
using core::Status;

constexpr int64_t kSecondsPerDay = 86'400;
constexpr mode_t kFileMode = 0600;

int64_t utc_day(core::UtcTime time) {
  const int64_t seconds = core::to_unix_seconds(time);
  int64_t day = seconds / kSecondsPerDay;
  if (seconds % kSecondsPerDay < 0) --day;
  return day;
}

core::UtcTime start_of_day(int64_t day) { return core::from_unix_seconds(day * kSecondsPerDay); }

struct LogFileEntry {
  std::string name;
  int64_t seconds;
  int64_t nanoseconds;
};

// When the file was created: its birth time where the file system keeps one,
// otherwise its last modification. Never follows a link. Empty when the
// entry cannot be read or is not a regular file.
std::optional<LogFileEntry> read_entry(int dir_fd, const char* name) {
  struct statx stx;
  std::memset(&stx, 0, sizeof stx);
  if (::statx(dir_fd, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MTIME | STATX_BTIME, &stx) ==
      0) {
    if ((stx.stx_mask & STATX_TYPE) == 0 || !S_ISREG(stx.stx_mode)) return std::nullopt;
    const struct statx_timestamp& t =
        (stx.stx_mask & STATX_BTIME) != 0 ? stx.stx_btime : stx.stx_mtime;
    return LogFileEntry{name, t.tv_sec, t.tv_nsec};
  }
  if (errno != ENOSYS) return std::nullopt;
  struct stat st;
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  return LogFileEntry{name, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// Deletes the oldest log files until fewer than max_files remain. Listing
// and deletion failures are ignored: a full log folder is no reason to stop.
void trim_folder(const DailyLogFileOptions& options) {
  if (options.max_files == 0) return;
  DIR* dir = ::opendir(options.folder.c_str());
  if (dir == nullptr) return;
  struct DirCloser {
    DIR* dir;
    ~DirCloser() { ::closedir(dir); }
  } closer{dir};
  const int dir_fd = ::dirfd(dir);
  std::vector<LogFileEntry> files;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (!name.starts_with(options.prefix) || !name.ends_with(options.suffix)) continue;
    // Only names that are valid UTF-8 count as log files when trimming.
    if (!core::is_valid_utf8(name)) continue;
    if (auto file = read_entry(dir_fd, entry->d_name)) files.push_back(std::move(*file));
  }
  if (files.size() < options.max_files) return;
  // Equal creation times (coarse file-system clocks) fall back to the name,
  // so the choice never depends on the order of the listing.
  std::sort(files.begin(), files.end(), [](const LogFileEntry& a, const LogFileEntry& b) {
    return std::tie(a.seconds, a.nanoseconds, a.name) < std::tie(b.seconds, b.nanoseconds, b.name);
  });
  const size_t excess = files.size() - (options.max_files - 1);
  for (size_t i = 0; i < excess; ++i) ::unlinkat(dir_fd, files[i].name.c_str(), 0);
}

Result<int> open_log_file(const fs::path& folder, const fs::path& path) {
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
  int fd = ::open(path.c_str(), kFlags, kFileMode);
  if (fd >= 0) return fd;
  // The folder may have been removed since start-up: make it again. An empty
  // folder names the working folder, which there is nothing to make for.
  if (!folder.empty()) {
    if (Status made = create_private_directories(folder); !made) {
      return made.take_error().prefixed("failed to create log directory: ");
    }
  }
  fd = ::open(path.c_str(), kFlags, kFileMode);
  if (fd >= 0) return fd;
  return Error{"failed to create log file: " + os_error_text(errno)};
}

}  // namespace

Result<std::unique_ptr<DailyLogFile>> DailyLogFile::create(DailyLogFileOptions options) {
  const core::UtcTime now = options.clock->now();
  const int64_t day = utc_day(now);
  trim_folder(options);
  const fs::path path =
      options.folder / (options.prefix + "." + core::format_utc_date(now) + "." + options.suffix);
  auto fd = open_log_file(options.folder, path);
  if (!fd) return fd.take_error();
  return std::unique_ptr<DailyLogFile>(new DailyLogFile(std::move(options), *fd, day));
}

DailyLogFile::DailyLogFile(DailyLogFileOptions options, int fd, int64_t day)
    : options_(std::move(options)), fd_(fd), open_day_(day), day_(day) {}

DailyLogFile::~DailyLogFile() {
  if (fd_ >= 0) ::close(fd_);
}

fs::path DailyLogFile::path_for(core::UtcTime time) const {
  return options_.folder /
         (options_.prefix + "." + core::format_utc_date(time) + "." + options_.suffix);
}

fs::path DailyLogFile::current_path() const {
  int64_t day;
  {
    std::shared_lock lock(file_mutex_);
    day = open_day_;
  }
  return path_for(start_of_day(day));
}

void DailyLogFile::write_line(core::UtcTime time, std::string_view line) {
  const int64_t day = utc_day(time);
  if (day > day_.load(std::memory_order_acquire)) switch_day(time, day);
  std::shared_lock lock(file_mutex_);
  // One write call per line: with O_APPEND the kernel places each line whole
  // at the end, so lines of different threads never interleave.
  ssize_t written;
  do {
    written = ::write(fd_, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
}

void DailyLogFile::switch_day(core::UtcTime time, int64_t day) {
  std::lock_guard serial(switch_mutex_);
  if (day <= day_.load(std::memory_order_acquire)) return;
  trim_folder(options_);
  auto fd = open_log_file(options_.folder, path_for(time));
  if (fd) {
    int previous;
    {
      std::unique_lock lock(file_mutex_);
      previous = std::exchange(fd_, *fd);
      open_day_ = day;
    }
    // Outside the lock: no writer can still hold the old descriptor.
    ::close(previous);
  }
  day_.store(day, std::memory_order_release);
}

}  // namespace morvek::platform
