#pragma once

// The debounce rule of the folder watcher, with no thread, clock or system
// call of its own: the caller feeds it notifications stamped with the time
// they were read and asks it, now and then, what is ready. That keeps every
// timing rule testable on a hand-stepped clock.
//
// A path is ready once no notification has named it for the whole timeout,
// so an application that saves in several steps (write a temporary file,
// rename it over the workbook, touch its attributes) is reported once, after
// its last step. Errors are not held back: each goes out with the next tick.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "core/monotonic_clock.h"
#include "platform/watch_batch.h"

namespace morvek::platform {

struct DebounceTiming {
  // How long a path must stay quiet before its notifications are delivered.
  std::chrono::milliseconds timeout{200};
  // How often to look for ready paths; none means a quarter of the timeout,
  // so a path is reported at most a quarter-timeout after it became ready.
  std::optional<std::chrono::milliseconds> tick_rate;
  // Distinct paths that may wait at once. Past it, further paths are dropped
  // and events_lost is reported: a listener that far behind must look at
  // everything again anyway, and memory stays bounded however busy the folder.
  std::size_t max_pending_paths = 8192;

  // tick_rate, or a quarter of the timeout; never less than 1 ms, so a zero
  // timeout cannot make a loop spin.
  std::chrono::milliseconds tick() const;
};

class Debouncer {
 public:
  explicit Debouncer(DebounceTiming timing = {});

  // A notification about `path` read at `at`. Every notification restarts the
  // path's quiet time. The path is reported with one event whose kind is the
  // latest kind seen, except that an access never hides a change and that a
  // path created in the window stays created however often it is written.
  void add_event(FileEventKind kind, const std::filesystem::path& path, core::MonotonicTime at);

  // A failure of the watch, delivered with the next tick. The same error
  // already waiting is not added twice.
  void add_error(WatchError error);

  // What is ready at `now`, in delivery order: a batch of events (one event
  // with one path per ready path, in path order), then a batch of errors.
  // Each batch only when it is not empty; ready paths are forgotten.
  std::vector<WatchBatch> tick(core::MonotonicTime now);

  // Nothing waits: no path, no error.
  bool idle() const { return pending_.empty() && errors_.empty() && !lost_; }
  std::size_t pending_paths() const { return pending_.size(); }

 private:
  struct Pending {
    FileEventKind kind;
    core::MonotonicTime last;
  };

  DebounceTiming timing_;
  std::map<std::filesystem::path, Pending> pending_;
  WatchErrorList errors_;
  bool lost_ = false;  // a path was dropped at the bound since the last tick
};

}  // namespace morvek::platform
