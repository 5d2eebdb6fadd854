/*
 * Keeps one directory watcher per folder that holds a tracked workbook, and captures the tracked
 * workbooks again on a timer, for the on-save tracking mode. On each pass, run_on_save_pass reads
 * the settings and the capture space, then hands the wanted paths to reconcile_watched_workbooks.
 * That function calls replace_watchers and then, when a capture is due, capture_listed. The
 * watchers, the two sets of already reported error texts and the time of the last reconciliation
 * live in the OnSaveMonitor and carry over between passes. Results and failures reach the page and
 * the failure record through notify_on_save_result.
 */
#include "app/monitor/on_save_monitor.h"

#include <utility>

#include "app/capture/capture_errors.h"
#include "app/storage/disk_space.h"
#include "app/storage/settings.h"
#include "app/storage/settings_commands.h"
#include "app/storage/workbook_key.h"
#include "core/log.h"
#include "excel-parser/capture_limits.h"

namespace morvek::app {
namespace {

namespace fs = std::filesystem;
namespace log = core::log;

// Adds `text` once, keeping the order in which texts first came.
void add_once(std::vector<std::string>& texts, std::string text) {
  for (const std::string& held : texts) {
    if (held == text) return;
  }
  texts.push_back(std::move(text));
}

// Reports each text not reported in the previous pass, then makes `texts`
// the reported ones: a fault is told once while it lasts, and again once it
// has gone away and come back.
void report_new_failures(const OnSaveNotifier& notifier, const std::vector<std::string>& texts,
                         std::set<std::string>& reported) {
  // Example: if {A} was reported in the last pass and texts is {A, B}, only B is told. A later
  // pass with no texts empties `reported`, so A is told again if it comes back after that.
  for (const std::string& text : texts) {
    if (!reported.contains(text)) notifier(OnSaveResult::failed(text));
  }
  reported = std::set<std::string>(texts.begin(), texts.end());
}

// Adapts the storage and capture source to the watcher's interface. The key is the workbook key's
// string. A successful capture becomes new_snapshot when its outcome holds a value and no_snapshot
// when it is empty, and a capture error is passed on.
WorkbookCapturer capturer_for(StorageHandle storage, TrackedCapture capture) {
  WorkbookCapturer capturer;
  capturer.workbook_key = [](const fs::path& path) -> core::Result<std::string> {
    core::Result<WorkbookKey> key = workbook_key_from_path(path);
    if (!key) return key.take_error();
    return std::move(key->key);
  };
  capturer.capture = [storage = std::move(storage), capture = std::move(capture)](
                         const fs::path& path,
                         std::string_view message) -> core::Result<TrackedCaptureOutcome> {
    CaptureOutcome outcome = capture(*storage, path.string(), message);
    if (!outcome) return outcome.take_error();
    return outcome->has_value() ? TrackedCaptureOutcome::new_snapshot
                                : TrackedCaptureOutcome::no_snapshot;
  };
  return capturer;
}

// A monitor built without a clock uses the steady clock.
const core::MonotonicClock& clock_of(const OnSaveMonitorEnvironment& environment) {
  return environment.clock != nullptr ? *environment.clock : core::SteadyClock::instance();
}

}  // namespace

// A success only tells the page to refresh its snapshots; a failure is logged and then kept
// through record_capture_failure.
void notify_on_save_result(AppStorage& storage, AppHandle& app, const OnSaveResult& result) {
  if (result.ok()) {
    // The page refreshes on its own later if the event is lost.
    (void)app.emit(kSnapshotsUpdatedEvent, "null");
    return;
  }
  log::error(kCaptureLogTarget, kOnSaveFailedLog, {log::text_field("error", *result.failure)});
  record_capture_failure(storage, app, *result.failure);
}

OnSaveMonitor::OnSaveMonitor(StorageHandle storage, AppHandlePtr app,
                             OnSaveMonitorEnvironment environment)
    : storage_(std::move(storage)), app_(std::move(app)), environment_(std::move(environment)) {
  // This must run before capturer_for below, which copies the capture source. If it ran after, an
  // empty source would be copied and the real one never used.
  environment_.sources = with_real_sources(std::move(environment_.sources));
  // The notifier holds its own copies of the storage and app handles rather than pointing back
  // into this object.
  notifier_ = [storage = storage_, app = app_](const OnSaveResult& result) {
    notify_on_save_result(*storage, *app, result);
  };
  capturer_ = capturer_for(storage_, environment_.sources.capture);
}

// A copy of each watched folder with the workbook keys its watcher was started with.
std::map<fs::path, std::set<std::string>> OnSaveMonitor::watched_folders() const {
  std::map<fs::path, std::set<std::string>> folders;
  for (const auto& [folder, watch] : watchers_) folders.emplace(folder, watch.keys);
  return folders;
}

OnSaveMonitor new_on_save_monitor(StorageHandle storage, AppHandlePtr app,
                                  OnSaveMonitorEnvironment environment) {
  return OnSaveMonitor(std::move(storage), std::move(app), std::move(environment));
}

void reconcile_watched_workbooks(OnSaveMonitor& monitor, const std::vector<std::string>& paths) {
  // The folders wanted, each with the keys of its workbooks.
  std::map<fs::path, std::set<std::string>> wanted;
  std::vector<std::string> monitor_errors;
  for (const std::string& path : paths) {
    core::Result<WorkbookKey> key = workbook_key_from_path(path);
    if (!key) {
      add_once(monitor_errors, key.error());
      continue;
    }
    // A canonical path without a parent has no folder to watch, so it is left out without an
    // error.
    if (!key->canonical_path.has_parent_path()) continue;
    wanted[key->canonical_path.parent_path()].insert(std::move(key->key));
  }
  // Monitoring errors are reported before capture_listed runs. That way reported_monitor_errors_
  // already holds this pass's key errors, and capture_listed can leave them out.
  const bool started = monitor.replace_watchers(wanted, monitor_errors);
  report_new_failures(monitor.notifier_, monitor_errors, monitor.reported_monitor_errors_);

  // No paths, as when tracking is off or paused, means every watcher was just dropped. The
  // reconciliation time and its reported errors are reset, so the next non-empty pass captures at
  // once and tells its failures afresh.
  if (paths.empty()) {
    monitor.last_reconciliation_.reset();
    monitor.reported_reconcile_errors_.clear();
    return;
  }
  const core::MonotonicClock& clock = clock_of(monitor.environment_);
  // Captures are skipped while no watcher was newly started and the last reconciliation is younger
  // than the interval. The elapsed time is cut to whole seconds first, so 59.9 s against a 60 s
  // interval still counts as too soon.
  if (!started && monitor.last_reconciliation_ &&
      std::chrono::duration_cast<std::chrono::seconds>(clock.now() -
                                                       *monitor.last_reconciliation_) <
          monitor.environment_.reconciliation_interval) {
    return;
  }
  report_new_failures(monitor.notifier_, monitor.capture_listed(paths),
                      monitor.reported_reconcile_errors_);
  // The time is taken after the captures, so the interval counts from when they ended.
  monitor.last_reconciliation_ = clock.now();
}

// Returns whether any watcher was started. A folder whose watcher fails to start gets an entry in
// `errors` and stays unwatched, so the next pass tries it again.
bool OnSaveMonitor::replace_watchers(const std::map<fs::path, std::set<std::string>>& wanted,
                                     std::vector<std::string>& errors) {
  // Drop every watcher whose folder or workbooks changed, or that ended on
  // its own; dropping one waits for its thread.
  for (auto it = watchers_.begin(); it != watchers_.end();) {
    const auto found = wanted.find(it->first);
    // A watcher stays only if its folder is still wanted with exactly the same key set and its
    // thread is still running.
    const bool keep = found != wanted.end() && found->second == it->second.keys &&
                      directory_watcher_is_alive(it->second.watcher);
    it = keep ? std::next(it) : watchers_.erase(it);
  }

  bool started = false;
  for (const auto& [folder, keys] : wanted) {
    if (watchers_.contains(folder)) continue;
    core::Result<DirectoryWatcher> watcher =
        new_directory_watcher(folder, environment_.watcher_timing, environment_.watcher_hooks);
    core::Status running = watcher ? start_directory_watcher(*watcher, capturer_, keys, notifier_)
                                   : core::Status(watcher.take_error());
    if (!running) {
      add_once(errors,
               std::string(kCannotMonitorPrefix) + folder.string() + ": " + running.error());
      continue;
    }
    watchers_.emplace(folder, Watch{std::move(*watcher), keys});
    started = true;
  }
  return started;
}

// Captures each listed workbook once and returns the failure texts of this pass, each text once.
std::vector<std::string> OnSaveMonitor::capture_listed(const std::vector<std::string>& paths) {
  std::set<std::string> seen;
  std::vector<std::string> failures;
  for (const std::string& path : paths) {
    std::string failure;
    core::Result<WorkbookKey> key = workbook_key_from_path(path);
    if (!key) {
      failure = key.error();
    } else {
      // One capture per workbook, however many times it is listed.
      if (!seen.insert(key->key).second) continue;
      CaptureOutcome outcome = environment_.sources.capture(*storage_, key->canonical_path.string(),
                                                            kReconciliationSnapshotMessage);
      if (outcome) {
        // Only a capture that made a snapshot tells the page; a workbook that gives no snapshot
        // raises no notice.
        if (outcome->has_value()) notifier_(OnSaveResult::success());
        continue;
      }
      failure = outcome.error();
    }
    // Already told as a monitoring error in this pass.
    if (reported_monitor_errors_.contains(failure)) continue;
    // Too-large errors carry just the path, while other failures get the reconcile prefix. The
    // same text from two listings is kept once.
    add_once(failures, excel::is_too_large_error(failure)
                           ? path + ": " + failure
                           : std::string(kCannotReconcilePrefix) + path + ": " + failure);
  }
  return failures;
}

// If the settings cannot be read, the failure is recorded and the pass ends with the watchers left
// as they were.
void run_on_save_pass(OnSaveMonitor& monitor) {
  AppStorage& storage = *monitor.storage_;
  core::Result<Settings> settings = get_settings(storage);
  if (!settings) {
    record_capture_failure(storage, *monitor.app_,
                           std::string(kMonitoringSettingsFailedPrefix) + settings.error());
    return;
  }
  CaptureSpaceCheck space = check_capture_space(storage);
  // While capture is paused for lack of space, every watcher is dropped by reconciling with no
  // paths. The announcement is recorded only when the space check gives one.
  if (space.paused) {
    if (space.announcement) record_capture_failure(storage, *monitor.app_, *space.announcement);
    reconcile_watched_workbooks(monitor, {});
    return;
  }
  if (settings->tracking_mode != TrackingMode::OnSave) {
    reconcile_watched_workbooks(monitor, {});
    return;
  }
  // Monitored workbooks come first, then the open ones. A workbook in both is watched and captured
  // once, since folders hold key sets and capture_listed skips repeated keys.
  std::vector<std::string> paths = settings->monitored_workbooks;
  if (settings->track_all_open_files) {
    for (std::string& path : monitor.environment_.sources.open_workbooks()) {
      paths.push_back(std::move(path));
    }
  }
  reconcile_watched_workbooks(monitor, paths);
}

// Each call of the returned factory builds a fresh monitor over its own copy of the environment.
// The pass shares that monitor, so watchers and reported errors last from one pass to the next.
WorkerPassFactory on_save_monitor_pass(OnSaveMonitorEnvironment environment) {
  return [environment = std::move(environment)](StorageHandle storage,
                                                AppHandlePtr app) -> WorkerPass {
    auto monitor = std::make_shared<OnSaveMonitor>(std::move(storage), std::move(app), environment);
    return [monitor] { run_on_save_pass(*monitor); };
  };
}

}  // namespace morvek::app
