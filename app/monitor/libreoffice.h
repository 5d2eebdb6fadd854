#pragma once

// The documents LibreOffice has open, inferred from two things it keeps on
// disk: the recent-documents list in its user profile
// (registrymodifications.xcu) and the lock file ".~lock." + name + "#" it
// keeps beside every document it has open. A recent .xlsx or .xlsm document
// whose lock file exists is reported as open.
//
// The profile is outside input: it is read only when it changed, only if it
// is a regular file under a size limit, and picked apart by plain substring
// search (no XML parser, so no entity or external reference is ever
// expanded). A lock-file check that takes a second or more puts every
// document of the same folder on hold for five minutes, so a hung network
// mount costs at most one slow check per folder per five minutes.
//
// Paths: the profile's entries are file URLs. On this platform
// file:///home/u/a.xlsx is the path /home/u/a.xlsx: the leading "/" is kept,
// the rest is percent-decoded, "localhost" as the host is the same as none,
// and a URL naming any other host is skipped (a document on another machine
// has no local path). "/" is the only separator; a backslash is an ordinary
// character of a file name.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/monotonic_clock.h"
#include "platform/file_probe.h"

namespace morvek::app {

// A lock-file check that takes this long or longer is slow.
inline constexpr std::chrono::seconds kSlowLockFileCheck{1};
// How long the documents of a folder with a slow check are left alone.
inline constexpr std::chrono::seconds kSlowFolderHold{300};
// LibreOffice's profile is typically well under a megabyte; a larger file is
// not read at all.
inline constexpr std::uint64_t kMaxLibreOfficeProfileBytes = std::uint64_t{64} << 20;
// Entries kept from one profile, in file order. LibreOffice lists a few dozen
// recent documents; an inflated file must not make every scan check
// thousands of lock files.
inline constexpr std::size_t kMaxRecentDocuments = 1000;

// One workbook from the recent-documents list.
struct RecentDocument {
  // The document's path as found in the list.
  std::string path;
  // The document's folder joined with libreoffice_lock_file_name(file name).
  std::filesystem::path lock_file;
  // While the clock is before this instant, the document is neither checked
  // nor reported.
  std::optional<core::MonotonicTime> skip_until;

  friend bool operator==(const RecentDocument&, const RecentDocument&) = default;
};

// One LibreOffice user profile and what was last read from it.
struct LibreOfficeProfile {
  std::filesystem::path file;
  // From the last parse, in file order.
  std::vector<RecentDocument> documents;
  // The file's state when it was last read completely; none forces a re-read.
  std::optional<platform::FileStamp> stamp;
  std::chrono::nanoseconds slow_threshold = kSlowLockFileCheck;
};

// ".~lock." + file_name + "#".
std::string libreoffice_lock_file_name(std::string_view file_name);

// The profile files under the user's configuration folder: one, the default
// profile's libreoffice/4/user/registrymodifications.xcu.
std::vector<std::filesystem::path> libreoffice_profile_files(
    const std::filesystem::path& config_folder);

// The .xlsx and .xlsm documents of the recent-documents list, in file order,
// at most kMaxRecentDocuments; entries that are malformed, name another host
// or another kind of document are skipped. Never fails.
std::vector<RecentDocument> parse_registry_modifications(std::string_view text);

// The open documents of one profile, in list order. Re-reads the profile
// when it changed (or was not read completely last time), checks each
// document's lock file through `probe`, and puts folders whose check was slow
// (by `clock`, or timed out by the probe) on hold. Never fails: a missing
// profile gives nothing, an unreadable one keeps the documents read before.
std::vector<std::string> read_libreoffice_recent_documents(LibreOfficeProfile& profile,
                                                           const core::MonotonicClock& clock,
                                                           platform::FileProbe& probe);

// The scan state that lives for the whole process: the profiles, built on
// the first scan, and the result of the last completed scan. One thread scans
// at a time; a thread that finds a scan running gets the last result at once
// instead of waiting for it.
class LibreOfficeDocuments {
 public:
  using ConfigFolderLookup = std::function<std::optional<std::filesystem::path>()>;

  // `config_folder` is asked once, on the first scan; without a folder there
  // are no profiles for the life of this object. `clock` and `probe` are kept
  // by reference and must outlive it.
  LibreOfficeDocuments(ConfigFolderLookup config_folder, const core::MonotonicClock& clock,
                       platform::FileProbe& probe);

  LibreOfficeDocuments(const LibreOfficeDocuments&) = delete;
  LibreOfficeDocuments& operator=(const LibreOfficeDocuments&) = delete;

  // The paths of the documents open in LibreOffice, profile by profile.
  // Never fails.
  std::vector<std::string> list_open_documents();

 private:
  ConfigFolderLookup config_folder_;
  const core::MonotonicClock& clock_;
  platform::FileProbe& probe_;

  // Only tried, never waited for. A scan that ended by an exception leaves
  // the profiles as they were at that point; the next scan uses them as they
  // are, since each profile is re-read whenever its file changes anyway.
  std::mutex scan_mutex_;
  std::optional<std::vector<LibreOfficeProfile>> profiles_;  // under scan_mutex_

  // Held only to copy the list in or out.
  std::mutex published_mutex_;
  std::vector<std::string> published_;  // under published_mutex_
};

// The process-wide LibreOfficeDocuments over the user's configuration folder,
// the steady clock and the system file probe (1 s deadline per lock-file
// check), created on first use and kept until the process ends.
std::vector<std::string> list_libreoffice_open_documents();

}  // namespace morvek::app
