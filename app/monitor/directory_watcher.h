#pragma once

// The watcher of one folder of watched workbooks: captures a workbook of the
// folder moments after it is saved.
//
// Three threads take part. The debounced file watcher of the platform reads
// the folder's notifications and hands each batch to forward_watcher_batch,
// which offers it to a small bounded queue without ever waiting; the
// watcher's own thread (run_directory_watcher) takes batches from the queue
// and captures the workbooks they name whose keys it was given. When batches
// come faster than they are taken, or are too large, or the system itself
// dropped notifications, the watcher reports the overflow once and ends; its
// owner then starts a fresh one and captures every workbook again, which
// covers whatever was lost.
//
// The folder is watched on its own, without its subfolders: each workbook's
// own folder has a watcher of its own, and a watch of a whole tree would
// cost one system watch per subfolder.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/monitor/on_save_result.h"
#include "core/bounded_channel.h"
#include "core/guarded_thread.h"
#include "core/monotonic_clock.h"
#include "core/result.h"
#include "platform/debounced_watcher.h"
#include "platform/watch_batch.h"

namespace morvek::app {

inline constexpr std::string_view kOnSaveSnapshotMessage = "Auto-snapshot (on save)";
inline constexpr std::string_view kWatcherOverflowText =
    "Filesystem monitoring queue overflowed; some file notifications were dropped";
inline constexpr std::string_view kWatcherFailedPrefix = "Filesystem monitoring failed: ";

// The intervals of a watcher and the bounds that go with them. Tests shorten
// them; the defaults are the application's.
struct DirectoryWatcherTiming {
  // Quiet time of a path before its notifications are delivered.
  std::chrono::milliseconds debounce{200};
  // How often the file watcher looks for quiet paths; none means its own
  // default, a quarter of the debounce (50 ms).
  std::optional<std::chrono::milliseconds> tick;
  // Longest wait for a batch before the thread looks at its flags again.
  std::chrono::milliseconds queue_wait{100};
  // Pause before each capture, so an application that is still finishing its
  // save (closing the file, writing a lock file) is done when it is read.
  std::chrono::milliseconds capture_delay{500};
  // Batches that may wait in the queue.
  std::size_t queue_capacity = 8;
  // Most events, most paths named by them, and most errors in one batch.
  std::size_t max_batch_entries = 1024;
};

// Replaceable pieces, so tests can run a watcher without inotify, without
// waiting, and with failures on demand. An empty member means the real one.
struct DirectoryWatcherHooks {
  // Stamps the file watcher's notifications; kept by reference, so it must
  // outlive the watcher. Null means the system's monotonic clock.
  const core::MonotonicClock* clock = nullptr;
  // The pause before each capture.
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<core::Result<std::unique_ptr<platform::DebouncedWatcher>>(
      platform::DebounceTiming timing, platform::WatchCallback callback)>
      create_file_watcher;
  std::function<core::Result<core::GuardedThread>(std::function<void()> body)> spawn_thread;
};

enum class TrackedCaptureOutcome {
  new_snapshot,
  // Unchanged since its last snapshot, or too large and already reported.
  no_snapshot,
};

// How a watcher turns a path into a capture. The on-save monitor binds both
// to the open storage. Called on the watcher's thread only.
struct WorkbookCapturer {
  // The workbook key of a path, or why there is none (no such file, not a
  // file). Compared with the keys the watcher was started with.
  std::function<core::Result<std::string>(const std::filesystem::path& path)> workbook_key;
  // Captures the workbook at `path` with the snapshot message `message`.
  // Failure: the capture's error text.
  std::function<core::Result<TrackedCaptureOutcome>(const std::filesystem::path& path,
                                                    std::string_view message)>
      capture;
};

// One folder's watcher: not started, or started (then it owns the file
// watcher and its thread). A watcher is started at most once; to watch again,
// make a new one.
class DirectoryWatcher {
 public:
  DirectoryWatcher(DirectoryWatcher&& other) noexcept;
  // A started watcher that is assigned over is stopped first.
  DirectoryWatcher& operator=(DirectoryWatcher&& other) noexcept;
  DirectoryWatcher(const DirectoryWatcher&) = delete;
  DirectoryWatcher& operator=(const DirectoryWatcher&) = delete;
  // Stops a started watcher, ignoring the outcome, and waits for its thread.
  ~DirectoryWatcher();

  const std::filesystem::path& folder() const { return folder_; }
  bool started() const { return started_; }

 private:
  DirectoryWatcher(std::filesystem::path folder, DirectoryWatcherTiming timing,
                   DirectoryWatcherHooks hooks);

  friend core::Result<DirectoryWatcher> new_directory_watcher(const std::filesystem::path&,
                                                              DirectoryWatcherTiming,
                                                              DirectoryWatcherHooks);
  friend core::Status start_directory_watcher(DirectoryWatcher&, WorkbookCapturer,
                                              std::set<std::string>, OnSaveNotifier);
  friend bool directory_watcher_is_alive(const DirectoryWatcher&);
  friend core::Status stop_directory_watcher(DirectoryWatcher&);

