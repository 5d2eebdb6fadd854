#pragma once

// The work no command asks for, started once the storage is open: the pipe
// server (a task of the async runtime) and three detached threads that loop
// for the life of the process: automatic capture, maintenance (retention,
// then clean-up) and the on-save monitor. Each gets its own copy of the
// storage handle and of the application handle; nothing stops them.
//
// The bodies of the passes belong to the capture, storage and pipe layers
// and are handed in (application_worker_config); a member left empty does
// nothing, so a test starts only the work it looks at.

#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/async_runtime.h"
#include "app/storage/app_handle.h"
#include "app/storage/app_storage.h"
#include "app/storage/worker_loop.h"
#include "core/result.h"

namespace morvek::app {

// Starts the pipe server on the runtime: I/O on the io_context, requests on
// the blocking pool. Runs as a task of the runtime and returns once the
// server is started, or has logged why it could not be.
using PipeServerStarter = std::function<void(asio::io_context& io, asio::thread_pool& blocking,
                                             StorageHandle storage, AppHandlePtr app)>;

// Starts a detached thread: core::spawn_guarded unless a test stands in.
using ThreadSpawner = std::function<core::Status(std::string name, std::function<void()> body)>;

// Each wait counts from the end of the previous pass.
struct WorkerSchedule {
  std::chrono::seconds automatic_capture_interval{60};
  std::chrono::seconds maintenance_first_wait{30};
  std::chrono::seconds maintenance_interval{86400};
  std::chrono::seconds on_save_interval{5};
};

struct WorkerConfig {
  PipeServerStarter start_pipe_server;  // default: no pipe server
  WorkerPassFactory automatic_capture;  // default: a pass that does nothing
  WorkerPassFactory maintenance;
  WorkerPassFactory on_save_monitor;
  WorkerSchedule schedule;
  WorkerSleeper sleep;  // default: sleeps the calling thread
  ThreadSpawner spawn;  // default: core::spawn_guarded
};

// The four workers, as a set of bits.
enum class Worker : uint8_t {
  PipeServer = 1,
  AutomaticCapture = 2,
  Maintenance = 4,
  OnSaveMonitor = 8,
};

class WorkerSet {
 public:
  static constexpr uint8_t kAll = 0x0F;

  constexpr WorkerSet() = default;
  static constexpr WorkerSet all() { return WorkerSet(kAll); }

  constexpr bool contains(Worker worker) const { return (bits_ & bit(worker)) != 0; }
  constexpr bool is_all() const { return bits_ == kAll; }
  constexpr void add(Worker worker) { bits_ = static_cast<uint8_t>(bits_ | bit(worker)); }

  friend constexpr bool operator==(WorkerSet, WorkerSet) = default;

 private:
  constexpr explicit WorkerSet(uint8_t bits) : bits_(bits) {}
  static constexpr uint8_t bit(Worker worker) { return static_cast<uint8_t>(worker); }
  uint8_t bits_ = 0;
};

// The outcome of starting workers: which run now, and why the others do not.
struct WorkerStart {
  WorkerSet running;
  // "Background work could not start: " + the first failure, when one of
  // the requested workers is not running.
  std::optional<std::string> error;
};

class BackgroundWorkers {
 public:
  // Empty members of `config` take their defaults.
  BackgroundWorkers(AsyncRuntime& runtime, WorkerConfig config);

  // Starts, in order, each worker not in `running`: the pipe server task,
  // then the automatic capture, maintenance and on-save threads. A thread
  // that cannot start is logged and skipped; the others still start, so a
  // later call (initialize_app again) needs to start only what is missing.
  WorkerStart start(const StorageHandle& storage, const AppHandlePtr& app, WorkerSet running) const;

 private:
  AsyncRuntime* runtime_;
  WorkerConfig config_;
};

}  // namespace morvek::app
