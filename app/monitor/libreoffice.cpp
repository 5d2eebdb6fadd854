#include "app/monitor/libreoffice.h"

#include <unordered_map>
#include <utility>

#include "app/monitor/workbook_file_name.h"
#include "core/ascii.h"
#include "core/log.h"
#include "core/utf8.h"
#include "platform/config_folder.h"
#include "platform/files.h"

namespace morvek::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "gridkeep_lib::libreoffice";

constexpr std::string_view kEntrySeparator = "<item ";
constexpr std::string_view kOrderListMarker = "['PickList']/OrderList";
constexpr std::string_view kHistoryItemMarker = "HistoryItemRef";
constexpr std::string_view kValueOpen = "<value>";
constexpr std::string_view kValueClose = "</value>";
constexpr std::string_view kCompleteFileEnd = "</oor:items>";
constexpr std::string_view kFileUrlPrefix = "file://";
constexpr std::string_view kLocalHost = "localhost";

// The five predefined XML entities, in the order they are replaced. &amp;
// comes last so that "&amp;lt;" gives "&lt;" and not "<".
constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
    {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"},
};

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  std::size_t found = text.find(from);
  if (found == std::string::npos) return;
  out.reserve(text.size());
  while (found != std::string::npos) {
    out.append(text, start, found - start);
    out.append(to);
    start = found + from.size();
    found = text.find(from, start);
  }
  out.append(text, start, std::string::npos);
  text = std::move(out);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%" and two hexadecimal digits become that byte; any other "%" fails the
// whole text; every other byte is kept.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (text.size() - i < 3) return std::nullopt;
    const int high = hex_digit(text[i + 1]);
    const int low = hex_digit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

// The local path a recent-documents URL names, or nullopt when it names none.
std::optional<std::string> local_path_of_url(std::string_view url) {
  if (!url.starts_with(kFileUrlPrefix)) return std::nullopt;
  std::optional<std::string> decoded = percent_decode(url.substr(kFileUrlPrefix.size()));
  if (!decoded || !core::is_valid_utf8(*decoded)) return std::nullopt;
  // A NUL would cut the path short at every system call that takes it.
  if (decoded->find('\0') != std::string::npos) return std::nullopt;
  if (core::starts_with_ignoring_ascii_case(*decoded, "localhost/")) {
    decoded->erase(0, kLocalHost.size());
  }
  // What remains is the path when it starts with "/"; otherwise the URL
  // begins with another machine's name, whose files have no local path.
  if (!decoded->starts_with('/')) return std::nullopt;
  return decoded;
}

std::optional<RecentDocument> document_of_entry(std::string_view entry) {
  if (entry.find(kOrderListMarker) == std::string_view::npos ||
      entry.find(kHistoryItemMarker) == std::string_view::npos) {
    return std::nullopt;
  }
  const std::size_t open = entry.find(kValueOpen);
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t start = open + kValueOpen.size();
  const std::size_t close = entry.find(kValueClose, start);
  if (close == std::string_view::npos) return std::nullopt;

  std::string url(core::trim_white_space(entry.substr(start, close - start)));
  for (const auto& [from, to] : kEntities) replace_all(url, from, to);

  std::optional<std::string> path = local_path_of_url(url);
  if (!path) return std::nullopt;
  const std::string_view file_name = last_path_component(*path);
  if (file_name.empty() || !has_workbook_extension(file_name)) return std::nullopt;
  const fs::path parent = fs::path(*path).parent_path();
  if (parent.empty()) return std::nullopt;
  fs::path lock_file = parent / libreoffice_lock_file_name(file_name);
  return RecentDocument{std::move(*path), std::move(lock_file), std::nullopt};
}

// Where a lock file lives, as far as being slow goes. Paths here have no
// drive or share prefix, so the unit is the document's folder.
fs::path location_of(const fs::path& lock_file) {
  fs::path parent = lock_file.parent_path();
  return parent.empty() ? lock_file : parent;
}

