/*
 * Tests the worker loop and BackgroundWorkers::start. run_worker_loop is driven by a sleeper that
 * records each wait and ends the loop after a set count, so the order of setup, waits and passes
 * can be compared exactly. The StartWorkers fixture replaces the thread spawner and the
 * pipe-server starter with recorders, so start() is observed without real threads, including a
 * refused spawn and a later start of only the missing worker.
 */
#include "app/core/background_workers.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "app/storage/tests/app_test_support.h"
#include "core/panic.h"

namespace morvek::app {
namespace {

using std::chrono::seconds;
using testing::fake_of;
using testing::fake_storage;

// Records every wait and pass of one loop; ends the loop after `waits` waits.
struct LoopRecord {
  std::vector<std::string> steps;
  // Counts down once per wait; the sleeper returns false when it reaches zero, which ends the loop
  // after exactly that many waits.
  int waits_left = 0;

  WorkerSleeper sleeper() {
    return [this](seconds duration) {
      steps.push_back("wait " + std::to_string(duration.count()));
      // With waits_left at 3 the waits answer true, true, false, so the loop makes two passes.
      return --waits_left > 0;
    };
  }
};

// The factory runs once before any wait, then each loop waits before every pass; the first wait
// uses the first delay and every later one the interval.
TEST(WorkerLoop, WaitsFirstThenAlternates) {
  struct Case {
    seconds first;
    seconds interval;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      // automatic capture and on-save: an interval before the first pass
      {seconds(60), seconds(60), {"setup", "wait 60", "pass", "wait 60", "pass", "wait 60"}},
      // maintenance: 30 s first, then a day between passes
      {seconds(30),
       seconds(86400),
       {"setup", "wait 30", "pass", "wait 86400", "pass", "wait 86400"}},
  };
  for (const Case& c : cases) {
    LoopRecord record;
    record.waits_left = 3;
    auto factory = [&record](StorageHandle, AppHandlePtr) -> WorkerPass {
      record.steps.push_back("setup");
      return [&record] { record.steps.push_back("pass"); };
    };
    run_worker_loop("test", factory, fake_storage(), nullptr, c.first, c.interval,
                    record.sleeper());
    EXPECT_EQ(record.steps, c.steps);
  }
}

// A pass that panics is logged as a warning and the loop continues: with four waits there are
// three passes, and the first panics before recording anything.
TEST(WorkerLoop, ThrowingPassIsLoggedAndTheLoopGoesOn) {
  auto& log = testing::CapturedLog::instance();
  log.clear();
  // A hook that does nothing replaces the current one while the pass panics, and the previous hook
  // is restored after the loop.
  core::PanicHook previous = core::set_panic_hook([](const core::PanicInfo&) {});
  LoopRecord record;
  record.waits_left = 4;
  int passes = 0;
  auto factory = [&](StorageHandle, AppHandlePtr) -> WorkerPass {
    return [&] {
      ++passes;
      if (passes == 1) core::panic("first pass broke");
      record.steps.push_back("pass " + std::to_string(passes));
    };
  };
  run_worker_loop("maintenance", factory, fake_storage(), nullptr, seconds(30), seconds(86400),
                  record.sleeper());
  core::set_panic_hook(previous);
  EXPECT_EQ(passes, 3);
  EXPECT_EQ(record.steps, (std::vector<std::string>{"wait 30", "wait 86400", "pass 2", "wait 86400",
                                                    "pass 3", "wait 86400"}));
  EXPECT_EQ(
      log.matching("Background pass failed"),
      std::vector<std::string>{
          " WARN gridkeep_lib: Background pass failed; the worker goes on worker=maintenance"});
}

// Starts workers with a spawner that runs nothing, so the test sees exactly
// what would run on each thread.
class StartWorkers : public ::testing::Test {
 protected:
  void SetUp() override {
    auto runtime = AsyncRuntime::start({1, 1});
    ASSERT_TRUE(runtime.ok());
    runtime_ = std::move(*runtime);
    // Only the thread named in refuse_ is refused; the others have their names and bodies recorded
    // but are never run.
    config_.spawn = [this](std::string name, std::function<void()> body) -> core::Status {
      if (name == refuse_) return core::Error{"failed to spawn thread: no room"};
      spawned_.push_back(name);
      bodies_.push_back(std::move(body));
      return {};
    };
    // The pipe server is started through the runtime, so the call can come from another thread;
    // the lock and condition variable let the test wait for it.
    config_.start_pipe_server = [this](asio::io_context&, asio::thread_pool&, StorageHandle storage,
                                       AppHandlePtr) {
      std::lock_guard lock(mutex_);
      pipe_storages_.push_back(fake_of(storage).name);
      cv_.notify_all();
    };
  }

