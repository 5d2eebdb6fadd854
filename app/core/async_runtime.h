#pragma once

// The async runtime: an io_context run by a few threads for command tasks and
// the pipe server's I/O, and a pool of threads for blocking work (command
// bodies, pipe requests). A body may wait seconds on the Capture lock, so the
// pool is large enough that waiting bodies never starve the others, and no
// task ever waits on the io_context's threads.
//
// run_blocking hands a body to the pool and resumes the waiting task when the
// body is done. A body that panics, or that the pool drops without running
// (the runtime was stopped), answers the caller's prefix followed by
// "task panicked: <what>" or "task was cancelled".
//
// Coroutines on this runtime are free or member functions taking their
// parameters by value: GCC 12 miscompiles capturing lambda coroutines.

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/guarded_thread.h"
#include "core/result.h"

namespace morvek::app {

template <class T>
using BlockingBody = std::function<core::Result<T>()>;

// "task panicked: <what>", <what> being the panic's message (or "non-string
// panic payload"), and "task was cancelled": how a blocking task that did not
// finish is described after the caller's prefix.
std::string panicked_task_text(std::exception_ptr error);
inline constexpr std::string_view kCancelledTaskText = "task was cancelled";

namespace detail {

// Runs a body, turning a panic into the prefixed text after reporting it
// through the panic hook.
std::optional<std::string> run_blocking_body(const std::function<void()>& body,
                                             const std::string& prefix);

// One blocking body on its way through the pool. Completing it posts the
// handler, with the result, to the handler's own executor. A job the pool
// destroys without running it completes as cancelled.
template <class T, class Handler>
class BlockingJob {
 public:
  BlockingJob(Handler handler, std::string prefix, BlockingBody<T> body)
      : work_(asio::make_work_guard(asio::get_associated_executor(handler))),
        handler_(std::move(handler)),
        prefix_(std::move(prefix)),
        body_(std::move(body)) {}
  BlockingJob(const BlockingJob&) = delete;
  BlockingJob& operator=(const BlockingJob&) = delete;

  ~BlockingJob() {
    if (!handler_) return;
    try {
      complete(core::Error{prefix_ + std::string(kCancelledTaskText)});
    } catch (...) {
      // Out of memory while cancelling: the waiting task is dropped with
      // its executor.
    }
  }

  void run() {
    std::optional<core::Result<T>> result;
    std::optional<std::string> failure =
        run_blocking_body([this, &result] { result.emplace(body_()); }, prefix_);
    if (failure) {
      complete(core::Error{std::move(*failure)});
    } else {
      complete(std::move(*result));
    }
  }

 private:
  void complete(core::Result<T> result) {
    Handler handler = std::move(*handler_);
    handler_.reset();
    auto executor = asio::get_associated_executor(handler);
    asio::post(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
      std::move(handler)(std::move(result));
    });
    work_.reset();
  }

  asio::executor_work_guard<asio::associated_executor_t<Handler>> work_;
  std::optional<Handler> handler_;
  std::string prefix_;
  BlockingBody<T> body_;
};

}  // namespace detail

// Runs `body` on `pool` and completes `token` with its result, on the
// executor associated with the completion handler (a coroutine's own with
// asio::use_awaitable). Never blocks the calling thread.
template <class T, class CompletionToken>
auto async_run_blocking(asio::thread_pool::executor_type pool, std::string prefix,
                        BlockingBody<T> body, CompletionToken&& token) {
  auto initiation = [](auto handler, asio::thread_pool::executor_type pool_executor,
                       std::string job_prefix, BlockingBody<T> job_body) {
    using Job = detail::BlockingJob<T, std::decay_t<decltype(handler)>>;
    auto job =
        std::make_shared<Job>(std::move(handler), std::move(job_prefix), std::move(job_body));
    asio::post(pool_executor, [job]() { job->run(); });
  };
  return asio::async_initiate<CompletionToken, void(core::Result<T>)>(
      initiation, token, pool, std::move(prefix), std::move(body));
}

// The awaitable form: `co_await run_blocking<T>(pool, prefix, body)`.
template <class T>
asio::awaitable<core::Result<T>> run_blocking(asio::thread_pool::executor_type pool,
                                              std::string prefix, BlockingBody<T> body) {
  return async_run_blocking<T>(pool, std::move(prefix), std::move(body), asio::use_awaitable);
}

class AsyncRuntime {
 public:
  // Captures hold the Capture lock for seconds while other bodies queue
  // behind it; at least this many pool threads keep the rest moving.
  static constexpr size_t kMinBlockingThreads = 16;

  struct Options {
    size_t io_threads = 2;
    size_t blocking_threads = 32;  // raised to kMinBlockingThreads when lower
  };

  // Starts every thread. Fails, stopping what started, when one cannot
  // start: "failed to spawn thread: " + the system's text.
  static core::Result<std::unique_ptr<AsyncRuntime>> start(Options options);
  static core::Result<std::unique_ptr<AsyncRuntime>> start() { return start(Options{}); }

  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;
  // Stops both and waits for their threads. The application never gets
  // here (it ends with _exit); tests do.
  ~AsyncRuntime();

  asio::io_context& io_context() { return io_; }
  asio::thread_pool& blocking_pool() { return pool_; }
  size_t blocking_thread_count() const { return blocking_threads_; }

  template <class T>
  asio::awaitable<core::Result<T>> run_blocking(std::string prefix, BlockingBody<T> body) {
    return app::run_blocking<T>(pool_.get_executor(), std::move(prefix), std::move(body));
  }

 private:
  AsyncRuntime();
  void stop_and_join();

  // Declared before the pool: jobs the pool drops when it is destroyed post
  // their cancellation to the io_context, which must still exist then.
  asio::io_context io_;
  asio::thread_pool pool_{0};  // no threads of its own: ours attach to it
  asio::executor_work_guard<asio::io_context::executor_type> io_work_;
  std::vector<core::GuardedThread> threads_;
  size_t blocking_threads_ = 0;
};

}  // namespace morvek::app
