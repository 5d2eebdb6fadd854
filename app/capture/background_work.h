#pragma once

// One piece of work run on a thread of its own while the caller goes on with
// another: a capture stores the workbook's bytes while it serialises the
// payload, and a comparison reads one snapshot while it reads the other. The
// work is what the caller would otherwise run itself, so its texts and what
// it stores are the same; only its result is collected later, and in the
// caller's own order, so the first failure reported is the one a caller doing
// one thing at a time would meet.

#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "core/guarded_thread.h"

namespace morvek::app {

template <class Result>
class BackgroundWork {
 public:
  using Work = std::function<Result()>;

  // Starts `work` on a thread named `thread_name`. Whatever it reads must
  // stay alive and unchanged until take() returns or this object ends. When
  // no thread can be started the work runs in take() instead.
  BackgroundWork(Work work, std::string thread_name) : work_(std::move(work)) {
    // A thread that cannot be had, for want of memory or otherwise, leaves
    // the work to take().
    try {
      auto thread = core::spawn_guarded_joinable(std::move(thread_name), [this] {
        // Nothing escapes to the thread's guard: what the work throws
        // belongs to the caller, who meets it in take() as if it had run the
        // work.
        try {
          result_.emplace(work_());
        } catch (...) {
          thrown_ = std::current_exception();
        }
      });
      if (thread) thread_ = std::move(thread).value();
    } catch (const std::bad_alloc&) {
      thread_.reset();
    }
  }
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;
  // Waits for the thread, so the work never outlives what it reads, whatever
  // road the caller leaves by.
  ~BackgroundWork() { wait(); }

  // The work's result. An exception the work threw (a failed allocation
  // among them) is thrown again here, in the caller's thread, just as if the
  // caller had run the work itself. Call once.
  Result take() {
    wait();
    if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
    // No result and nothing thrown: the work never ran (no thread started,
    // or the thread failed before its body), so it runs here.
    if (!result_) return work_();
    Result result = std::move(*result_);
    result_.reset();
    return result;
  }

 private:
  void wait() noexcept {
    if (!thread_) return;
    static_cast<void>(thread_->join());
    thread_.reset();
  }

  Work work_;
  // Written by the thread alone until it is joined.
  std::optional<Result> result_;
  std::exception_ptr thrown_;
  std::optional<core::GuardedThread> thread_;
};

template <class F>
BackgroundWork(F, std::string) -> BackgroundWork<std::invoke_result_t<F&>>;

}  // namespace morvek::app
