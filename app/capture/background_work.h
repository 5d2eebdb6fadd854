#pragma once

// One piece of a capture's work run on a thread of its own while the capture
// goes on with another: the workbook's bytes are stored while the payload is
// serialised. The work is what the capture
// would otherwise run itself, so its texts and what it stores are the same;
// only its result is collected later, and in the capture's own order, so the
// first failure reported is the one a capture doing one thing at a time
// would meet.

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "core/guarded_thread.h"
#include "core/result.h"

namespace morvek::app {

class BackgroundWork {
 public:
  using Work = std::function<core::Result<std::string>()>;

  // Starts `work`. Whatever it reads must stay alive and unchanged until
  // take() returns or this object ends. When no thread can be started the
  // work runs in take() instead.
  explicit BackgroundWork(Work work);
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;
  // Waits for the thread, so the work never outlives what it reads, whatever
  // road the caller leaves by.
  ~BackgroundWork();

  // The work's result. An exception the work threw (a failed allocation
  // among them) is thrown again here, in the caller's thread, just as if the
  // caller had run the work itself. Call once.
  core::Result<std::string> take();

 private:
  void wait() noexcept;

  Work work_;
  // Written by the thread alone until it is joined.
  std::optional<core::Result<std::string>> result_;
  std::exception_ptr thrown_;
  std::optional<core::GuardedThread> thread_;
};

}  // namespace morvek::app
