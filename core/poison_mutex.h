#pragma once

// A mutex that owns the value it guards. A guard destroyed while an exception
// unwinds (a panic) marks the mutex poisoned for good: the guarded value may
// be half-changed, so every later lock() reports the lock's fixed text
// instead of handing it out.

#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "core/result.h"

namespace morvek::core {

template <class T>
class PoisonMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          uncaught_at_entry_(other.uncaught_at_entry_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > uncaught_at_entry_) {
        owner_->poisoned_.store(true, std::memory_order_release);
      }
    }

    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }
    const T& operator*() const { return owner_->value_; }
    const T* operator->() const { return &owner_->value_; }

   private:
    friend class PoisonMutex;
    explicit Guard(PoisonMutex* owner)
        : owner_(owner), lock_(owner->mutex_), uncaught_at_entry_(std::uncaught_exceptions()) {}

    PoisonMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int uncaught_at_entry_;
  };

  template <class... Args>
  explicit PoisonMutex(std::string poisoned_text, Args&&... args)
      : poisoned_text_(std::move(poisoned_text)), value_(std::forward<Args>(args)...) {}

  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  // Waits for the lock. A poisoned mutex is reported, never cleared.
  Result<Guard> lock() {
    Guard guard(this);
    if (poisoned_.load(std::memory_order_acquire)) {
      return Error{poisoned_text_};
    }
    return Result<Guard>(std::move(guard));
  }

  bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }
  const std::string& poisoned_text() const { return poisoned_text_; }

 private:
  std::string poisoned_text_;
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace morvek::core
