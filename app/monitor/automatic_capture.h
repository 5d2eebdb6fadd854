#pragma once

// Automatic capture: once a minute, while the tracking mode is automatic,
// every monitored workbook (and every workbook open in a spreadsheet program
// when the user asked for those) is captured if its file changed since its
// last snapshot. All failures of one pass become one capture error, a line
// each, so a pass in which three workbooks fail shows the user one notice.
//
// The pass runs on its own worker thread (see background_workers.h, which
// owns the one-minute wait); it keeps nothing from one pass to the next.

#include <string>
#include <string_view>
#include <vector>

#include "app/monitor/monitoring_sources.h"
#include "app/storage/app_handle.h"
#include "app/storage/app_storage.h"
#include "app/storage/worker_loop.h"

namespace morvek::app {

inline constexpr std::string_view kAutomaticSnapshotFailedLog = "Automatic snapshot failed";
inline constexpr std::string_view kAutomaticSettingsFailedPrefix =
    "Cannot load automatic capture settings: ";

// Logs ERROR "Automatic snapshot failed" (field error = text), then appends
// the text to `failures`.
void record_automatic_failure(std::vector<std::string>& failures, std::string text);

// Checks the free space first: while capture is paused nothing is captured
// (the pass that begins the pause adds the pause text to `failures`). Then
// captures each path in order with the message "Auto-snapshot"; a failure
// adds path + ": " + its text and the pass goes on. True when at least one
// capture made a snapshot.
bool capture_workbooks(AppStorage& storage, const std::vector<std::string>& paths,
                       std::vector<std::string>& failures, const TrackedCapture& capture);

// The workbooks of one pass: the monitored ones as stored, then, when
// `discovered` is given, each open one whose exact text is not listed yet.
std::vector<std::string> automatic_capture_list(const std::vector<std::string>& monitored,
                                                const std::vector<std::string>& discovered);

// One pass: settings under the Settings lock (a failure becomes the capture
// error "Cannot load automatic capture settings: " + its text), nothing when
// the mode is not automatic, else the captures, one capture error for all
// failures (joined by line feeds) and one "snapshots-updated" event when a
// snapshot was made.
void run_automatic_capture_pass(AppStorage& storage, AppHandle& app,
                                const MonitoringSources& sources);

// The automatic capture worker's pass for the background workers.
WorkerPassFactory automatic_capture_pass(MonitoringSources sources = {});

}  // namespace morvek::app
