/*
 * Tests AsyncRuntime: the size of its blocking pool, how run_blocking answers a body's value or
 * error, how panics and thrown values become a prefixed error and reach the panic hook, how a body
 * the pool drops answers cancelled, and that blocking bodies leave the io_context free. await_on
 * connects a test thread to the runtime by spawning a coroutine on the io_context and waiting on a
 * promise that the coroutine fulfils.
 */
#include "app/core/async_runtime.h"

#include <gtest/gtest.h>

#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <condition_variable>
#include <future>
#include <mutex>

#include "app/storage/tests/app_test_support.h"
#include "core/panic.h"

namespace morvek::app {
namespace {

using core::Result;

// A free coroutine, by value, as the runtime's rule asks.
asio::awaitable<void> await_blocking(AsyncRuntime* runtime, std::string prefix,
                                     BlockingBody<std::string> body,
                                     std::promise<Result<std::string>> done) {
  // The body runs on the blocking pool while this coroutine is suspended, and it resumes with the
  // body's Result.
  Result<std::string> result =
      co_await runtime->run_blocking<std::string>(std::move(prefix), std::move(body));
  done.set_value(std::move(result));
}

// Blocks the calling thread until the coroutine sets the promise; calling it from the io thread of
// a one-thread runtime would wait forever.
Result<std::string> await_on(AsyncRuntime& runtime, std::string prefix,
                             BlockingBody<std::string> body) {
  std::promise<Result<std::string>> promise;
  auto future = promise.get_future();
  asio::co_spawn(runtime.io_context(),
                 await_blocking(&runtime, std::move(prefix), std::move(body), std::move(promise)),
                 asio::detached);
  return future.get();
}

std::unique_ptr<AsyncRuntime> small_runtime() {
  // Asks for one thread of each kind; the blocking pool is raised to its minimum anyway, as the
  // first test checks.
  auto runtime = AsyncRuntime::start({1, 1});
  EXPECT_TRUE(runtime.ok());
  return runtime ? std::move(*runtime) : nullptr;
}

// A request below the minimum is raised to kMinBlockingThreads, while a larger one is kept: 40
// stays 40.
TEST(AsyncRuntime, PoolHasAtLeastSixteenThreads) {
  auto runtime = small_runtime();
  EXPECT_EQ(runtime->blocking_thread_count(), AsyncRuntime::kMinBlockingThreads);
  auto bigger = AsyncRuntime::start({2, 40});
  ASSERT_TRUE(bigger.ok());
  EXPECT_EQ((*bigger)->blocking_thread_count(), 40u);
}

TEST(AsyncRuntime, AnswersTheBodysValueOrItsError) {
  auto runtime = small_runtime();
  auto value = await_on(*runtime, "P: ", [] { return Result<std::string>("done"); });
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, "done");
  auto error =
      await_on(*runtime, "P: ", [] { return Result<std::string>(core::Error{"It failed."}); });
  ASSERT_FALSE(error.ok());
  EXPECT_EQ(error.error(), "It failed.");  // a body's own error is not prefixed
}

// Each answer is the prefix, then "task panicked: ", then the message, with a fixed text for a
// thrown value that carries no message; the hook sees the bare messages in the same order.
TEST(AsyncRuntime, PanicAnswersThePrefixAndReachesTheHook) {
  auto runtime = small_runtime();
  std::vector<std::string> reported;
  std::mutex mutex;
  // The hook is swapped for a recorder here and restored below, so later tests see the earlier
  // hook.
  core::PanicHook previous = core::set_panic_hook([&](const core::PanicInfo& info) {
    std::lock_guard lock(mutex);
    reported.push_back(info.message);
  });
  struct Case {
    BlockingBody<std::string> body;
    std::string_view answer;
  };
  const Case cases[] = {
      {[]() -> Result<std::string> { core::panic("boom"); },
       "Background operation failed: task panicked: boom"},
      {[]() -> Result<std::string> { throw std::runtime_error("bad state"); },
       "Background operation failed: task panicked: bad state"},
      {[]() -> Result<std::string> { throw 42; },
       "Background operation failed: task panicked: non-string panic payload"},
  };
  for (const Case& c : cases) {
    auto answer = await_on(*runtime, "Background operation failed: ", c.body);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), c.answer);
  }
  core::set_panic_hook(previous);
  EXPECT_EQ(reported, (std::vector<std::string>{"boom", "bad state", "non-string panic payload"}));
  // The pool goes on serving.
  EXPECT_EQ(*await_on(*runtime, "", [] { return Result<std::string>("after"); }), "after");
}

// A body the pool drops without running it (the pool stopped) answers the
// prefix and "task was cancelled".
TEST(AsyncRuntime, DroppedBodyAnswersCancelled) {
  asio::io_context io;
  std::optional<Result<std::string>> answer;
  bool ran = false;
  {
    asio::thread_pool stopped(0);  // no thread ever runs its work
    // The completion handler is bound to io, so the answer arrives only when io.run() runs after
    // the pool is gone.
    async_run_blocking<std::string>(
        stopped.get_executor(), "Recovery failed: ",
        [&ran] {
          ran = true;
          return Result<std::string>("never");
        },
        asio::bind_executor(io,
                            [&answer](Result<std::string> result) { answer = std::move(result); }));
    // Stopping the pool and then leaving the scope destroys it with the body still queued, which
    // drops the body without running it.
    stopped.stop();
  }
  io.run();
  EXPECT_FALSE(ran);
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->ok());
  EXPECT_EQ(answer->error(), "Recovery failed: task was cancelled");
}

// Bodies that wait never hold the io_context's thread: with one io thread,
// many bodies block at once and the runtime still completes another task.
TEST(AsyncRuntime, WaitingBodiesDoNotBlockTasks) {
  auto runtime = small_runtime();
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  int waiting = 0;
  std::vector<std::future<Result<std::string>>> blocked;
  // Eight bodies each hold a blocking thread; the pool has at least sixteen, so threads remain
  // free for the quick body.
  for (int i = 0; i < 8; ++i) {
    blocked.push_back(std::async(std::launch::async, [&] {
      return await_on(*runtime, "", [&] {
        std::unique_lock lock(mutex);
        ++waiting;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        return Result<std::string>("released");
      });
    }));
  }
  {
    std::unique_lock lock(mutex);
    // The test waits until all eight are inside their bodies, so the quick call surely overlaps
    // them.
    cv.wait(lock, [&] { return waiting == 8; });
  }
  EXPECT_EQ(*await_on(*runtime, "", [] { return Result<std::string>("quick"); }), "quick");
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  cv.notify_all();
  for (auto& f : blocked) EXPECT_EQ(*f.get(), "released");
}

}  // namespace
}  // namespace morvek::app
