#pragma once

// The list of failures met by the background capture paths (the automatic
// pass, the on-save monitor and its watchers, the low-space pause): short,
// without repeats, and revisioned, so the user interface can dismiss exactly
// the errors it has shown. An error added after the interface read revision
// R carries a revision above R, so dismissing through R never hides it.
//
// The log lives in AppStorage behind the capture-error lock and in memory
// only; callers hold that lock around each operation here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/storage/app_handle.h"  // kSnapshotErrorEvent, the event that carries the view
#include "core/json_writer.h"
#include "core/result.h"

namespace morvek::app {

inline constexpr std::size_t kMaxCaptureErrors = 20;
inline constexpr std::string_view kUnknownRevisionText =
    "Cannot dismiss capture errors from an unknown revision";

struct CaptureErrorEntry {
  std::uint64_t revision = 0;  // the counter's value right after the entry was added
  std::string text;

  friend bool operator==(const CaptureErrorEntry&, const CaptureErrorEntry&) = default;
};

struct CaptureErrorLog {
  // The revision of the newest entry pushed out by a full list, while that
  // is not dismissed yet.
  std::optional<std::uint64_t> omitted;
  // Oldest first, at most kMaxCaptureErrors, no two with equal texts.
  std::vector<CaptureErrorEntry> entries;
  // Raised by every added entry and every dismissal.
  std::uint64_t revision = 0;
};

// What the user interface sees.
struct CaptureErrors {
  std::uint64_t revision = 0;
  std::vector<std::string> errors;  // oldest first
  bool omitted = false;

  friend bool operator==(const CaptureErrors&, const CaptureErrors&) = default;
};

CaptureErrors capture_errors_view(const CaptureErrorLog& log);

// Adds a failure text unless it is blank (only Unicode white space) or
// already listed byte for byte; a full list drops its oldest entry. Text
// that is not UTF-8 (a path's bytes, say) is kept with U+FFFD in place of
// the bad bytes, so the view can always be sent. Returns the view, changed
// or not.
CaptureErrors push_capture_error(CaptureErrorLog& log, std::string_view text);

// Removes every entry up to and including revision `through` and raises the
// revision, also when nothing was removed. A revision the log has not reached
// fails with kUnknownRevisionText and changes nothing.
core::Result<CaptureErrors> dismiss_through_revision(CaptureErrorLog& log, std::uint64_t through);

// {"revision":3,"errors":["..."],"omitted":false}
void write_capture_errors(core::json::Writer& writer, const CaptureErrors& view);
// The same as a compact text: the payload of the snapshot-error event.
std::string capture_errors_to_json(const CaptureErrors& view);

}  // namespace morvek::app
