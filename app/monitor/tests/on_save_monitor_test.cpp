// The on-save monitor's passes on a real data folder, with real folder
// watchers (inotify) and a recording capture; the clock between
// reconciliations moves only when told. The last tests run the real loop.

#include "app/monitor/on_save_monitor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/monitor/automatic_capture.h"
#include "app/monitor/tests/monitoring_test_support.h"
#include "app/storage/disk_space.h"
#include "app/storage/history_commands.h"
#include "app/storage/workbook_key.h"
#include "core/monotonic_clock.h"

namespace morvek::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::FakeCapture;
using ::testing::IsEmpty;
using testing::MonitoringFixture;
using ::testing::UnorderedElementsAre;

using Call = FakeCapture::Call;

// Drives the on-save monitor one pass at a time against a real data folder. The fake capture
// records each call, and a manual clock alone decides when the 30-second reconciliation interval
// has passed. OnSaveFixture builds its monitor lazily from an environment with short watcher
// timings, so a test can install its own environment with monitor_with before the first pass.
// Checks read back the watched folders, the reconciliation calls drained from the fake, the stored
// capture errors and the page's update events. The OnSaveMonitorLoop and AutomaticCaptureLoop
// tests instead run run_worker_loop on a thread and poll with wait_until.
std::string key_of(const std::string& path) {
  auto key = workbook_key_from_path(path);
  EXPECT_TRUE(key) << key.error();
  return key ? key->key : std::string();
}

// Reconciliations are captured under the canonical path, so the expected call is canonicalised
// too. The file must still exist here, because fs::canonical throws if it does not.
Call reconciled(const std::string& path) {
  return Call{fs::canonical(path).string(), std::string(kReconciliationSnapshotMessage)};
}

struct OnSaveFixture : MonitoringFixture {
  OnSaveFixture() { set_mode(TrackingMode::OnSave); }

  OnSaveMonitorEnvironment environment() {
    OnSaveMonitorEnvironment environment;
    environment.sources = sources();
    // The monitor reads time only from steady, which moves only on advance, so interval boundaries
    // can be hit to the millisecond.
    environment.clock = &steady;
    environment.watcher_timing.debounce = 20ms;
    environment.watcher_timing.capture_delay = 0ms;
    environment.watcher_timing.queue_wait = 20ms;
    return environment;
  }
  OnSaveMonitor& monitor_with(OnSaveMonitorEnvironment environment) {
    // Any earlier monitor is destroyed when the pointer is reassigned.
    monitor_ = std::make_unique<OnSaveMonitor>(storage, app, std::move(environment));
    return *monitor_;
  }
  OnSaveMonitor& on_save() {
    // A monitor is built only if none exists, so one installed by monitor_with is kept.
    if (!monitor_) monitor_with(environment());
    return *monitor_;
  }
  void pass() { run_on_save_pass(on_save()); }

  // The reconciliation captures since the last call; captures of saves the
  // watchers saw are left out.
  std::vector<Call> reconciliations() {
    // Every recorded call is drained, and calls with other messages are discarded rather than left
    // for the next call.
    std::vector<Call> calls;
    for (Call& call : capture.take()) {
      if (call.message == kReconciliationSnapshotMessage) calls.push_back(std::move(call));
    }
    return calls;
  }
  // Maps each canonical folder to the set of workbook keys watched in it.
  std::map<fs::path, std::set<std::string>> watched() { return on_save().watched_folders(); }
  // Forgets the errors shown so far, so a later report is a new entry.
  void dismiss_errors() { ASSERT_TRUE(dismiss_capture_errors(*storage, *app, errors().revision)); }

  core::ManualMonotonicClock steady;
  std::unique_ptr<OnSaveMonitor> monitor_;
};

