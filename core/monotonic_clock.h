#pragma once

// A clock that only moves forward, for measuring how long something took and
// for deadlines. It is a separate interface from the UTC Clock because a
// change of the wall clock must never make a check look slow or a wait end
// early; tests substitute a clock they move by hand.

#include <chrono>

namespace morvek::core {

using MonotonicTime = std::chrono::steady_clock::time_point;

class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual MonotonicTime now() const = 0;
};

class SteadyClock final : public MonotonicClock {
 public:
  MonotonicTime now() const override { return std::chrono::steady_clock::now(); }
  static const SteadyClock& instance() {
    static const SteadyClock clock;
    return clock;
  }
};

}  // namespace morvek::core
