#pragma once

// The on-save monitor: while the tracking mode is on_save, one directory
// watcher per folder of the watched workbooks captures a workbook moments
// after it is saved. Every few seconds a pass brings the watchers in line
// with the settings (a folder no longer wanted, a changed set of workbooks
// in a folder, or a watcher that ended on its own is replaced), and a
// reconciliation pass captures every listed workbook again, at most every
// 30 seconds and whenever a watcher was (re)started, so a save missed while
// no watcher ran is still caught.
//
// The pass also owns the low-space gate of monitoring: below 1 GiB free every
// watcher stops and the pause is reported once.
//
// The monitor lives on its worker thread (background_workers.h owns the
// five-second wait); nobody else touches it. Its notifier is shared with
// every watcher's thread.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/monitor/directory_watcher.h"
#include "app/monitor/monitoring_sources.h"
#include "app/monitor/on_save_result.h"
#include "app/storage/app_handle.h"
#include "app/storage/app_storage.h"
#include "app/storage/worker_loop.h"
#include "core/monotonic_clock.h"

namespace morvek::app {

inline constexpr std::string_view kReconciliationSnapshotMessage =
    "Auto-snapshot (on-save reconciliation)";
inline constexpr std::string_view kOnSaveFailedLog = "On-save monitoring failed";
inline constexpr std::string_view kMonitoringSettingsFailedPrefix =
    "Cannot load monitoring settings: ";
inline constexpr std::string_view kCannotMonitorPrefix = "Cannot monitor ";
inline constexpr std::string_view kCannotReconcilePrefix = "Cannot reconcile saved workbook ";

// What the monitor takes from its surroundings; tests replace parts of it.
struct OnSaveMonitorEnvironment {
  MonitoringSources sources;
  // Measures the time between reconciliation passes. Null: the system's
  // monotonic clock; a given clock must outlive the monitor.
  const core::MonotonicClock* clock = nullptr;
  std::chrono::seconds reconciliation_interval{30};
  DirectoryWatcherTiming watcher_timing;
  DirectoryWatcherHooks watcher_hooks;
};

// A success emits "snapshots-updated" (a failure to emit is ignored); a
// failure text is logged as ERROR "On-save monitoring failed" and recorded
// as a capture error. Safe from any thread.
void notify_on_save_result(AppStorage& storage, AppHandle& app, const OnSaveResult& result);

class OnSaveMonitor {
 public:
  OnSaveMonitor(StorageHandle storage, AppHandlePtr app, OnSaveMonitorEnvironment environment);

  // The folders watched now, each with the workbook keys its watcher was
  // started with.
  std::map<std::filesystem::path, std::set<std::string>> watched_folders() const;

 private:
  struct Watch {
    DirectoryWatcher watcher;
    std::set<std::string> keys;
  };

  friend void reconcile_watched_workbooks(OnSaveMonitor&, const std::vector<std::string>&);
  friend void run_on_save_pass(OnSaveMonitor&);

  // Keeps each watcher whose folder is wanted with the same workbooks and
  // that still runs, and starts one for every other wanted folder; a folder
  // that cannot be watched adds "Cannot monitor <folder>: <text>" to
  // `errors`. True when a watcher was started.
  bool replace_watchers(const std::map<std::filesystem::path, std::set<std::string>>& wanted,
                        std::vector<std::string>& errors);
  // The reconciliation captures of the listed workbooks, in order, each
  // once; answers the failures to report.
  std::vector<std::string> capture_listed(const std::vector<std::string>& paths);

  StorageHandle storage_;
  AppHandlePtr app_;
  OnSaveMonitorEnvironment environment_;
  OnSaveNotifier notifier_;
  WorkbookCapturer capturer_;
  // Canonical folder paths, so one folder is always spelled alike.
  std::map<std::filesystem::path, Watch> watchers_;
  std::set<std::string> reported_monitor_errors_;
  std::set<std::string> reported_reconcile_errors_;
  std::optional<core::MonotonicTime> last_reconciliation_;
};

// A monitor with no watchers and nothing reported yet. Empty members of the
// environment take the real ones.
OnSaveMonitor new_on_save_monitor(StorageHandle storage, AppHandlePtr app,
                                  OnSaveMonitorEnvironment environment = {});

// Brings the watchers in line with `paths` (workbook paths, in order; the
// same workbook may be listed under several texts) and runs the
// reconciliation captures when they are due. An empty list stops every
// watcher and forgets what was reported. Monitoring errors (a path that
// cannot be resolved, "Cannot monitor <folder>: <text>") and capture
// failures ("Cannot reconcile saved workbook <path>: <text>", or
// "<path>: <text>" for a workbook too large) go to the notifier once while
// they persist from pass to pass.
void reconcile_watched_workbooks(OnSaveMonitor& monitor, const std::vector<std::string>& paths);

// One pass: settings (a failure becomes "Cannot load monitoring settings: "
// + its text, and the watchers stay as they are), the low-space gate, then
// the watchers for the monitored workbooks (and the open ones, when asked)
// in on_save mode, or none in any other mode.
void run_on_save_pass(OnSaveMonitor& monitor);

// The on-save monitor worker's pass for the background workers: the monitor
// is built once, on the worker's thread, and kept by the pass.
WorkerPassFactory on_save_monitor_pass(OnSaveMonitorEnvironment environment = {});

}  // namespace morvek::app
