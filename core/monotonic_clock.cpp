#include "core/monotonic_clock.h"

namespace morvek::core {

const SteadyClock& SteadyClock::instance() {
  static const SteadyClock clock;
  return clock;
}

}  // namespace morvek::core