TEST(OnSaveMonitor, WatchesEachFolderOnceAndReconcilesEveryWorkbookAtMostEvery30Seconds) {
  OnSaveFixture f;
  const std::string plan = f.workbook("Plan.xlsx");
  const std::string budget = f.workbook("Budget.xlsm");
  fs::create_directories(f.books / "later");
  const std::string notes = f.workbook("later/Notes.xlsx");
  for (const std::string& path : {plan, budget, notes}) f.monitor(path);

  f.pass();
  // Plan and Budget share one folder and therefore one entry; Notes sits in a subfolder and gets a
  // second entry.
  EXPECT_EQ(f.watched(), (std::map<fs::path, std::set<std::string>>{
                             {fs::canonical(f.books), {key_of(plan), key_of(budget)}},
                             {fs::canonical(f.books / "later"), {key_of(notes)}}}));
  EXPECT_THAT(f.reconciliations(),
              ElementsAre(reconciled(plan), reconciled(budget), reconciled(notes)));
  // Each reconciliation snapshot tells the page.
  EXPECT_EQ(f.updates(), 3u);

  // A pass at the same instant reconciles nothing. After 29.999 s there is still nothing, and one
  // more millisecond reaches exactly 30 s, when all three are reconciled again.
  f.pass();
  f.steady.advance(29s + 999ms);
  f.pass();
  EXPECT_THAT(f.reconciliations(), IsEmpty());
  f.steady.advance(1ms);
  f.pass();
  EXPECT_EQ(f.reconciliations().size(), 3u);
  // Repeated passes leave the watcher count at two.
  EXPECT_EQ(f.watched().size(), 2u);
}

TEST(OnSaveMonitor, AWorkbookAddedToAWatchedFolderRestartsItsWatcherAndReconcilesAtOnce) {
  OnSaveFixture f;
  const std::string plan = f.workbook("Plan.xlsx");
  const std::string budget = f.workbook("Budget.xlsm");
  f.monitor(plan);
  f.pass();
  EXPECT_THAT(f.reconciliations(), ElementsAre(reconciled(plan)));

  f.monitor(budget);
  // The folder's key set changed, so every workbook in it is reconciled in this pass, without
  // waiting for the 30 seconds.
  f.pass();
  EXPECT_THAT(f.watched().begin()->second, UnorderedElementsAre(key_of(plan), key_of(budget)));
  EXPECT_THAT(f.reconciliations(), ElementsAre(reconciled(plan), reconciled(budget)));

  f.unmonitor(plan);
  // The set changes again, and only Budget remains to reconcile.
  f.pass();
  EXPECT_THAT(f.watched().begin()->second, ElementsAre(key_of(budget)));
  EXPECT_THAT(f.reconciliations(), ElementsAre(reconciled(budget)));
}

TEST(OnSaveMonitor, AWorkbookListedUnderTwoSpellingsIsCapturedOncePerPass) {
  OnSaveFixture f;
  const std::string plan = f.workbook("Plan.xlsx");
  const std::string other = f.workbook("Other.xlsx");
  f.monitor(plan);
  // Open workbooks count only when asked for.
  f.open_workbooks = {(f.books / "." / "Plan.xlsx").string(), other};
  // Track-all-open-files is off, so Other.xlsx in open_workbooks is ignored.
  f.pass();
  EXPECT_THAT(f.reconciliations(), ElementsAre(reconciled(plan)));

  // With open files tracked, the "./Plan.xlsx" spelling canonicalises to the monitored Plan, so
  // Plan is captured once and Other is added.
  f.set_mode(TrackingMode::OnSave, true);
  f.pass();
  EXPECT_THAT(f.watched().begin()->second, UnorderedElementsAre(key_of(plan), key_of(other)));
  EXPECT_THAT(f.reconciliations(), ElementsAre(reconciled(plan), reconciled(other)));
}

