/*
 * Implements the folder watcher. Creation only checks that the folder's metadata can be read. The
 * start connects the platform file watcher's callback to a dedicated thread through a bounded
 * channel, and the stop takes them apart in an order that lets that thread end. Three shared
 * atomic flags link the pieces: running, cleared by the stop and by the thread on exit; overflow,
 * set only by the callback and read by the thread; and thread_ended, set when the thread's body is
 * left. The step functions take a WatcherThreadContext instead of the watcher, so they can be
 * driven on their own.
 */
#include "app/monitor/directory_watcher.h"

#include <sys/stat.h>

#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/log_line.h"

namespace morvek::app {
namespace {

// Clears a flag when it goes out of scope, however the scope is left.
class ClearOnExit {
 public:
  explicit ClearOnExit(std::atomic<bool>& flag) : flag_(flag) {}
  ClearOnExit(const ClearOnExit&) = delete;
  ClearOnExit& operator=(const ClearOnExit&) = delete;
  ~ClearOnExit() { flag_.store(false); }

 private:
  std::atomic<bool>& flag_;
};

// The counterpart of ClearOnExit: sets the flag on scope exit, including during stack unwinding,
// which is how thread_ended is set even when the body throws.
class SetOnExit {
 public:
  explicit SetOnExit(std::atomic<bool>& flag) : flag_(flag) {}
  SetOnExit(const SetOnExit&) = delete;
  SetOnExit& operator=(const SetOnExit&) = delete;
  ~SetOnExit() { flag_.store(true); }

