#pragma once

// Gives back to the system, off the answers' path, the free pages that a
// large piece of work (a comparison of a million cells) left inside the
// heaps of the threads that did it.
//
// Not in the body that did the work: on heaps full of small freed blocks
// giving back takes from a tenth of a second to seconds, the answer would
// wait for it, and a thread that allocates from a heap being gone through
// waits meanwhile. So a body only says that it left much behind; giving
// back runs on a thread of its own once no command has been running, nor
// the shell serving a long answer, for `quiet`, and never starts while a
// command runs. A small piece of work asks for nothing: what it leaves is
// served again by the next one.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "core/guarded_thread.h"
#include "core/monotonic_clock.h"

namespace morvek::app {

inline constexpr std::chrono::seconds kQuietBeforeMemoryReturn{2};

// Bytes of stored snapshots read from which a comparison counts as large
// (the default of MemoryReturn::Options::large_work_bytes): below this, what
// its cells leave in the heaps is a few megabytes.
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
  // Work the user waits on that runs outside any command (the shell serving
  // a piece of a long answer): it counts as a command that started and
  // ended at once.
  void activity(Clock::time_point now);

  // When giving back is due: nothing while no large work waits for it or
  // while a command runs.
  std::optional<Clock::time_point> due() const;
  // True once when giving back is due at `now`; nothing is due after until
  // another large piece of work.
  bool take_due(Clock::time_point now);

  // Whether large work waits for giving back, and how many commands run.
  bool waiting() const { return waiting_; }
  size_t running() const { return running_; }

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
    // Bytes read from which a piece of work counts as large.
    uint64_t large_work_bytes = kLargeComparisonBytes;
    // "Now" of the schedule; kept by reference, so it must outlive this.
    // Null means the system's monotonic clock.
    const core::MonotonicClock* clock = nullptr;
  };

  // Starts the thread that gives back; without it (the system refused a
  // thread, which is logged) nothing is given back.
  MemoryReturn();
  explicit MemoryReturn(Options options);
  // Stops it; a giving back under way ends first.
  ~MemoryReturn();
  MemoryReturn(const MemoryReturn&) = delete;
  MemoryReturn& operator=(const MemoryReturn&) = delete;

  // Whether work that read `read_bytes` counts as large.
  bool is_large(uint64_t read_bytes) const { return read_bytes >= large_work_bytes_; }
  // A piece of work that left much behind is over; its answer may still be
  // on its way.
  void large_work_done();
  // Something the user waits on happened outside any command: giving back
  // waits `quiet` from now, as after a command.
  void activity();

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

  // The schedule as it stands.
  MemoryReturnSchedule schedule() const;

 private:
  void run();
  void command_ended();

  std::function<void()> give_back_;
  uint64_t large_work_bytes_;
  const core::MonotonicClock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  MemoryReturnSchedule schedule_;
  bool stopping_ = false;
  std::optional<core::GuardedThread> thread_;
};

}  // namespace morvek::app
