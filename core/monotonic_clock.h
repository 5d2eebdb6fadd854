#pragma once

// Monotonic time for intervals, debounces and deadlines: it never jumps when
// the wall clock is set, and it can be injected so tests step it by hand
// instead of waiting.

#include <atomic>
#include <chrono>

namespace morvek::core {

using MonotonicTime = std::chrono::steady_clock::time_point;

class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual MonotonicTime now() const = 0;
};

// The system's monotonic clock.
class SteadyClock final : public MonotonicClock {
 public:
  MonotonicTime now() const override { return std::chrono::steady_clock::now(); }
  static const SteadyClock& instance();
};

// A clock that moves only when told to. Safe to read from one thread while
// another moves it.
class ManualMonotonicClock final : public MonotonicClock {
 public:
  // Starts at an arbitrary fixed instant, far from the clock's epoch so that
  // tests may step back from it.
  ManualMonotonicClock() : ManualMonotonicClock(MonotonicTime(std::chrono::hours(24))) {}
  explicit ManualMonotonicClock(MonotonicTime start) : ticks_(start.time_since_epoch().count()) {}

  MonotonicTime now() const override {
    return MonotonicTime(MonotonicTime::duration(ticks_.load(std::memory_order_acquire)));
  }
  void advance(MonotonicTime::duration step) {
    ticks_.fetch_add(step.count(), std::memory_order_acq_rel);
  }

 private:
  std::atomic<MonotonicTime::rep> ticks_;
};

}  // namespace morvek::core
