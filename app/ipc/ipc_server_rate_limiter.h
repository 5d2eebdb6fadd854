#pragma once

// The one request credit that all IPC connections share. Every frame that
// reaches it costs 50 ms of credit; credit comes back in real time, up to
// 2 s. The sustained rate over all connections together is therefore 20
// frames a second, with bursts of up to 40 after a pause.

#include <chrono>

#include "core/monotonic_clock.h"
#include "core/poison_mutex.h"
#include "core/result.h"

namespace morvek::app {

class RequestRateLimiter {
 public:
  static constexpr std::chrono::nanoseconds kCost = std::chrono::milliseconds(50);
  static constexpr std::chrono::nanoseconds kCapacity = std::chrono::seconds(2);

  // A new limiter holds the full credit. The clock is kept by reference and
  // must outlive the limiter.
  explicit RequestRateLimiter(const core::MonotonicClock& clock = core::SteadyClock::instance());

  // True when the frame may go on (its cost is then taken), false when the
  // credit is short (it is then left as it was). Fails only when a panic
  // poisoned the limiter's lock.
  core::Result<bool> allow();

  // The credit after the last call, for tests.
  core::Result<std::chrono::nanoseconds> credit();

 private:
  struct State {
    std::chrono::nanoseconds credit;
    core::MonotonicTime last_refill;
  };

  const core::MonotonicClock* clock_;
  core::PoisonMutex<State> state_;
};

}  // namespace morvek::app