TEST(OnSaveMonitor, AMissingWorkbookIsReportedOnceWhileItStaysMissingAndAgainWhenItGoesAgain) {
  OnSaveFixture f;
  const std::string plan = f.workbook("Plan.xlsx");
  const std::string gone = (f.books / "Gone.xlsx").string();
  f.monitor(plan);
  f.monitor(gone);
  // StartsWith is used because the stored error may carry more text after this prefix.
  const std::string missing = "Cannot resolve workbook " + gone + ": No such file or directory";

  f.pass();
  EXPECT_THAT(f.errors().errors, ElementsAre(::testing::StartsWith(missing)));
  // It is not reported again as a failed reconciliation, nor in later passes.
  f.dismiss_errors();
  f.pass();
  f.steady.advance(30s);
  f.pass();
  EXPECT_THAT(f.errors().errors, IsEmpty());
  // Two Plan calls are recorded, one from the first pass and one 30 s later; the missing workbook
  // never reaches capture.
  EXPECT_THAT(f.reconciliations(), ElementsAre(reconciled(plan), reconciled(plan)));

  testing::write_file(gone, testing::one_value_workbook(1));
  // The file's return ends its missing streak, so removing it again counts as a new problem.
  f.pass();
  EXPECT_THAT(f.errors().errors, IsEmpty());
  fs::remove(gone);
  f.pass();
  EXPECT_THAT(f.errors().errors, ElementsAre(::testing::StartsWith(missing)));
}

TEST(OnSaveMonitor, FailedReconciliationsAreReportedOnceWhileTheyRecur) {
  OnSaveFixture f;
  const std::string plan = f.workbook("Plan.xlsx");
  const std::string big = f.workbook("Big.xlsx");
  f.monitor(plan);
  f.monitor(big);
  f.capture.fail(fs::canonical(plan).string(), "Failed to read workbook: broken");
  f.capture.fail(fs::canonical(big).string(), "Workbook too large to capture: too big");

  f.pass();
  // The heading appears before the first failure only; the second failure is listed as path and
  // message.
  EXPECT_THAT(f.errors().errors, ElementsAre("Cannot reconcile saved workbook " + plan +
                                                 ": Failed to read workbook: broken",
                                             big + ": Workbook too large to capture: too big"));
  // Failed reconciliations store no snapshot, so the page is not told.
  EXPECT_EQ(f.updates(), 0u);
  f.dismiss_errors();
  f.steady.advance(30s);
  f.pass();
  EXPECT_THAT(f.errors().errors, IsEmpty());

  // Gone for one capture pass, then back: reported again.
  f.capture.reset();
  f.steady.advance(30s);
  // Every path succeeds in this pass, which ends the recurrence, so Plan's next failure is
  // reported afresh.
  f.pass();
  f.capture.fail(fs::canonical(plan).string(), "Failed to read workbook: broken");
  f.steady.advance(30s);
  f.pass();
  EXPECT_THAT(f.errors().errors, ElementsAre("Cannot reconcile saved workbook " + plan +
                                             ": Failed to read workbook: broken"));
}

TEST(OnSaveMonitor, AFolderThatCannotBeWatchedIsReportedOnceAndTriedAgainEachPass) {
  OnSaveFixture f;
  const std::string plan = f.workbook("Plan.xlsx");
  f.monitor(plan);
  std::atomic<int> attempts{0};
  OnSaveMonitorEnvironment environment = f.environment();
  // Every attempt to create a watcher fails, and each attempt is counted.
  environment.watcher_hooks.create_file_watcher =
      [&](platform::DebounceTiming,
          platform::WatchCallback) -> core::Result<std::unique_ptr<platform::DebouncedWatcher>> {
    attempts.fetch_add(1);
    return core::make_error("no more watches");
  };
  f.monitor_with(environment);

  f.pass();
  f.pass();
  // The failure is not remembered between passes: each pass tries again, yet only one error is
  // stored.
  EXPECT_EQ(attempts.load(), 2);
  EXPECT_THAT(f.watched(), IsEmpty());
  EXPECT_THAT(f.errors().errors, ElementsAre("Cannot monitor " + fs::canonical(f.books).string() +
                                             ": Failed to create debouncer: no more watches"));
  // Saves are still picked up by the reconciliation.
  EXPECT_THAT(f.reconciliations(), ElementsAre(reconciled(plan)));
}