  std::filesystem::path folder_;
  DirectoryWatcherTiming timing_;
  DirectoryWatcherHooks hooks_;
  bool started_ = false;
  // Set by the start; cleared by the stop and by the thread when it ends.
  std::shared_ptr<std::atomic<bool>> running_;
  // Set when the thread's body has returned or thrown.
  std::shared_ptr<std::atomic<bool>> thread_ended_;
  std::unique_ptr<platform::DebouncedWatcher> file_watcher_;
  std::optional<core::GuardedThread> thread_;
};

// A watcher of `folder` (the canonical path of the workbooks' parent
// folder), not started. Failure: "Path does not exist: " + the folder as a
// quoted string literal ("\"/home/ann/my \\\"books\\\"\""), when the folder's
// metadata cannot be read.
core::Result<DirectoryWatcher> new_directory_watcher(const std::filesystem::path& folder,
                                                     DirectoryWatcherTiming timing = {},
                                                     DirectoryWatcherHooks hooks = {});

// Starts watching: creates the queue, the file watcher (debounce and tick
// from the timing) and the watcher's thread, which captures the workbooks
// whose keys are in `keys` and tells `notifier` about each outcome. Failures,
// after which the watcher is exactly as it was (nothing runs, nothing is
// held, and it may be started again):
//   "Watcher already started",
//   "Failed to create debouncer: " + the file watcher's text,
//   "Failed to watch path: " + the file watcher's text,
//   the thread's start failure ("failed to spawn thread: " + the system's text).
core::Status start_directory_watcher(DirectoryWatcher& watcher, WorkbookCapturer capturer,
                                     std::set<std::string> keys, OnSaveNotifier notifier);

// True while the watcher is started, running is set and its thread has not
// ended. A watcher whose thread ended on its own (an overflow, a watch
// failure) is no longer alive and should be replaced.
bool directory_watcher_is_alive(const DirectoryWatcher& watcher);

// Stops the file watcher and waits for the thread: at most the current wait
// for a batch (which ends at once, since the queue's sending end goes away)
// or the current pause and capture. Failures: "Watcher not started" (never
// started, or already stopped), "Watcher callback thread panicked" (the
// thread ended by an exception, which the panic hook has reported).
core::Status stop_directory_watcher(DirectoryWatcher& watcher);

// ---------------------------------------------------------------------------
// The steps of a started watcher, reachable on their own so tests can drive
// them without threads or waiting.

using WatcherQueueSender = core::ChannelSender<platform::WatchBatch>;
using WatcherQueueReceiver = core::ChannelReceiver<platform::WatchBatch>;

// The callback given to the file watcher, run on the file watcher's thread;
// it never waits. A batch is dropped when the overflow flag is already set;
// a batch of more than `max_batch_entries` events, paths or errors, a batch
// reporting notifications the system dropped, or a batch that finds the
// queue full is dropped and sets the flag; a batch whose receiver is gone is
// dropped and leaves the flag alone. The flag only ever goes from false to
// true.
void forward_watcher_batch(WatcherQueueSender& queue, std::atomic<bool>& overflow,
                           platform::WatchBatch batch, std::size_t max_batch_entries);

// What the watcher's thread works with, moved into it at start.
struct WatcherThreadContext {
  WatcherQueueReceiver queue;
  WorkbookCapturer capturer;
  std::set<std::string> keys;
  std::filesystem::path folder;
  OnSaveNotifier notifier;
  std::shared_ptr<std::atomic<bool>> running;
  std::shared_ptr<std::atomic<bool>> overflow;
  std::chrono::milliseconds queue_wait{100};
  std::chrono::milliseconds capture_delay{500};
  std::function<void(std::chrono::milliseconds)> sleep;  // empty: really sleep
};

enum class WatcherStep { go_on, end };

// One turn of the thread's loop:
//   - the overflow flag set: report folder + ": " + kWatcherOverflowText; end.
//   - wait up to queue_wait for a batch: none yet goes on; the sending end
//     gone (the file watcher stopped) ends.
//   - a batch of errors: report folder + ": " + kWatcherFailedPrefix + the
//     errors as "[first, second]"; end.
//   - a batch of events: every distinct path of an event that is not an
//     access, in path order, until running is cleared or the overflow flag
//     set: a path whose key cannot be formed or is not watched is skipped;
//     otherwise pause capture_delay and capture it with
//     kOnSaveSnapshotMessage; report a new snapshot as success and a failure
//     as the path as reported + ": " + the capture's text. Goes on.
WatcherStep run_directory_watcher_step(WatcherThreadContext& context);

// The thread's body: turns while running is set and the turn goes on, then
// clears running, however it ends (a thrown exception included).
void run_directory_watcher(WatcherThreadContext& context);

}  // namespace morvek::app
