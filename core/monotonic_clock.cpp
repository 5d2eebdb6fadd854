/*
 * Reads std::chrono::steady_clock and serves one shared SystemMonotonicClock, built on first use.
 */
#include "core/monotonic_clock.h"

namespace morvek::core {

MonotonicTime SystemMonotonicClock::now() const { return std::chrono::steady_clock::now(); }

const SystemMonotonicClock& SystemMonotonicClock::instance() {
  static const SystemMonotonicClock clock;
  return clock;
}

}  // namespace morvek::core