 private:
  std::atomic<bool>& flag_;
};

// Both counts are checked because one event can name several paths: 10 events naming 2000 paths
// still exceed a bound of 1024. An error batch is measured by its number of errors alone.
bool exceeds(const platform::WatchBatch& batch, std::size_t max_entries) {
  if (const auto* events = std::get_if<platform::FileEventList>(&batch)) {
    return events->size() > max_entries || platform::count_paths(*events) > max_entries;
  }
  return std::get<platform::WatchErrorList>(batch).size() > max_entries;
}

// Only events_lost triggers the overflow remedy here; any other error batch is queued and ends the
// thread as a watch failure.
bool reports_lost_events(const platform::WatchBatch& batch) {
  const auto* errors = std::get_if<platform::WatchErrorList>(&batch);
  if (errors == nullptr) return false;
  for (const platform::WatchError& error : *errors) {
    if (error.kind == platform::WatchErrorKind::events_lost) return true;
  }
  return false;
}

void handle_events(WatcherThreadContext& context, const platform::FileEventList& events) {
  // A save touches its file several times; each path is captured once.
  std::set<std::filesystem::path> paths;
  // The std::set also sorts the paths, so captures run in path order whatever order the events
  // came in.
  for (const platform::FileEvent& event : events) {
    // Opening or reading a workbook changes nothing worth a snapshot.
    if (event.kind == platform::FileEventKind::access) continue;
    paths.insert(event.paths.begin(), event.paths.end());
  }
  for (const std::filesystem::path& path : paths) {
    // Checked before each path, so a stop or an overflow during a long batch abandons the
    // remaining paths instead of pausing and capturing each of them.
    if (!context.running->load() || context.overflow->load()) return;
    // Temporary files, lock files and workbooks watched by nobody here.
    auto key = context.capturer.workbook_key(path);
    // A path whose key cannot be formed is skipped silently, like an unwatched one; its error is
    // never reported.
    if (!key || context.keys.count(*key) == 0) continue;
    // The sleep hook stands in for the real pause, so a test does not wait capture_delay.
    if (context.sleep) {
      context.sleep(context.capture_delay);
    } else {
      std::this_thread::sleep_for(context.capture_delay);
    }
    auto outcome = context.capturer.capture(path, kOnSaveSnapshotMessage);
    if (!outcome) {
      context.notifier(OnSaveResult::failed(path.string() + ": " + outcome.error()));
    } else if (*outcome == TrackedCaptureOutcome::new_snapshot) {
      context.notifier(OnSaveResult::success());
    }
  }
}

// The watcher is no longer alive when its failure is told: whoever hears of
// it may replace the watcher at once.
WatcherStep end_with_failure(WatcherThreadContext& context, const std::string& cause) {
  context.running->store(false);
  context.notifier(OnSaveResult::failed(context.folder.string() + ": " + cause));
  return WatcherStep::end;
}

}  // namespace

DirectoryWatcher::DirectoryWatcher(std::filesystem::path folder, DirectoryWatcherTiming timing,
                                   DirectoryWatcherHooks hooks)
    : folder_(std::move(folder)), timing_(timing), hooks_(std::move(hooks)) {}

// Moving a std::optional leaves the source engaged with a moved-from value, so other.thread_ is
// reset explicitly; with started_ also false, the source's destructor does nothing.
DirectoryWatcher::DirectoryWatcher(DirectoryWatcher&& other) noexcept
    : folder_(std::move(other.folder_)),
      timing_(other.timing_),
      hooks_(std::move(other.hooks_)),
      started_(std::exchange(other.started_, false)),
      running_(std::move(other.running_)),
      thread_ended_(std::move(other.thread_ended_)),
      file_watcher_(std::move(other.file_watcher_)),
      thread_(std::move(other.thread_)) {
  other.thread_.reset();
}

DirectoryWatcher& DirectoryWatcher::operator=(DirectoryWatcher&& other) noexcept {
  if (this != &other) {
    // This watcher's own thread is stopped and joined before the fields that hold it are
    // overwritten.
    if (started_) (void)stop_directory_watcher(*this);
    folder_ = std::move(other.folder_);
    timing_ = other.timing_;
    hooks_ = std::move(other.hooks_);
    started_ = std::exchange(other.started_, false);
    running_ = std::move(other.running_);
    thread_ended_ = std::move(other.thread_ended_);
    file_watcher_ = std::move(other.file_watcher_);
    thread_ = std::move(other.thread_);
    other.thread_.reset();
  }
  return *this;
}

DirectoryWatcher::~DirectoryWatcher() {
  if (started_) (void)stop_directory_watcher(*this);
}

core::Result<DirectoryWatcher> new_directory_watcher(const std::filesystem::path& folder,
                                                     DirectoryWatcherTiming timing,
                                                     DirectoryWatcherHooks hooks) {
  struct stat info;
  // Only the metadata's readability is tested here; the watch itself is set up at start.
  if (::stat(folder.c_str(), &info) != 0) {
    std::string text = "Path does not exist: ";
    core::log::append_quoted_value(text, folder.string());
    return core::make_error(std::move(text));
  }
  return DirectoryWatcher(folder, timing, std::move(hooks));
}

core::Status start_directory_watcher(DirectoryWatcher& watcher, WorkbookCapturer capturer,
                                     std::set<std::string> keys, OnSaveNotifier notifier) {
  if (watcher.started_) return core::make_error("Watcher already started");
  const DirectoryWatcherTiming& timing = watcher.timing_;
  const DirectoryWatcherHooks& hooks = watcher.hooks_;

  auto [sender, receiver] = core::make_bounded_channel<platform::WatchBatch>(timing.queue_capacity);
  // Shared by the callback, on the file watcher's thread, and by this watcher's thread through the
  // context.
  auto overflow = std::make_shared<std::atomic<bool>>(false);

  // The callback holds the only sending end, so destroying the file watcher
  // (which destroys its callback) is what tells the thread to end.
  platform::WatchCallback callback =
      [queue = std::move(sender), overflow,
       max = timing.max_batch_entries](platform::WatchBatch batch) mutable {
        forward_watcher_batch(queue, *overflow, std::move(batch), max);
      };
  platform::DebounceTiming debounce;
  debounce.timeout = timing.debounce;
  debounce.tick_rate = timing.tick;
  auto file_watcher =
      hooks.create_file_watcher
          ? hooks.create_file_watcher(debounce, std::move(callback))
          : platform::create_debounced_watcher(
                debounce, std::move(callback),
                hooks.clock != nullptr ? *hooks.clock : core::SteadyClock::instance());
  // The early returns destroy the local receiver, callback and file watcher, so a failed start
  // holds nothing and leaves the watcher's fields untouched.
  if (!file_watcher) return file_watcher.take_error().prefixed("Failed to create debouncer: ");
  if (auto watched = (*file_watcher)->watch(watcher.folder_); !watched) {
    return watched.take_error().prefixed("Failed to watch path: ");
  }

  auto running = std::make_shared<std::atomic<bool>>(true);
  auto thread_ended = std::make_shared<std::atomic<bool>>(false);
  // The body holds the context through a shared pointer because std::function needs a copyable
  // callable.
  auto context = std::make_shared<WatcherThreadContext>(
      WatcherThreadContext{std::move(receiver), std::move(capturer), std::move(keys),
                           watcher.folder_, std::move(notifier), running, overflow,
                           timing.queue_wait, timing.capture_delay, hooks.sleep});
  // thread_ended is kept outside the context and set by a guard, so it turns true even when
  // run_directory_watcher throws.
  std::function<void()> body = [context, thread_ended] {
    const SetOnExit mark_ended(*thread_ended);
    run_directory_watcher(*context);
  };
  auto thread = hooks.spawn_thread ? hooks.spawn_thread(std::move(body))
                                   : core::spawn_guarded_joinable("dir-watcher", std::move(body));
  if (!thread) {
    // Nothing may be left running: the file watcher goes, and with it the
    // queue; the watcher stays not started.
    running->store(false);
    return thread.take_error();
  }

  // The watcher's fields change only after every step has succeeded, which keeps a failed start
  // from leaving partial state.
  watcher.running_ = std::move(running);
  watcher.thread_ended_ = std::move(thread_ended);
  watcher.file_watcher_ = std::move(*file_watcher);
  watcher.thread_.emplace(std::move(*thread));
  watcher.started_ = true;
  return core::ok_status();
}

bool directory_watcher_is_alive(const DirectoryWatcher& watcher) {
  // The null check on running_ covers a watcher that was never started or was moved from;
  // thread_ended_ is read only once started_ and thread_ show that a start completed.
  return watcher.started_ && watcher.running_ && watcher.running_->load() &&
         watcher.thread_.has_value() && !watcher.thread_ended_->load();
}

core::Status stop_directory_watcher(DirectoryWatcher& watcher) {
  if (!watcher.started_) return core::make_error("Watcher not started");
  // Cleared first, so a later stop or the destructor does not try again, even if the join below
  // fails.
  watcher.started_ = false;
  // Cleared before the file watcher goes, so a thread busy with a batch stops at its next path.
  watcher.running_->store(false);
  // Joins the file watcher's thread and drops the queue's sending end, which
  // ends the thread's wait for a batch at once.
  watcher.file_watcher_.reset();
  if (!watcher.thread_) return core::ok_status();
  const bool finished = watcher.thread_->join();
  watcher.thread_.reset();
  // join reports false when the body ended by an exception; the thread is still joined and
  // released.
  if (!finished) return core::make_error("Watcher callback thread panicked");
  return core::ok_status();
}

void forward_watcher_batch(WatcherQueueSender& queue, std::atomic<bool>& overflow,
                           platform::WatchBatch batch, std::size_t max_batch_entries) {
  // Once the flag is set, every later batch is dropped without being inspected; the thread reports
  // the overflow and ends.
  if (overflow.load()) return;
  // Notifications the system dropped are as lost as batches dropped here:
  // the same remedy (a fresh watcher and a capture of everything) applies.
  if (exceeds(batch, max_batch_entries) || reports_lost_events(batch)) {
    overflow.store(true);
    return;
  }
  switch (queue.try_send(std::move(batch))) {
    case core::SendStatus::sent:
      return;
    case core::SendStatus::full:
      overflow.store(true);
      return;
    case core::SendStatus::disconnected:
      // The watcher's thread has ended; its owner replaces it.
      return;
  }
}

WatcherStep run_directory_watcher_step(WatcherThreadContext& context) {
  // Checked at the start of each turn, so an overflow raised during a wait or a batch is reported
  // on the following turn.
  if (context.overflow->load()) {
    return end_with_failure(context, std::string(kWatcherOverflowText));
  }
  auto received = context.queue.receive_for(context.queue_wait);
  switch (received.status) {
    case core::ReceiveStatus::timed_out:
      return WatcherStep::go_on;
    case core::ReceiveStatus::disconnected:
      // Disconnection ends the thread without a notice; this is the normal path after a stop has
      // reset the file watcher.
      return WatcherStep::end;
    case core::ReceiveStatus::received:
      break;
  }
  // A received status guarantees that the value is present.
  if (const auto* errors = std::get_if<platform::WatchErrorList>(&*received.value)) {
    return end_with_failure(context,
                            std::string(kWatcherFailedPrefix) + platform::describe_errors(*errors));
  }
  handle_events(context, std::get<platform::FileEventList>(*received.value));
  return WatcherStep::go_on;
}

void run_directory_watcher(WatcherThreadContext& context) {
  // Not alive from the moment the loop ends, so the owner replaces it.
  const ClearOnExit clear_running(*context.running);
  // The flag is read before every turn, so a stop or an end_with_failure ends the loop after the
  // current turn.
  while (context.running->load()) {
    if (run_directory_watcher_step(context) == WatcherStep::end) break;
  }
}

}  // namespace morvek::app
