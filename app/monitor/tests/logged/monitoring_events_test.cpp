// What the monitoring loops write to the process-wide log of this test
// binary: every failure of an automatic pass on its own line, and every
// on-save failure as it reaches the notifier.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/monitor/automatic_capture.h"
#include "app/monitor/on_save_monitor.h"
#include "app/monitor/tests/monitoring_test_support.h"
#include "app/storage/disk_space.h"
#include "app/storage/tests/logged/captured_lines.h"

namespace morvek::app {
namespace {

using testing::captured;
using ::testing::ElementsAre;
using testing::MonitoringFixture;

// Checks the lines that the monitoring code writes to the captured log buffer, which is
// process-wide. Each test drains the buffer just before the calls it checks and drains it again
// inside the expectation, so only lines from those calls are compared. The cases cover an
// automatic pass that is paused and then resumed, on-save results going to the notifier, and two
// on-save passes under low disk space.
class MonitoringEvents : public ::testing::Test {
 protected:
  // The buffer outlives each test, so lines left by earlier tests are dropped here.
  void SetUp() override { captured().take(); }
};

TEST_F(MonitoringEvents, EachAutomaticFailureIsLoggedBeforeThePassReportsThemTogether) {
  MonitoringFixture f;
  const std::string a = f.workbook("A.xlsx");
  f.monitor(a);
  f.set_mode(TrackingMode::Automatic);
  f.capture.fail(a, "broken \"file\"");
  // One byte under kLowDiskBytes pauses the first pass. The second pass, at exactly kLowDiskBytes,
  // runs, so the threshold itself counts as enough space.
  f.free_space = kLowDiskBytes - 1;
  captured().take();

  run_automatic_capture_pass(*f.storage, *f.app, f.sources());
  f.free_space = kLowDiskBytes;
  run_automatic_capture_pass(*f.storage, *f.app, f.sources());
  // The quotes in the failure text are escaped as \" in the log line, which C++ source spells
  // \\\".
  EXPECT_THAT(captured().take(),
              ElementsAre(" WARN gridkeep_lib::disk_space: Capture paused: low disk space",
                          "ERROR gridkeep_lib: Automatic snapshot failed error=\"" +
                              std::string(kCapturePausedText) + "\"",
                          "ERROR gridkeep_lib: Automatic snapshot failed error=\"" + a +
                              ": broken \\\"file\\\"\""));
}

TEST_F(MonitoringEvents, AnOnSaveFailureIsLoggedAndASuccessIsNot) {
  MonitoringFixture f;
  captured().take();
  // A success reaches the notifier but writes no line.
  notify_on_save_result(*f.storage, *f.app, OnSaveResult::success());
  notify_on_save_result(*f.storage, *f.app, OnSaveResult::failed("/b/Plan.xlsx: broken"));
  EXPECT_THAT(captured().take(),
              ElementsAre("ERROR gridkeep_lib: On-save monitoring failed error=\"/b/Plan.xlsx: "
                          "broken\""));
}

TEST_F(MonitoringEvents, ThePauseOfTheOnSaveMonitorIsLoggedOnce) {
  MonitoringFixture f;
  f.set_mode(TrackingMode::OnSave);
  f.free_space = kLowDiskBytes - 1;
  OnSaveMonitorEnvironment environment;
  environment.sources = f.sources();
  OnSaveMonitor monitor = new_on_save_monitor(f.storage, f.app, environment);
  captured().take();
  // The second pass is still paused but adds no second warning.
  run_on_save_pass(monitor);
  run_on_save_pass(monitor);
  EXPECT_THAT(captured().take(),
              ElementsAre(" WARN gridkeep_lib::disk_space: Capture paused: low disk space"));
}

}  // namespace
}  // namespace morvek::app
