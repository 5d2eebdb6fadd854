#include "app/ipc/ipc_server_rate_limiter.h"

#include <cstdint>
#include <limits>

namespace morvek::app {
namespace {

// now - then for now >= then, saturating: a fake or far-off clock must not
// overflow the difference into a negative credit.
std::chrono::nanoseconds elapsed_between(core::MonotonicTime then, core::MonotonicTime now) {
  const auto a = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
  const auto b = std::chrono::duration_cast<std::chrono::nanoseconds>(then.time_since_epoch());
  int64_t difference = 0;
  if (__builtin_sub_overflow(a.count(), b.count(), &difference)) {
    return std::chrono::nanoseconds(std::numeric_limits<int64_t>::max());
  }
  return std::chrono::nanoseconds(difference);
}

}  // namespace

RequestRateLimiter::RequestRateLimiter(const core::MonotonicClock& clock)
    : clock_(&clock), state_("IPC rate limiter lock poisoned", State{kCapacity, clock.now()}) {}

core::Result<bool> RequestRateLimiter::allow() {
  auto state = state_.lock();
  if (!state) return state.take_error();
  // Read under the lock, so that refills happen in the order of their times.
  const core::MonotonicTime now = clock_->now();
  State& s = **state;
  // A clock that went back leaves the credit as it was rather than shrinking it.
  if (now >= s.last_refill) {
    const std::chrono::nanoseconds elapsed = elapsed_between(s.last_refill, now);
    s.credit = elapsed >= kCapacity - s.credit ? kCapacity : s.credit + elapsed;
    s.last_refill = now;
  }
  if (s.credit < kCost) return false;
  s.credit -= kCost;
  return true;
}

core::Result<std::chrono::nanoseconds> RequestRateLimiter::credit() {
  auto state = state_.lock();
  if (!state) return state.take_error();
  return (**state).credit;
}

}  // namespace morvek::app
