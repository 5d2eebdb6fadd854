#pragma once

// Gives back to the system, off the answers' path, the free pages that a
// large piece of work (a comparison of a million cells) left inside the
// heaps of the threads that did it.
//
// Not in the body that did the work: on heaps full of small freed blocks
// giving back takes from a tenth of a second to seconds, the answer would
// wait for it, and a thread that allocates from a heap being gone through
// waits meanwhile. So a body only says that it left much behind; giving
// back runs on a thread of its own once no command has been running for
// `quiet`, and never starts while one runs. A small piece of work asks for
// nothing: what it leaves is served again by the next one.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "core/guarded_thread.h"

namespace morvek::app {

inline constexpr std::chrono::seconds kQuietBeforeMemoryReturn{2};

// Bytes of stored snapshots read from which a comparison counts as large:
// below this, what its cells leave in the heaps is a few megabytes.
inline constexpr uint64_t kLargeComparisonBytes = uint64_t{64} << 20;

// When giving back is due. Thread-agnostic; the caller serialises the calls.
class MemoryReturnSchedule {
 public:
  using Clock = std::chrono::steady_clock;

  explicit MemoryReturnSchedule(Clock::duration quiet = kQuietBeforeMemoryReturn) : quiet_(quiet) {}

  // A piece of work that left much behind is over.
  void large_work_done(Clock::time_point now);
  void command_started(Clock::time_point now);
  void command_ended(Clock::time_point now);

  // When giving back is due: nothing while no large work waits for it or
  // while a command runs.
  std::optional<Clock::time_point> due() const;
  // True once when giving back is due at `now`; nothing is due after until
  // another large piece of work.
  bool take_due(Clock::time_point now);

 private:
  Clock::duration quiet_;
  bool waiting_ = false;
  size_t running_ = 0;
  Clock::time_point last_active_{};
};

class MemoryReturn {
 public:
  using Clock = MemoryReturnSchedule::Clock;

  struct Options {
    Clock::duration quiet = kQuietBeforeMemoryReturn;
    // What gives the memory back: platform::return_free_memory by default.
    std::function<void()> give_back;
  };

  // Starts the thread that gives back; without it (the system refused a
  // thread, which is logged) nothing is given back.
  MemoryReturn();
  explicit MemoryReturn(Options options);
  // Stops it; a giving back under way ends first.
  ~MemoryReturn();
  MemoryReturn(const MemoryReturn&) = delete;
  MemoryReturn& operator=(const MemoryReturn&) = delete;

  // A piece of work that left much behind is over; its answer may still be
  // on its way.
  void large_work_done();

  // Held while a command runs.
  class Running {
   public:
    explicit Running(MemoryReturn* owner);
    ~Running();
    Running(Running&& other) noexcept;
    Running& operator=(Running&&) = delete;
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

   private:
    MemoryReturn* owner_;
  };
  Running command_running() { return Running(this); }

 private:
  void run();
  void command_ended();

  std::function<void()> give_back_;
  std::mutex mutex_;
  std::condition_variable changed_;
  MemoryReturnSchedule schedule_;
  bool stopping_ = false;
  std::optional<core::GuardedThread> thread_;
};

}  // namespace morvek::app