TEST(OnSaveMonitor, OtherModesAndLowSpaceStopEveryWatcherAndResumingReconcilesAtOnce) {
  OnSaveFixture f;
  const std::string plan = f.workbook("Plan.xlsx");
  f.monitor(plan);
  f.pass();
  EXPECT_EQ(f.reconciliations().size(), 1u);

  // Both other modes drop every watcher. The clock never moves, yet returning to on-save
  // reconciles Plan in that same pass.
  for (TrackingMode mode : {TrackingMode::Automatic, TrackingMode::Manual}) {
    f.set_mode(mode);
    f.pass();
    EXPECT_THAT(f.watched(), IsEmpty());
    f.set_mode(TrackingMode::OnSave);
    f.pass();
    EXPECT_EQ(f.watched().size(), 1u);
    EXPECT_THAT(f.reconciliations(), ElementsAre(reconciled(plan)));
  }

  // Two paused passes store one error and no reconciliation.
  f.free_space = kLowDiskBytes - 1;
  f.pass();
  f.pass();
  EXPECT_THAT(f.watched(), IsEmpty());
  EXPECT_THAT(f.reconciliations(), IsEmpty());
  EXPECT_THAT(f.errors().errors, ElementsAre(std::string(kCapturePausedText)));
  EXPECT_TRUE(f.storage->capture_paused().load());

  // Exactly at the threshold, capture resumes, the watcher returns and Plan is reconciled at once.
  f.free_space = kLowDiskBytes;
  f.pass();
  EXPECT_FALSE(f.storage->capture_paused().load());
  EXPECT_EQ(f.watched().size(), 1u);
  EXPECT_THAT(f.reconciliations(), ElementsAre(reconciled(plan)));
}

TEST(OnSaveMonitor, SettingsThatCannotBeLoadedLeaveTheWatchersRunning) {
  OnSaveFixture f;
  const std::string plan = f.workbook("Plan.xlsx");
  f.monitor(plan);
  f.pass();
  // A JSON array is not valid settings; the pass keeps its existing watchers and stores one error.
  testing::write_file(f.data / "settings.json", "[]");
  f.pass();
  EXPECT_EQ(f.watched().size(), 1u);
  ASSERT_EQ(f.errors().errors.size(), 1u);
  EXPECT_THAT(f.errors().errors[0],
              ::testing::StartsWith("Cannot load monitoring settings: Failed to deserialize "
                                    "settings: "));
}

// Waits for `condition`, up to a generous limit.
template <class Condition>
bool wait_until(Condition condition) {
  // The deadline uses the real clock, because these waits are for other threads.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(OnSaveMonitor, AWatcherThatEndedIsReplacedAndFollowedByAReconciliation) {
  OnSaveFixture f;
  const std::string plan = f.workbook("Plan.xlsx");
  f.monitor(plan);
  f.pass();
  EXPECT_EQ(f.reconciliations().size(), 1u);

  // The folder goes away under its watcher, which ends and reports it on its
  // own thread; the folder comes back with the workbook before the next pass.
  fs::remove_all(f.books);
  // Polls the stored errors until the watcher's own thread has reported that it ended.
  ASSERT_TRUE(wait_until([&] {
    for (const std::string& error : f.errors().errors) {
      if (error.find("Filesystem monitoring failed") != std::string::npos) return true;
    }
    return false;
  })) << ::testing::PrintToString(f.errors().errors);
  fs::create_directories(f.books);
  f.workbook("Plan.xlsx", 2);
  // This pass replaces the ended watcher and reconciles Plan again.
  f.pass();
  EXPECT_THAT(f.reconciliations(), ElementsAre(reconciled(plan)));
  EXPECT_EQ(f.watched().size(), 1u);
}

TEST(OnSaveMonitor, TheNotifierTellsThePageOfASnapshotAndRecordsAFailure) {
  MonitoringFixture f;
  // A success adds a page update and no error; a failure adds an error and no update.
  notify_on_save_result(*f.storage, *f.app, OnSaveResult::success());
  EXPECT_EQ(f.updates(), 1u);
  EXPECT_THAT(f.errors().errors, IsEmpty());
  notify_on_save_result(*f.storage, *f.app, OnSaveResult::failed("/b/Plan.xlsx: broken"));
  EXPECT_EQ(f.updates(), 1u);
  EXPECT_THAT(f.errors().errors, ElementsAre("/b/Plan.xlsx: broken"));
}

// ---------------------------------------------------------------------------
// The real loops, with the real capture, on short intervals.