// The profile's text, or nullopt when it cannot be read whole as UTF-8
// (missing, not a regular file, too large, or not UTF-8).
std::optional<std::string> read_profile_text(const fs::path& file) {
  core::Result<std::string> text = platform::read_whole_file(file, kMaxLibreOfficeProfileBytes);
  if (!text || !core::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

void reread_profile(LibreOfficeProfile& profile, const platform::FileStamp& before) {
  profile.stamp.reset();
  std::optional<std::string> text = read_profile_text(profile.file);
  if (!text) return;

  std::vector<RecentDocument> documents = parse_registry_modifications(*text);
  // A hold on a slow folder outlives a rewrite of the list.
  std::unordered_map<std::string, std::optional<core::MonotonicTime>> holds;
  for (const RecentDocument& previous : profile.documents) {
    holds.emplace(previous.path, previous.skip_until);
  }
  for (RecentDocument& document : documents) {
    if (auto found = holds.find(document.path); found != holds.end()) {
      document.skip_until = found->second;
    }
  }
  profile.documents = std::move(documents);

  // LibreOffice rewrites the file in place, so a read can catch it half
  // written. Only a text with its closing tag, from a file that did not
  // change while it was read, is taken as the settled state; anything else
  // is used now and read again next time.
  if (core::trim_white_space_end(*text).ends_with(kCompleteFileEnd)) {
    if (platform::read_file_stamp(profile.file) == before) profile.stamp = before;
  }
}

}  // namespace

std::string libreoffice_lock_file_name(std::string_view file_name) {
  std::string name = ".~lock.";
  name.append(file_name);
  name.push_back('#');
  return name;
}

std::vector<fs::path> libreoffice_profile_files(const fs::path& config_folder) {
  return {config_folder / "libreoffice" / "4" / "user" / "registrymodifications.xcu"};
}

std::vector<RecentDocument> parse_registry_modifications(std::string_view text) {
  std::vector<RecentDocument> documents;
  std::size_t start = 0;
  while (documents.size() < kMaxRecentDocuments) {
    const std::size_t next = text.find(kEntrySeparator, start);
    const std::string_view entry =
        text.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
    if (std::optional<RecentDocument> document = document_of_entry(entry)) {
      documents.push_back(std::move(*document));
    }
    if (next == std::string_view::npos) break;
    start = next + kEntrySeparator.size();
  }
  return documents;
}

std::vector<std::string> read_libreoffice_recent_documents(LibreOfficeProfile& profile,
                                                           const core::MonotonicClock& clock,
                                                           platform::FileProbe& probe) {
  const std::optional<platform::FileStamp> before = platform::read_file_stamp(profile.file);
  if (!before) {
    profile.stamp.reset();
    profile.documents.clear();
    return {};
  }
  if (profile.stamp != before) reread_profile(profile, *before);

  std::vector<std::string> open;
  for (RecentDocument& document : profile.documents) {
    const core::MonotonicTime started = clock.now();
    if (document.skip_until && started < *document.skip_until) continue;
    const platform::ProbeAnswer answer = probe.probe(document.lock_file);
    document.skip_until.reset();
    if (answer == platform::ProbeAnswer::file) open.push_back(document.path);

    if (answer == platform::ProbeAnswer::timed_out ||
        clock.now() - started >= profile.slow_threshold) {
      const core::MonotonicTime until = clock.now() + kSlowFolderHold;
      const fs::path location = location_of(document.lock_file);
      for (RecentDocument& other : profile.documents) {
        if (location_of(other.lock_file) == location) other.skip_until = until;
      }
      core::log::debug(kLogTarget, "Slow lock-file check; leaving its folder alone for a while",
                       {core::log::field("folder", location.native())});
    }
  }
  return open;
}

LibreOfficeDocuments::LibreOfficeDocuments(ConfigFolderLookup config_folder,
                                           const core::MonotonicClock& clock,
                                           platform::FileProbe& probe)
    : config_folder_(std::move(config_folder)), clock_(clock), probe_(probe) {}

std::vector<std::string> LibreOfficeDocuments::list_open_documents() {
  std::unique_lock scan(scan_mutex_, std::try_to_lock);
  if (!scan.owns_lock()) {
    std::lock_guard published(published_mutex_);
    return published_;
  }
  if (!profiles_) {
    profiles_.emplace();
    if (std::optional<fs::path> folder = config_folder_()) {
      for (fs::path& file : libreoffice_profile_files(*folder)) {
        profiles_->push_back(
            LibreOfficeProfile{std::move(file), {}, std::nullopt, kSlowLockFileCheck});
      }
    }
  }
  std::vector<std::string> open;
  for (LibreOfficeProfile& profile : *profiles_) {
    std::vector<std::string> found = read_libreoffice_recent_documents(profile, clock_, probe_);
    open.insert(open.end(), std::make_move_iterator(found.begin()),
                std::make_move_iterator(found.end()));
  }
  {
    std::lock_guard published(published_mutex_);
    published_ = open;
  }
  return open;
}

std::vector<std::string> list_libreoffice_open_documents() {
  // Never destroyed: monitoring threads may still call in while the process
  // ends, and it ends without running static destructors.
  static LibreOfficeDocuments* const documents =
      new LibreOfficeDocuments([] { return platform::user_config_folder(); },
                               core::SteadyClock::instance(), platform::system_file_probe());
  return documents->list_open_documents();
}

}  // namespace morvek::app
