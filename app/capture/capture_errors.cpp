#include "app/capture/capture_errors.h"

#include <string>

#include "core/log.h"

namespace morvek::app {
namespace {

// Sent after the lock is released: the page's handler may read the list
// again at once. A page that cannot be told reads it on its next refresh, so
// a failed send changes nothing.
void send_view(AppHandle& app, const CaptureErrors& view) {
  (void)app.emit(kSnapshotErrorEvent, capture_errors_to_json(view));
}

}  // namespace

core::Result<CaptureErrors> get_capture_errors(AppStorage& storage) {
  auto log = storage.capture_errors().lock();
  if (!log) return core::Error{std::string(kCaptureErrorsUnavailable)};
  return capture_errors_view(**log);
}

void record_capture_failure(AppStorage& storage, AppHandle& app, std::string_view text) {
  CaptureErrors view;
  {
    auto log = storage.capture_errors().lock();
    if (!log) {
      core::log::error(kCaptureErrorsLogTarget, "Cannot retain capture failure",
                       {core::log::text_field("error", kCaptureErrorsUnavailable)});
      return;
    }
    view = push_capture_error(**log, text);
  }
  send_view(app, view);
}

core::Result<CaptureErrors> dismiss_capture_errors(AppStorage& storage, AppHandle& app,
                                                   std::uint64_t through) {
  core::Result<CaptureErrors> view = [&]() -> core::Result<CaptureErrors> {
    auto log = storage.capture_errors().lock();
    if (!log) return core::Error{std::string(kCaptureErrorsUnavailable)};
    return dismiss_through_revision(**log, through);
  }();
  if (view) send_view(app, *view);
  return view;
}

}  // namespace morvek::app
