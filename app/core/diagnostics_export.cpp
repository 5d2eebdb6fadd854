#include "app/core/diagnostics_export.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

#include "app/core/build_info.h"
#include "core/app_version.h"
#include "core/log.h"
#include "core/utf8.h"
#include "excel-parser/zip_writer.h"
#include "platform/user_file.h"

namespace morvek::app {
namespace {

namespace fs = std::filesystem;
namespace log = core::log;
using core::Error;
using core::Result;

constexpr std::string_view kExtensionText = "Choose a .zip filename for the diagnostics file.";
constexpr std::string_view kExistsText =
    "A file already exists at that location. Choose a new filename.";

std::string diagnostics_write_error(std::string_view cause) {
  return "Cannot write diagnostics file: " + std::string(cause);
}
std::string diagnostics_save_error(std::string_view cause) {
  return "Cannot save diagnostics file: " + std::string(cause);
}
// The move's own failure: the destination taken is the one the user can fix.
std::string diagnostics_persist_error(const platform::OsStatus& moved) {
  if (moved.code() == EEXIST) return std::string(kExistsText);
  return diagnostics_save_error(moved.text());
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

struct LogFile {
  struct timespec modified;
  std::string name;
};

bool newer(const LogFile& a, const LogFile& b) {
  if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec > b.modified.tv_sec;
  return a.modified.tv_nsec > b.modified.tv_nsec;
}

// At most 7 days old, counting fractions of a second: a file exactly 604800 s
// old is in, one a nanosecond older is out, one from the future is in.
bool within_window(const struct timespec& modified, core::UtcTime reference) {
  const int64_t ref_seconds = core::to_unix_seconds(reference);
  const int64_t ref_nanos =
      reference.time_since_epoch().count() - ref_seconds * int64_t{1'000'000'000};
  if (modified.tv_sec > std::numeric_limits<int64_t>::max() - kDiagnosticsLogWindowSeconds) {
    return true;  // far in the future
  }
  // In while the modification time plus the window reaches the reference.
  const int64_t until = modified.tv_sec + kDiagnosticsLogWindowSeconds;
  return until > ref_seconds || (until == ref_seconds && modified.tv_nsec >= ref_nanos);
}

// The log files to include, newest first; equal times keep the listing's
// order.
Result<std::vector<LogFile>> list_log_files(const fs::path& folder, core::UtcTime reference) {
  std::vector<LogFile> files;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    const int error = errno;
    if (error == ENOENT) return files;
    return Error{"Cannot read log folder: " + core::os_error_text(error)};
  }
  struct DirCloser {
    DIR* dir;
    ~DirCloser() { ::closedir(dir); }
  } closer{dir};
  const int dir_fd = ::dirfd(dir);
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;  // the end, or an entry that cannot be read
    if (!is_log_file_name(entry->d_name)) continue;
    struct stat info {};
    // Links are not followed: a log file is a regular file in this folder.
    if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode)) continue;
    if (!within_window(info.st_mtim, reference)) continue;
    files.push_back(LogFile{info.st_mtim, entry->d_name});
  }
  std::stable_sort(files.begin(), files.end(), newer);
  return files;
}

