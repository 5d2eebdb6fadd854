#pragma once

// The capture error log as the outside sees it: background captures record
// their failures, the page reads and dismisses them, and every change reaches
// the page as "snapshot-error" carrying the new view, so it never has to ask.

#include <cstdint>
#include <string_view>

#include "app/storage/app_handle.h"
#include "app/storage/app_storage.h"
#include "app/storage/capture_error_log.h"
#include "core/result.h"

namespace morvek::app {

inline constexpr std::string_view kCaptureErrorsLogTarget = "gridkeep_lib::capture_errors";

// The current view, or kCaptureErrorsUnavailable.
core::Result<CaptureErrors> get_capture_errors(AppStorage& storage);

// Adds the text (blank and repeated texts change nothing) and sends the view,
// changed or not. A poisoned log loses the text, logging why; a failed send
// is ignored.
void record_capture_failure(AppStorage& storage, AppHandle& app, std::string_view text);

// Removes the entries through `through` and sends and returns the new view; a
// refused dismissal sends nothing.
core::Result<CaptureErrors> dismiss_capture_errors(AppStorage& storage, AppHandle& app,
                                                   std::uint64_t through);

}  // namespace morvek::app
