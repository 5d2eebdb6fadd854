#include "app/capture/background_compression.h"

#include <new>
#include <utility>

#include "core/allocation_failure.h"
#include "snapshot-store/object_file.h"

namespace morvek::app {
namespace {

core::Result<std::string> compress(std::string_view bytes) {
  return core::failed_allocation_as_error([bytes] { return store::compress_object(bytes); });
}

}  // namespace

BackgroundCompression::BackgroundCompression(std::string_view bytes) : bytes_(bytes) {
  // compressed_ is written by the thread alone until it is joined. A thread
  // that cannot be had, for want of memory or otherwise, leaves the work to
  // take().
  try {
    auto thread =
        core::spawn_guarded_joinable("compress", [this] { compressed_ = compress(bytes_); });
    if (thread) thread_ = std::move(thread).value();
  } catch (const std::bad_alloc&) {
    thread_.reset();
  }
}

BackgroundCompression::~BackgroundCompression() { wait(); }

void BackgroundCompression::wait() noexcept {
  if (!thread_) return;
  // A body that ended in a panic (already reported) left no result: take()
  // then compresses here, as if the thread had never started.
  if (!thread_->join()) compressed_.reset();
  thread_.reset();
}

core::Result<std::string> BackgroundCompression::take() {
  wait();
  if (!compressed_) return compress(bytes_);
  core::Result<std::string> result = std::move(*compressed_);
  compressed_.reset();
  return result;
}

}  // namespace morvek::app