// The end of one log file as its entry holds it, or the reason it cannot be
// read.
Result<std::string> read_log_tail(const fs::path& path) {
  int fd = -1;
  do {
    // Never through a link, and never waiting on something that is not a
    // file; the logger may append to today's file meanwhile.
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Error{core::os_error_text(errno)};
  platform::FileHandle file(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return Error{core::os_error_text(errno)};
  if (!S_ISREG(info.st_mode)) return Error{"not a regular file"};
  const uint64_t size = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
  const bool cut = size > kDiagnosticsLogBytes;
  off_t offset = cut ? static_cast<off_t>(size - kDiagnosticsLogBytes) : 0;

  std::string bytes(static_cast<size_t>(std::min(size, kDiagnosticsLogBytes)), '\0');
  size_t filled = 0;
  // Reads to the end, never past the cap, even when the file grows.
  while (filled < kDiagnosticsLogBytes) {
    if (filled == bytes.size())
      bytes.resize(std::min<size_t>(bytes.size() + 65536, kDiagnosticsLogBytes));
    const ssize_t n = ::pread(fd, bytes.data() + filled, bytes.size() - filled, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{core::os_error_text(errno)};
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
    offset += n;
  }
  bytes.resize(filled);
  if (!cut) return bytes;

  // The cut falls inside a line: the partial first line goes.
  const size_t line_end = bytes.find('\n');
  if (line_end != std::string::npos) bytes.erase(0, line_end + 1);
  return "[earlier lines omitted; last " + std::to_string(kDiagnosticsLogBytes) + " bytes]\n" +
         bytes;
}

}  // namespace

bool has_zip_extension(std::string_view destination) {
  const std::string name = fs::path(std::string(destination)).filename().native();
  const size_t dot = name.rfind('.');
  // No dot, or a name that only begins with one: no extension.
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  return core::is_valid_utf8(extension) && equals_ignoring_ascii_case(extension, "zip");
}

std::string diagnostics_system_text(const DiagnosticsExport& request) {
  std::string text;
  text += "MORVEK version: " + std::string(core::kAppVersion) + "\n";
  text += "Build: " + std::string(kBuildKind) + "\n";
  text += "OS: " + std::string(kOsName) + " (" + std::string(kOsFamily) + ")\n";
  text += "Architecture: " + std::string(kArchName) + "\n";
  text += "Exported (UTC): " + core::format_utc_seconds(request.reference_time) + "\n";
  text += "Storage folder: " + request.storage_folder.value_or("unavailable") + "\n";
  text += "Log folder: " + request.info.log_directory.value_or("unavailable") + "\n";
  if (request.info.error) text += "Logging error: " + *request.info.error + "\n";
  return text;
}

Result<std::string> export_diagnostics(const DiagnosticsExport& request,
                                       const DiagnosticsExportHooks& hooks) {
  if (!has_zip_extension(request.destination)) return Error{std::string(kExtensionText)};

  std::vector<LogFile> logs;
  fs::path log_folder;
  if (request.info.log_directory) {
    log_folder = fs::path(*request.info.log_directory);
    auto listed = list_log_files(log_folder, request.reference_time);
    if (!listed) return listed.take_error();
    logs = std::move(*listed);
  }

  const fs::path destination(request.destination);
  fs::path folder = destination.parent_path();
  if (folder.empty()) folder = ".";
  // Without a name until it is complete, so that neither a failure nor a
  // kill leaves a partial archive behind.
  auto archive = platform::UserFile::create(folder, platform::NewFileAccess::owner_only, hooks);
  if (!archive) return Error{"Cannot create diagnostics file: " + archive.error()};

  // Each entry goes to the file as soon as it is compressed, so no more than
  // one log's tail is held at a time, however many logs there are.
  excel::ZipWriter zip(
      [&](std::string_view bytes) -> core::Status { return archive->write_all(bytes); });
  zip.add("system.txt", diagnostics_system_text(request));
  for (const LogFile& file : logs) {
    std::string name = core::decode_utf8_lossy(file.name);
    if (name.empty()) name = "log";
    auto content = read_log_tail(log_folder / file.name);
    if (!content) content = "[could not read " + name + ": " + content.error() + "]\n";
    zip.add("logs/" + name, *content);
  }
  if (auto finished = zip.finish(); !finished) {
    return Error{diagnostics_write_error(finished.error())};
  }
  if (auto synced = archive->sync(); !synced) {
    return Error{diagnostics_save_error(synced.error())};
  }
  if (const platform::OsStatus placed = archive->place(destination); !placed) {
    return Error{diagnostics_persist_error(placed)};
  }
  // An archive the user is told is saved must survive a power loss.
  if (auto synced = archive->sync_folder(); !synced) {
    return Error{diagnostics_save_error(synced.error())};
  }

  log::info(kDiagnosticsExportTarget, "Diagnostics exported",
            {log::field("files", static_cast<uint64_t>(logs.size()))});
  return request.destination;
}

}  // namespace morvek::app
