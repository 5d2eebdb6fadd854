#pragma once

// Stand-ins for the clock and the file probe, so tests decide how long a
// lock-file check takes and what it finds without touching a real share.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "core/monotonic_clock.h"
#include "platform/file_probe.h"

namespace morvek::app::testing {

// A monotonic clock that moves only when told.
class ManualMonotonicClock final : public core::MonotonicClock {
 public:
  core::MonotonicTime now() const override {
    return core::MonotonicTime(std::chrono::nanoseconds(nanos_.load()));
  }
  void advance(std::chrono::nanoseconds by) { nanos_ += by.count(); }

 private:
  // Far from zero, so "before" and "after" never meet the clock's epoch.
  std::atomic<std::int64_t> nanos_{std::int64_t{1'000'000} * 1'000'000'000};
};

// Answers from a table (paths not in it: no_file), recording every path
// asked. A path's check can "take" a given time on the clock, and the probe
// can be made to stop inside the next check until released.
class ScriptedProbe final : public platform::FileProbe {
 public:
  explicit ScriptedProbe(ManualMonotonicClock* clock = nullptr) : clock_(clock) {}

  struct Script {
    platform::ProbeAnswer answer = platform::ProbeAnswer::file;
    std::chrono::nanoseconds takes{0};
  };

  void set(const std::filesystem::path& path, Script script) {
    std::lock_guard lock(mutex_);
    scripts_[path] = script;
  }
  void remove(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    scripts_.erase(path);
  }
  std::vector<std::filesystem::path> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  void forget_asked() {
    std::lock_guard lock(mutex_);
    asked_.clear();
  }

  // The next check waits inside the probe until release().
  void hold_next() {
    std::lock_guard lock(mutex_);
    hold_next_ = true;
  }
  void wait_until_held() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return held_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    hold_next_ = false;
    changed_.notify_all();
  }

  platform::ProbeAnswer probe(const std::filesystem::path& path) override {
    std::unique_lock lock(mutex_);
    asked_.push_back(path);
    if (hold_next_) {
      hold_next_ = false;
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !held_; });
    }
    const auto found = scripts_.find(path);
    if (found == scripts_.end()) return platform::ProbeAnswer::no_file;
    if (clock_ != nullptr) clock_->advance(found->second.takes);
    return found->second.answer;
  }

 private:
  ManualMonotonicClock* clock_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::filesystem::path, Script> scripts_;
  std::vector<std::filesystem::path> asked_;
  bool hold_next_ = false;
  bool held_ = false;
};

}  // namespace morvek::app::testing