// Runs a worker loop on its own thread with waits of `wait`, until stopped.
class RunningLoop {
 public:
  // The loop's own sleep is replaced by the callback: it ignores the requested seconds, sleeps for
  // wait, and asks for another pass until stopping_ is set. The destructor sets the flag and
  // joins, so the thread stops after at most one more wait.
  RunningLoop(const WorkerPassFactory& factory, StorageHandle storage, AppHandlePtr app,
              std::chrono::milliseconds wait)
      : thread_([this, factory, storage, app, wait] {
          run_worker_loop("test", factory, storage, app, 0s, 0s,
                          [this, wait](std::chrono::seconds) {
                            std::this_thread::sleep_for(wait);
                            return !stopping_.load();
                          });
        }) {}
  ~RunningLoop() {
    stopping_.store(true);
    thread_.join();
  }

 private:
  // Declared before thread_, so the flag is initialised before the thread that reads it starts.
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Answers an empty list if the snapshots cannot be read. The list is sorted so that expectations
// do not depend on storage order.
std::vector<std::string> messages_of(AppStorage& storage, const std::string& path) {
  std::vector<std::string> messages;
  auto snapshots = get_snapshots(storage, key_of(path));
  if (!snapshots) return messages;
  for (const SnapshotRecord& snapshot : *snapshots) messages.push_back(snapshot.message);
  std::sort(messages.begin(), messages.end());
  return messages;
}

TEST(OnSaveMonitorLoop, ReconcilesThenCapturesASaveOfAWatchedWorkbook) {
  MonitoringFixture f;
  const std::string plan = f.workbook("Plan.xlsx");
  f.monitor(plan);
  f.set_mode(TrackingMode::OnSave);
  OnSaveMonitorEnvironment environment;
  environment.watcher_timing.debounce = 20ms;
  environment.watcher_timing.capture_delay = 10ms;
  // No open workbooks are reported; the clock and capture are left at the environment's defaults.
  environment.sources.open_workbooks = [] { return std::vector<std::string>{}; };
  RunningLoop loop(on_save_monitor_pass(environment), f.storage, f.app, 20ms);

  // The first stored snapshot is the reconciliation of Plan.
  ASSERT_TRUE(wait_until([&] { return messages_of(*f.storage, plan).size() == 1; }));
  EXPECT_THAT(messages_of(*f.storage, plan),
              ElementsAre(std::string(kReconciliationSnapshotMessage)));
  // The watcher is running by the time the first reconciliation is stored.
  testing::write_file(plan, testing::one_value_workbook(2));
  ASSERT_TRUE(wait_until([&] { return messages_of(*f.storage, plan).size() == 2; }))
      << ::testing::PrintToString(f.errors().errors);
  // The messages are compared in sorted order.
  EXPECT_THAT(messages_of(*f.storage, plan),
              ElementsAre("Auto-snapshot (on save)", std::string(kReconciliationSnapshotMessage)));
  // The page is told after the snapshot is stored, on the watcher's thread.
  EXPECT_TRUE(wait_until([&] { return f.updates() >= 2u; })) << f.updates();
}

TEST(AutomaticCaptureLoop, CapturesAChangedMonitoredWorkbook) {
  MonitoringFixture f;
  const std::string plan = f.workbook("Plan.xlsx");
  f.monitor(plan);
  f.set_mode(TrackingMode::Automatic, false);
  RunningLoop loop(automatic_capture_pass(), f.storage, f.app, 20ms);

  ASSERT_TRUE(wait_until([&] { return messages_of(*f.storage, plan).size() == 1; }));
  testing::write_file(plan, testing::one_value_workbook(2));
  ASSERT_TRUE(wait_until([&] { return messages_of(*f.storage, plan).size() == 2; }));
  // One snapshot is the first capture of Plan and the other is taken after it changed on disk.
  EXPECT_THAT(messages_of(*f.storage, plan), ElementsAre("Auto-snapshot", "Auto-snapshot"));
  EXPECT_THAT(f.errors().errors, IsEmpty());
}

}  // namespace
}  // namespace morvek::app
