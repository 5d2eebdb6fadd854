#pragma once

// The loop every background worker runs, and the pass it repeats. The
// workers themselves are started by the application core; the passes of
// the lower layers (maintenance, automatic capture, the on-save monitor)
// are written against these types, and the maintenance pass runs the loop
// itself.

#include <chrono>
#include <functional>
#include <string_view>

#include "app/storage/app_handle.h"
#include "app/storage/app_storage.h"

namespace morvek::app {

// One pass of a worker loop.
using WorkerPass = std::function<void()>;

// Builds a worker's pass, once, on the worker's own thread before its first
// wait. What the pass keeps between runs (the on-save monitor's folder
// watchers) lives in the returned function.
using WorkerPassFactory = std::function<WorkerPass(StorageHandle storage, AppHandlePtr app)>;

// Waits `duration`. True to go on; false ends the loop, which only a test's
// sleeper ever answers.
using WorkerSleeper = std::function<bool(std::chrono::seconds duration)>;

// The loop of a worker thread: builds the pass, then waits `first_wait`,
// runs the pass, and from then on waits `interval` before each next pass. A
// pass that panics is reported and logged, and the loop goes on. Returns
// only when the sleeper says so.
void run_worker_loop(std::string_view worker, const WorkerPassFactory& make_pass,
                     const StorageHandle& storage, const AppHandlePtr& app,
                     std::chrono::seconds first_wait, std::chrono::seconds interval,
                     const WorkerSleeper& sleep);

}  // namespace morvek::app
