#include "app/capture/background_work.h"

#include <new>
#include <utility>

namespace morvek::app {

BackgroundWork::BackgroundWork(Work work) : work_(std::move(work)) {
  // A thread that cannot be had, for want of memory or otherwise, leaves the
  // work to take().
  try {
    auto thread = core::spawn_guarded_joinable("capture-work", [this] {
      // Nothing escapes to the thread's guard: what the work throws belongs
      // to the caller, who meets it in take() as if it had run the work.
      try {
        result_ = work_();
      } catch (...) {
        thrown_ = std::current_exception();
      }
    });
    if (thread) thread_ = std::move(thread).value();
  } catch (const std::bad_alloc&) {
    thread_.reset();
  }
}

BackgroundWork::~BackgroundWork() { wait(); }

void BackgroundWork::wait() noexcept {
  if (!thread_) return;
  static_cast<void>(thread_->join());
  thread_.reset();
}

core::Result<std::string> BackgroundWork::take() {
  wait();
  if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
  // No result and nothing thrown: the work never ran (no thread started, or
  // the thread failed before its body), so it runs here.
  if (!result_) return work_();
  core::Result<std::string> result = std::move(*result_);
  result_.reset();
  return result;
}

}  // namespace morvek::app
