#pragma once

// The capture bookkeeping kept in memory for the life of the process, so
// byte-identical workbooks are not parsed again and a workbook that is too
// large is reported once rather than on every automatic attempt.
//
// CaptureCache remembers, per (file hash, extension), the payload object an
// earlier capture stored and the too-large failure an earlier parse met.
// CaptureState remembers which workbooks have already reported their
// too-large failure through the automatic paths. Neither is ever written to
// disk; both start empty when storage opens.
//
// The cache operations take no lock themselves: callers hold the Capture
// cache lock of AppStorage around each one.

#include <cstddef>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace morvek::app {

// Each queue keeps at most this many entries; looks-ups are linear scans.
inline constexpr std::size_t kCaptureCacheCapacity = 32;

struct CaptureCacheEntry {
  std::string file_hash;  // BLAKE3 of the workbook bytes as read, 64 lower-case hex digits
  std::string extension;  // "xlsx" or "xlsm": the same bytes under another one parse differently
  // Succeeded queue: the payload hash. Failed queue: the failure's text.
  std::string value;

  friend bool operator==(const CaptureCacheEntry&, const CaptureCacheEntry&) = default;
};

struct CaptureCache {
  // Oldest first, at most one entry per (file_hash, extension) in each
  // queue. A key may stand in both queues.
  std::deque<CaptureCacheEntry> succeeded;
  // Only too-large failures: they depend on the bytes alone and never heal,
  // while other failures may be passing ones.
  std::deque<CaptureCacheEntry> failed;
};

// Workbook keys (or the path as given, when no key could be formed) whose
// too-large failure has been reported; one leaves the set with its next
// capture that succeeds or finds the workbook unchanged.
struct CaptureState {
  std::set<std::string, std::less<>> reported_too_large;
};

// The remembered failure text (a copy), or none. The queue is not changed.
std::optional<std::string> lookup_capture_failure(const CaptureCache& cache,
                                                  std::string_view file_hash,
                                                  std::string_view extension);

// The remembered payload hash (a copy), or none. A hit makes the entry the
// newest, so the entries in use are the last to fall off.
std::optional<std::string> lookup_capture_success(CaptureCache& cache, std::string_view file_hash,
                                                  std::string_view extension);

// Replaces any entry of the same key with a new one at the newest end, then
// drops the oldest entries beyond kCaptureCacheCapacity.
void remember_capture_success(CaptureCache& cache, std::string file_hash, std::string extension,
                              std::string payload_hash);
void remember_capture_failure(CaptureCache& cache, std::string file_hash, std::string extension,
                              std::string error_text);

}  // namespace morvek::app