  // The runtime goes first: no task of it may outlive what it uses here.
  void TearDown() override { runtime_.reset(); }

  void wait_for_pipe_starts(size_t count) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return pipe_storages_.size() >= count; });
  }

  std::unique_ptr<AsyncRuntime> runtime_;
  WorkerConfig config_;
  std::string refuse_;
  std::vector<std::string> spawned_;
  std::vector<std::function<void()>> bodies_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> pipe_storages_;
};

// One start launches the pipe server once with the given storage and spawns the three threads in a
// fixed order, and the returned set holds every worker.
TEST_F(StartWorkers, PipeServerTaskThenThreeThreadsInOrder) {
  BackgroundWorkers workers(*runtime_, config_);
  WorkerStart started = workers.start(fake_storage("s1"), nullptr, WorkerSet());
  EXPECT_TRUE(started.running.is_all());
  EXPECT_FALSE(started.error.has_value());
  EXPECT_EQ(spawned_, (std::vector<std::string>{"auto-capture", "maintenance", "on-save-monitor"}));
  wait_for_pipe_starts(1);
  EXPECT_EQ(pipe_storages_, std::vector<std::string>{"s1"});
}

TEST_F(StartWorkers, ThreadThatCannotStartIsSkippedLoggedAndReported) {
  auto& log = testing::CapturedLog::instance();
  log.clear();
  refuse_ = "maintenance";
  BackgroundWorkers workers(*runtime_, config_);
  WorkerStart started = workers.start(fake_storage(), nullptr, WorkerSet());
  EXPECT_EQ(spawned_, (std::vector<std::string>{"auto-capture", "on-save-monitor"}));
  EXPECT_FALSE(started.running.contains(Worker::Maintenance));
  EXPECT_TRUE(started.running.contains(Worker::OnSaveMonitor));
  EXPECT_EQ(started.error, "Background work could not start: failed to spawn thread: no room");
  EXPECT_EQ(log.matching("could not start"),
            std::vector<std::string>{"ERROR gridkeep_lib: Background worker could not start "
                                     "worker=maintenance error=failed to spawn thread: no room"});

  // Starting again starts only what is missing.
  refuse_.clear();
  // Passing the earlier running set spawns only maintenance, and the pipe server, already running,
  // is not started again, so its count stays at one.
  WorkerStart again = workers.start(fake_storage(), nullptr, started.running);
  EXPECT_TRUE(again.running.is_all());
  EXPECT_FALSE(again.error.has_value());
  EXPECT_EQ(spawned_, (std::vector<std::string>{"auto-capture", "on-save-monitor", "maintenance"}));
  wait_for_pipe_starts(1);
  EXPECT_EQ(pipe_storages_.size(), 1u);
}

// Each thread body builds its pass from its own storage copy and runs the
// schedule given.
TEST_F(StartWorkers, ThreadBodiesRunTheirOwnPassesOnTheirSchedule) {
  std::vector<std::string> steps;
  auto factory = [&steps](std::string name) {
    return [&steps, name](StorageHandle storage, AppHandlePtr) -> WorkerPass {
      steps.push_back(name + " setup " + fake_of(storage).name);
      return [&steps, name] { steps.push_back(name + " pass"); };
    };
  };
  config_.automatic_capture = factory("auto");
  config_.maintenance = factory("maint");
  config_.on_save_monitor = factory("save");
  int waits = 0;
  config_.sleep = [&](seconds duration) {
    steps.push_back("wait " + std::to_string(duration.count()));
    // Odd-numbered waits answer true and even ones false, so each loop makes one pass between two
    // waits.
    return ++waits % 2 != 0;  // two waits per loop
  };
  BackgroundWorkers workers(*runtime_, config_);
  workers.start(fake_storage("s"), nullptr, WorkerSet());
  // The bodies run one after another in spawn order, which keeps the combined steps in a fixed
  // sequence.
  for (auto& body : bodies_) body();
  // Capture waits 60 then 60, maintenance waits 30 then 86400, and the on-save monitor waits 5
  // then 5; each setup sees the same storage.
  EXPECT_EQ(steps, (std::vector<std::string>{"auto setup s", "wait 60", "auto pass", "wait 60",
                                             "maint setup s", "wait 30", "maint pass", "wait 86400",
                                             "save setup s", "wait 5", "save pass", "wait 5"}));
}

}  // namespace
}  // namespace morvek::app
