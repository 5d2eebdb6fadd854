#include "app/capture/background_work.h"

#include <new>
#include <utility>

#include "core/allocation_failure.h"

namespace morvek::app {

BackgroundWork::BackgroundWork(Work work) : work_(std::move(work)) {
  // result_ is written by the thread alone until it is joined. A thread that
  // cannot be had, for want of memory or otherwise, leaves the work to take().
  try {
    auto thread = core::spawn_guarded_joinable(
        "capture-work", [this] { result_ = core::failed_allocation_as_error(work_); });
    if (thread) thread_ = std::move(thread).value();
  } catch (const std::bad_alloc&) {
    thread_.reset();
  }
}

BackgroundWork::~BackgroundWork() { wait(); }

void BackgroundWork::wait() noexcept {
  if (!thread_) return;
  // A body that ended in a panic (already reported) left no result: take()
  // then runs the work here, as if the thread had never started.
  if (!thread_->join()) result_.reset();
  thread_.reset();
}

core::Result<std::string> BackgroundWork::take() {
  wait();
  if (!result_) return core::failed_allocation_as_error(work_);
  core::Result<std::string> result = std::move(*result_);
  result_.reset();
  return result;
}

}  // namespace morvek::app
