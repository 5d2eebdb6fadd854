/*
 * Starts the runtime's threads and turns an exception escaping a blocking body into answer text.
 * start spawns the io threads, each looping on run() until it returns normally, then attaches the
 * blocking threads to the pool. A failed spawn stops and joins whatever had already started, and
 * the destructor does the same.
 */
#include "app/core/async_runtime.h"

#include <cxxabi.h>

#include "core/panic.h"

namespace morvek::app {

std::string panicked_task_text(std::exception_ptr error) {
  return "task panicked: " + core::panic_info_from(std::move(error)).message;
}

namespace detail {

std::optional<std::string> run_blocking_body(const std::function<void()>& body,
                                             const std::string& prefix) {
  try {
    body();
    return std::nullopt;
  } catch (abi::__forced_unwind&) {
    // Thread cancellation unwinds with this; it must go on.
    throw;
  } catch (...) {
    std::exception_ptr error = std::current_exception();
    core::report_panic(error);
    return prefix + panicked_task_text(error);
  }
}

}  // namespace detail

AsyncRuntime::AsyncRuntime() : io_work_(asio::make_work_guard(io_)) {}

core::Result<std::unique_ptr<AsyncRuntime>> AsyncRuntime::start(Options options) {
  std::unique_ptr<AsyncRuntime> runtime(new AsyncRuntime());
  // Zero io threads becomes one, and a blocking count such as 4 is raised to kMinBlockingThreads
  // (16).
  const size_t io_threads = options.io_threads == 0 ? 1 : options.io_threads;
  const size_t blocking_threads = std::max(options.blocking_threads, kMinBlockingThreads);
  for (size_t i = 0; i < io_threads; ++i) {
    asio::io_context* io = &runtime->io_;
    auto thread = core::spawn_guarded_joinable("async-io", [io] {
      // A handler that escapes is reported by the guard; the thread then
      // goes back to serving the rest, as run() may be called again.
      while (!core::run_guarded([io] { io->run(); })) {
      }
    });
    if (!thread) {
      runtime->stop_and_join();
      return thread.take_error();
    }
    runtime->threads_.push_back(std::move(*thread));
  }
  for (size_t i = 0; i < blocking_threads; ++i) {
    asio::thread_pool* pool = &runtime->pool_;
    auto thread = core::spawn_guarded_joinable("blocking", [pool] { pool->attach(); });
    if (!thread) {
      runtime->stop_and_join();
      return thread.take_error();
    }
    runtime->threads_.push_back(std::move(*thread));
    // Counts only the blocking threads that actually started.
    ++runtime->blocking_threads_;
  }
  return runtime;
}

void AsyncRuntime::stop_and_join() {
  // Dropping the guard and stopping both lets each io thread's run() return and each pool thread
  // detach, so every join below returns.
  io_work_.reset();
  io_.stop();
  pool_.stop();
  for (core::GuardedThread& thread : threads_) thread.join();
  // Clearing the threads makes the destructor's second call join nothing after a failed start.
  threads_.clear();
}

AsyncRuntime::~AsyncRuntime() { stop_and_join(); }

}  // namespace morvek::app
