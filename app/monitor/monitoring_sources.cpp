/*
 * Fills each empty member of a MonitoringSources with the real source and leaves members a caller
 * already set untouched.
 */
#include "app/monitor/monitoring_sources.h"

#include <utility>

#include "app/monitor/open_workbooks.h"

namespace morvek::app {

MonitoringSources with_real_sources(MonitoringSources sources) {
  if (!sources.open_workbooks) {
    sources.open_workbooks = [] { return discover_open_workbooks(); };
  }
  if (!sources.capture) sources.capture = capture_tracked_workbook;
  return sources;
}

}  // namespace morvek::app
