/*
 * Wraps the thread-agnostic MemoryReturnSchedule in a mutex and runs a background thread that
 * gives memory back when the schedule says it is due. Every change to the schedule is made under
 * mutex_ and then wakes the thread through changed_. The thread calls give_back_ with the lock
 * released. A Running guard counts each command as running from its construction to its
 * destruction.
 */
#include "app/core/memory_return.h"

#include <utility>

#include "core/log.h"
#include "platform/heap.h"

namespace morvek::app {
namespace {

namespace log = core::log;
constexpr std::string_view kLogTarget = "gridkeep_lib";

}  // namespace

void MemoryReturnSchedule::large_work_done(Clock::time_point now) {
  waiting_ = true;
  last_active_ = now;
}

void MemoryReturnSchedule::command_started(Clock::time_point now) {
  running_ += 1;
  last_active_ = now;
}

void MemoryReturnSchedule::command_ended(Clock::time_point now) {
  // An end with no command counted leaves the count at zero instead of wrapping.
  if (running_ > 0) running_ -= 1;
  last_active_ = now;
}

void MemoryReturnSchedule::activity(Clock::time_point now) { last_active_ = now; }

std::optional<MemoryReturnSchedule::Clock::time_point> MemoryReturnSchedule::due() const {
  if (!waiting_ || running_ > 0) return std::nullopt;
  // With quiet at 2 s and the last activity at t, the work is due at t + 2 s; each later start,
  // end or activity pushes that time back.
  return last_active_ + quiet_;
}

bool MemoryReturnSchedule::take_due(Clock::time_point now) {
  const std::optional<Clock::time_point> at = due();
  if (!at || now < *at) return false;
  // Cleared here, so due() answers nothing until the next large_work_done.
  waiting_ = false;
  return true;
}

MemoryReturn::MemoryReturn() : MemoryReturn(Options{}) {}

MemoryReturn::MemoryReturn(Options options)
    : give_back_(options.give_back ? std::move(options.give_back)
                                   : std::function<void()>(platform::return_free_memory)),
      large_work_bytes_(options.large_work_bytes),
      clock_(options.clock != nullptr ? *options.clock : core::SteadyClock::instance()),
      schedule_(options.quiet) {
  // The thread starts in the constructor body, after every member it reads has been initialised.
  core::Result<core::GuardedThread> started =
      core::spawn_guarded_joinable("memory-return", [this] { run(); });
  if (started) {
    thread_.emplace(std::move(*started));
  } else {
    log::warn(kLogTarget, "Memory left by large comparisons is kept",
              {log::field("error", started.error())});
  }
}

MemoryReturn::~MemoryReturn() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock that run holds while it checks stopping_ and starts to wait, so the
    // notify below cannot arrive between that check and the wait.
    stopping_ = true;
  }
  changed_.notify_all();
  // run checks stopping_ again only after give_back_ returns, so the join also waits for a giving
  // back that is under way.
  if (thread_) thread_->join();
}

void MemoryReturn::large_work_done() {
  {
    std::lock_guard lock(mutex_);
    schedule_.large_work_done(clock_.now());
  }
  changed_.notify_all();
}

void MemoryReturn::activity() {
  {
    std::lock_guard lock(mutex_);
    schedule_.activity(clock_.now());
  }
  changed_.notify_all();
}

MemoryReturnSchedule MemoryReturn::schedule() const {
  std::lock_guard lock(mutex_);
  return schedule_;
}

MemoryReturn::Running::Running(MemoryReturn* owner) : owner_(owner) {
  {
    std::lock_guard lock(owner_->mutex_);
    owner_->schedule_.command_started(owner_->clock_.now());
  }
  owner_->changed_.notify_all();
}

MemoryReturn::Running::Running(Running&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)) {}

MemoryReturn::Running::~Running() {
  if (owner_ != nullptr) owner_->command_ended();
}

void MemoryReturn::command_ended() {
  {
    std::lock_guard lock(mutex_);
    schedule_.command_ended(clock_.now());
  }
  changed_.notify_all();
}

void MemoryReturn::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const std::optional<Clock::time_point> due = schedule_.due();
    const Clock::time_point now = clock_.now();
    if (!due) {
      // With nothing due, the thread sleeps until the schedule changes; a spurious wake only loops
      // back.
      changed_.wait(lock);
    } else if (!schedule_.take_due(now)) {
      // What is left by the schedule's own clock: its times are no
      // deadline on the system's when a test gives it another.
      changed_.wait_for(lock, *due - now);
    } else {
      // The lock is released for the slow call, so commands and activity are recorded without
      // waiting for it; a command that starts meanwhile does not stop a giving back already under
      // way.
      lock.unlock();
      give_back_();
      lock.lock();
    }
  }
}

}  // namespace morvek::app
