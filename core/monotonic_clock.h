#pragma once

// Monotonic time: the clock of intervals, rates and deadlines, which never
// jumps when the wall clock is set. Injectable, like the UTC clock of
// core/time.h, so tests step it instead of waiting.

#include <chrono>

namespace morvek::core {

using MonotonicTime = std::chrono::steady_clock::time_point;

class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual MonotonicTime now() const = 0;
};

class SystemMonotonicClock final : public MonotonicClock {
 public:
  MonotonicTime now() const override;
  static const SystemMonotonicClock& instance();
};

}  // namespace morvek::core
