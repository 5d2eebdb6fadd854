/*
 * Runs one automatic capture pass: it reads the settings, builds the list of workbooks, captures
 * each through the given TrackedCapture, gathers every failure into one capture error and emits
 * one update event. automatic_capture_pass binds the sources once (after with_real_sources) and,
 * for each storage and app handle it is given, returns a closure that runs the pass. Settings are
 * read again at the start of every pass, so a change of mode or list takes effect on the next
 * pass.
 */
#include "app/monitor/automatic_capture.h"

#include <algorithm>
#include <utility>

#include "app/capture/capture_errors.h"
#include "app/storage/disk_space.h"
#include "app/storage/settings.h"
#include "app/storage/settings_commands.h"
#include "core/log.h"

namespace morvek::app {

namespace log = core::log;

void record_automatic_failure(std::vector<std::string>& failures, std::string text) {
  log::error(kCaptureLogTarget, kAutomaticSnapshotFailedLog, {log::text_field("error", text)});
  failures.push_back(std::move(text));
}

bool capture_workbooks(AppStorage& storage, const std::vector<std::string>& paths,
                       std::vector<std::string>& failures, const TrackedCapture& capture) {
  CaptureSpaceCheck space = check_capture_space(storage);
  // The announcement is recorded whether or not capture is paused, so a space warning joins the
  // pass's capture error even when the captures still run.
  if (space.announcement) record_automatic_failure(failures, std::move(*space.announcement));
  if (space.paused) return false;

  bool captured = false;
  for (const std::string& path : paths) {
    CaptureOutcome outcome = capture(storage, path, kDefaultCaptureMessage);
    if (!outcome) {
      record_automatic_failure(failures, path + ": " + outcome.error());
    } else if (outcome->has_value()) {
      captured = true;
    }
  }
  return captured;
}

std::vector<std::string> automatic_capture_list(const std::vector<std::string>& monitored,
                                                const std::vector<std::string>& discovered) {
  std::vector<std::string> list = monitored;
  for (const std::string& path : discovered) {
    // Monitored paths keep their stored order and come first; a discovered path is added only if
    // its exact text is not there yet. Example: monitored {a, b} and discovered {b, c} give {a, b,
    // c}.
    if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
  }
  return list;
}

void run_automatic_capture_pass(AppStorage& storage, AppHandle& app,
                                const MonitoringSources& sources) {
  core::Result<Settings> settings = get_settings(storage);
  if (!settings) {
    record_capture_failure(storage, app,
                           std::string(kAutomaticSettingsFailedPrefix) + settings.error());
    return;
  }
  if (settings->tracking_mode != TrackingMode::Automatic) return;

  const std::vector<std::string> list = automatic_capture_list(
      settings->monitored_workbooks,
      settings->track_all_open_files ? sources.open_workbooks() : std::vector<std::string>{});
  std::vector<std::string> failures;
  const bool captured = capture_workbooks(storage, list, failures, sources.capture);

  if (!failures.empty()) {
    std::string joined;
    for (const std::string& failure : failures) {
      // The separator goes between entries only: {"x: e1", "y: e2"} becomes "x: e1\ny: e2", with
      // no trailing line feed.
      if (!joined.empty()) joined += '\n';
      joined += failure;
    }
    record_capture_failure(storage, app, joined);
  }
  // The page refreshes on its own later if the event is lost.
  if (captured) (void)app.emit(kSnapshotsUpdatedEvent, "null");
}

WorkerPassFactory automatic_capture_pass(MonitoringSources sources) {
  return [sources = with_real_sources(std::move(sources))](StorageHandle storage,
                                                           AppHandlePtr app) -> WorkerPass {
    // Each pass closure copies the bound sources and holds the storage and app handles, so all
    // three stay alive for as long as the closure does.
    return [sources, storage = std::move(storage), app = std::move(app)] {
      run_automatic_capture_pass(*storage, *app, sources);
    };
  };
}

}  // namespace morvek::app
