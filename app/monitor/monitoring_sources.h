#pragma once

// What the two monitoring loops (automatic capture and the on-save monitor)
// take from their surroundings: the list of workbooks open right now and the
// capture itself. Tests replace them; empty members mean the real ones.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/capture/capture.h"
#include "app/storage/app_storage.h"

namespace morvek::app {

// Captures the workbook at `path` with the snapshot message `message`, as
// capture_tracked_workbook does.
using TrackedCapture = std::function<CaptureOutcome(AppStorage& storage, std::string_view path,
                                                    std::string_view message)>;

struct MonitoringSources {
  // Default: discover_open_workbooks() of the system.
  std::function<std::vector<std::string>()> open_workbooks;
  // Default: capture_tracked_workbook.
  TrackedCapture capture;
};

// `sources` with every empty member replaced by the real one.
MonitoringSources with_real_sources(MonitoringSources sources);

}  // namespace morvek::app
