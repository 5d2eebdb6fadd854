#pragma once

// Stands in for giving memory back in the tests of MemoryReturn and of its
// wiring: counts the times it is called, lets a test wait for the next, and
// records what an observer finds true at each.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace morvek::app::testing {

class GiveBackCounter {
 public:
  void give_back() {
    std::lock_guard lock(mutex_);
    count_ += 1;
    if (observe_) seen_.push_back(observe_());
    changed_.notify_all();
  }
  // What give_back records each time; cleared before what it reads is gone.
  void observe(std::function<bool()> observe) {
    std::lock_guard lock(mutex_);
    observe_ = std::move(observe);
  }
  // Waits (at most a minute, so that a failure ends) for the count to reach `n`.
  bool wait_for(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return count_ >= n; });
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }
  std::vector<bool> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
  std::function<bool()> observe_;
  std::vector<bool> seen_;
};

}  // namespace morvek::app::testing
