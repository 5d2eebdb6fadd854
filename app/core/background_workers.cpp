/*
 * Fills the empty members of a worker configuration with defaults, then starts each background
 * worker not already marked as running. The pipe server is posted as a task to the runtime's
 * io_context, and the three looping passes are started as named threads from a fixed table. start
 * returns the set it was given plus each worker it started, along with the first spawn failure's
 * text, so a second call with that set retries only what is missing.
 */
#include "app/core/background_workers.h"

#include <asio/post.hpp>
#include <thread>
#include <utility>

#include "core/guarded_thread.h"
#include "core/log.h"
#include "core/panic.h"

namespace morvek::app {
namespace {

namespace log = core::log;

constexpr std::string_view kWorkerTarget = "gridkeep_lib";

WorkerPass no_pass(StorageHandle, AppHandlePtr) {
  return [] {};
}

// Takes the config by value and fills each empty std::function, so start can call any member
// without checking it; the schedule is left as given.
WorkerConfig with_defaults(WorkerConfig config) {
  if (!config.start_pipe_server) {
    config.start_pipe_server = [](asio::io_context&, asio::thread_pool&, StorageHandle,
                                  AppHandlePtr) {};
  }
  if (!config.automatic_capture) config.automatic_capture = no_pass;
  if (!config.maintenance) config.maintenance = no_pass;
  if (!config.on_save_monitor) config.on_save_monitor = no_pass;
  if (!config.sleep) {
    config.sleep = [](std::chrono::seconds duration) {
      std::this_thread::sleep_for(duration);
      return true;
    };
  }
  if (!config.spawn) {
    config.spawn = [](std::string name, std::function<void()> body) {
      return core::spawn_guarded(std::move(name), std::move(body));
    };
  }
  return config;
}

// One row per looping worker. The member pointers let the single loop in start pick the factory
// from WorkerConfig and both waits from WorkerSchedule without a case per worker.
struct ThreadWorker {
  Worker worker;
  std::string_view name;
  const WorkerPassFactory WorkerConfig::*factory;
  std::chrono::seconds WorkerSchedule::*first_wait;
  std::chrono::seconds WorkerSchedule::*interval;
};

// In start order. Automatic capture and the on-save monitor wait one
// interval before their first pass; maintenance waits its own first delay.
constexpr ThreadWorker kThreadWorkers[] = {
    {Worker::AutomaticCapture, "auto-capture", &WorkerConfig::automatic_capture,
     &WorkerSchedule::automatic_capture_interval, &WorkerSchedule::automatic_capture_interval},
    {Worker::Maintenance, "maintenance", &WorkerConfig::maintenance,
     &WorkerSchedule::maintenance_first_wait, &WorkerSchedule::maintenance_interval},
    {Worker::OnSaveMonitor, "on-save-monitor", &WorkerConfig::on_save_monitor,
     &WorkerSchedule::on_save_interval, &WorkerSchedule::on_save_interval},
};

}  // namespace

// Only a pointer to the runtime is kept, so the runtime must outlive this object and every start
// call.
BackgroundWorkers::BackgroundWorkers(AsyncRuntime& runtime, WorkerConfig config)
    : runtime_(&runtime), config_(with_defaults(std::move(config))) {}

WorkerStart BackgroundWorkers::start(const StorageHandle& storage, const AppHandlePtr& app,
                                     WorkerSet running) const {
  WorkerStart outcome{running, std::nullopt};
  if (!running.contains(Worker::PipeServer)) {
    // A task of the runtime: posting cannot fail in a way to report here,
    // and the server logs its own failures.
    asio::io_context* io = &runtime_->io_context();
    asio::thread_pool* pool = &runtime_->blocking_pool();
    // The lambda captures the starter, handles and pointers by value, so once posted the task does
    // not depend on this object or on start's arguments.
    asio::post(*io, [start = config_.start_pipe_server, io, pool, storage, app] {
      core::run_guarded([&] { start(*io, *pool, storage, app); });
    });
    // Marked running as soon as it is posted, before the server has actually started.
    outcome.running.add(Worker::PipeServer);
  }
  for (const ThreadWorker& worker : kThreadWorkers) {
    if (running.contains(worker.worker)) continue;
    const WorkerPassFactory& factory = config_.*worker.factory;
    const std::chrono::seconds first_wait = config_.schedule.*worker.first_wait;
    const std::chrono::seconds interval = config_.schedule.*worker.interval;
    // The thread body holds its own copies of the factory, handles, waits and sleeper, because it
    // outlives this call.
    core::Status spawned = config_.spawn(
        std::string(worker.name),
        [name = worker.name, factory, storage, app, first_wait, interval, sleep = config_.sleep] {
          run_worker_loop(name, factory, storage, app, first_wait, interval, sleep);
        });
    if (!spawned) {
      log::error(kWorkerTarget, "Background worker could not start",
                 {log::field("worker", worker.name), log::field("error", spawned.error())});
      // Only the first failure becomes the error; later ones are only logged. Each failed worker
      // stays out of outcome.running, so a later start tries it again.
      if (!outcome.error) outcome.error = "Background work could not start: " + spawned.error();
      continue;
    }
    outcome.running.add(worker.worker);
  }
  return outcome;
}

}  // namespace morvek::app
