/*
 * Tests the on-save directory watcher at three levels. The first is single turns of its thread on
 * a hand-stepped clock (StepRig). The second is the callback that forwards file-watcher batches
 * into a bounded queue. The third is started watchers whose file watcher is made through hooks, so
 * that batches arrive when a test delivers them (WatcherRig). Two smoke tests then run on real
 * folders. Captures go through FakeCapturer, which resolves only registered paths and records each
 * capture with its clock's time. Results reach Notes. Both lock a mutex because watcher threads
 * call them.
 */
#include "app/monitor/directory_watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/panic.h"
#include "platform/debouncer.h"
#include "platform/tests/test_folder.h"

namespace morvek::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::FileEvent;
using platform::FileEventKind;
using platform::FileEventList;
using platform::WatchBatch;
using platform::WatchError;
using platform::WatchErrorKind;
using platform::WatchErrorList;
using platform::testing::TestFolder;
using platform::testing::write_file;

// Upper bound for every polling wait, so a broken expectation fails the test instead of hanging
// it.
constexpr auto kDeadline = 10s;
// The text told after "<folder>: " when the queue overflowed or the system dropped notifications.
const std::string kOverflowNote =
    "Filesystem monitoring queue overflowed; some file notifications were dropped";

// The key the fake capturer answers for a path. Watchers are started with keys of this form, so a
// test chooses which paths count as watched.
std::string key_of(const fs::path& path) { return "file:v1:" + path.string(); }

// Waits, up to the deadline, until `done` holds.
bool eventually(const std::function<bool()>& done) {
  // Polls every millisecond. A condition already true returns at once; one still false after the
  // deadline returns false.
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A capture side that resolves the paths it was told about and records every
// capture with the time on its clock.
class FakeCapturer {
 public:
  struct Capture {
    fs::path path;
    std::string message;
    core::MonotonicTime when;
  };

  explicit FakeCapturer(const core::MonotonicClock& clock) : clock_(clock) {}

  // Registering a path makes it resolvable and sets what every capture of it answers: a new
  // snapshot by default, or an error. Registering the same path again replaces the outcome.
  void add_workbook(const fs::path& path, core::Result<TrackedCaptureOutcome> outcome =
                                              TrackedCaptureOutcome::new_snapshot) {
    std::lock_guard lock(mutex_);
    outcomes_.insert_or_assign(path, std::move(outcome));
  }
  // Runs inside every capture, before it is recorded.
  void on_capture(std::function<void(const fs::path&)> hook) { hook_ = std::move(hook); }

  WorkbookCapturer capturer() {
    return WorkbookCapturer{
        [this](const fs::path& path) -> core::Result<std::string> {
          std::lock_guard lock(mutex_);
          resolved_.push_back(path);
          if (outcomes_.count(path) == 0) {
            return core::make_error("Path does not exist: " + path.string());
          }
          return key_of(path);
        },
        [this](const fs::path& path,
               std::string_view message) -> core::Result<TrackedCaptureOutcome> {
          // The hook runs before the lock is taken and before the capture is recorded. It may
          // throw, panic or change the watcher's flags, and a throwing hook leaves no capture
          // recorded.
          if (hook_) hook_(path);
          std::lock_guard lock(mutex_);
          captures_.push_back({path, std::string(message), clock_.now()});
          // at() relies on the path having been registered, which resolution already required.
          return outcomes_.at(path);
        }};
  }

  std::vector<Capture> captures() const {
    std::lock_guard lock(mutex_);
    return captures_;
  }
  std::vector<fs::path> captured_paths() const {
    std::vector<fs::path> paths;
    for (const Capture& capture : captures()) paths.push_back(capture.path);
    return paths;
  }
  std::vector<fs::path> resolved() const {
    std::lock_guard lock(mutex_);
    return resolved_;
  }

 private:
  const core::MonotonicClock& clock_;
  mutable std::mutex mutex_;
  std::map<fs::path, core::Result<TrackedCaptureOutcome>> outcomes_;
  std::vector<Capture> captures_;
  std::vector<fs::path> resolved_;
  std::function<void(const fs::path&)> hook_;
};

// Records every result in arrival order. The notifier keeps a pointer to this Notes, so it must
// outlive every watcher given that notifier.
class Notes {
 public:
  OnSaveNotifier notifier() {
    return [this](const OnSaveResult& result) {
      std::lock_guard lock(mutex_);
      results_.push_back(result);
    };
  }
  std::vector<OnSaveResult> results() const {
    std::lock_guard lock(mutex_);
    return results_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<OnSaveResult> results_;
};

// One modify event per path, each event naming a single path.
FileEventList modified(std::initializer_list<const char*> paths) {
  FileEventList events;
  for (const char* path : paths) events.push_back({FileEventKind::modify, {path}});
  return events;
}

// ---------------------------------------------------------------------------
// One turn of the watcher's thread, on a hand-stepped clock.

struct StepRig {
  // Makes a channel with the timing's queue capacity. The receiving end goes to the context, and
  // the sender is kept so the test can queue batches as the file watcher's callback would.
  explicit StepRig(std::set<std::string> keys,
                   DirectoryWatcherTiming timing = DirectoryWatcherTiming{})
      : StepRig(core::make_bounded_channel<WatchBatch>(timing.queue_capacity), std::move(keys),
                timing) {}

  // The context watches the folder "/w", with the running flag set and the overflow flag clear.
  // Its sleep records each pause and advances the hand clock by it instead of waiting.
  StepRig(std::pair<WatcherQueueSender, WatcherQueueReceiver> channel, std::set<std::string> keys,
          const DirectoryWatcherTiming& timing)
      : sender(std::move(channel.first)),
        context{std::move(channel.second),
                capturer.capturer(),
                std::move(keys),
                "/w",
                notes.notifier(),
                std::make_shared<std::atomic<bool>>(true),
                std::make_shared<std::atomic<bool>>(false),
                1ms,
                timing.capture_delay,
                [this](std::chrono::milliseconds pause) {
                  // The pauses add up on the clock, so a capture's recorded time shows exactly how
                  // much pausing came before it.
                  sleeps.push_back(pause);
                  clock.advance(pause);
                }} {}

  // The send must succeed; a full queue or a gone receiver fails the test here.
  void send(WatchBatch batch) {
    ASSERT_EQ(sender->try_send(std::move(batch)), core::SendStatus::sent);
  }

  core::ManualMonotonicClock clock;
  FakeCapturer capturer{clock};
  Notes notes;
  std::vector<std::chrono::milliseconds> sleeps;
  // Optional so a test can drop the sending end, which the thread takes as the end of its input.
  std::optional<WatcherQueueSender> sender;
  WatcherThreadContext context;
};

TEST(DirectoryWatcherStep, CapturesEachSavedWatchedWorkbookOnceAfterThePause) {
  struct Case {
    const char* name;
    FileEventList events;
    std::map<std::string, core::Result<TrackedCaptureOutcome>> outcomes;
    std::vector<fs::path> captured;
    std::vector<OnSaveResult> notes;
  };
  const auto created = TrackedCaptureOutcome::new_snapshot;
  const auto unchanged = TrackedCaptureOutcome::no_snapshot;
  // A batch yields at most one success note however many snapshots it made, and none when nothing
  // changed. A failure is told as "<path>: <text>". Paths are deduplicated and captured in path
  // order, and reads (access) are ignored. A path that resolves to an unwatched key, or that does
  // not resolve at all, is skipped without a note.
  const Case cases[] = {
      {"a saved workbook",
       modified({"/w/Book.xlsx"}),
       {{"/w/Book.xlsx", created}},
       {"/w/Book.xlsx"},
       {OnSaveResult::success()}},
      {"two saved workbooks, in path order",
       modified({"/w/b.xlsx", "/w/a.xlsx"}),
       {{"/w/a.xlsx", created}, {"/w/b.xlsx", unchanged}},
       {"/w/a.xlsx", "/w/b.xlsx"},
       {OnSaveResult::success()}},
      {"a path named by several events",
       {{FileEventKind::create, {"/w/Book.xlsx"}},
        {FileEventKind::modify, {"/w/Book.xlsx", "/w/Book.xlsx"}}},
       {{"/w/Book.xlsx", created}},
       {"/w/Book.xlsx"},
       {OnSaveResult::success()}},
      {"a workbook that did not change",
       modified({"/w/Book.xlsx"}),
       {{"/w/Book.xlsx", unchanged}},
       {"/w/Book.xlsx"},
       {}},
      {"a capture that fails",
       modified({"/w/Book.xlsx"}),
       {{"/w/Book.xlsx", core::make_error("Workbook too large to capture: 300 MB")}},
       {"/w/Book.xlsx"},
       {OnSaveResult::failed("/w/Book.xlsx: Workbook too large to capture: 300 MB")}},
      {"a workbook only read",
       {{FileEventKind::access, {"/w/Book.xlsx"}}},
       {{"/w/Book.xlsx", created}},
       {},
       {}},
      {"a workbook watched by nobody here",
       modified({"/w/Other.xlsx"}),
       {{"/w/Other.xlsx", created}},
       {},
       {}},
      {"a temporary file that is already gone", modified({"/w/~$Book.tmp"}), {}, {}, {}},
  };
  // A fresh rig per case, so the queue, clock, captures and notes start empty.
  for (const Case& c : cases) {
    StepRig rig({key_of("/w/Book.xlsx"), key_of("/w/a.xlsx"), key_of("/w/b.xlsx")});
    for (const auto& [path, outcome] : c.outcomes) rig.capturer.add_workbook(path, outcome);
    const core::MonotonicTime start = rig.clock.now();
    rig.send(c.events);
    // One turn handles the whole queued batch and asks to go on.
    EXPECT_EQ(run_directory_watcher_step(rig.context), WatcherStep::go_on) << c.name;
    EXPECT_EQ(rig.capturer.captured_paths(), c.captured) << c.name;
    EXPECT_EQ(rig.notes.results(), c.notes) << c.name;
    const auto captures = rig.capturer.captures();
    // With the default 500 ms capture delay, the first capture lands at 500 ms and the second at
    // 1000 ms. Each capture has its own pause before it, rather than one pause for the batch.
    for (std::size_t i = 0; i < captures.size(); ++i) {
      EXPECT_EQ(captures[i].message, "Auto-snapshot (on save)") << c.name;
      // Each capture waits its own pause.
      EXPECT_EQ(captures[i].when - start, 500ms * static_cast<int>(i + 1)) << c.name;
    }
  }
}

TEST(DirectoryWatcherStep, EndsOnOverflowWatchErrorsOrTheLossOfTheSenderAndOnlyThen) {
  struct Case {
    const char* name;
    std::function<void(StepRig&)> arrange;
    WatcherStep step;
    std::vector<OnSaveResult> notes;
  };
  // A turn ends on a raised overflow flag, dropping the queued batch unread, or on a batch of
  // errors. Those errors are told as "Filesystem monitoring failed: [...]", joined by ", ". It
  // also ends, silently, when the sender is gone. An empty queue just goes on.
  const Case cases[] = {
      {"nothing arrives", [](StepRig&) {}, WatcherStep::go_on, {}},
      {"the overflow flag is set",
       [](StepRig& rig) {
         rig.send(modified({"/w/Book.xlsx"}));
         rig.context.overflow->store(true);
       },
       WatcherStep::end,
       {OnSaveResult::failed("/w: " + kOverflowNote)}},
      {"a batch of errors",
       [](StepRig& rig) {
         rig.send(WatchErrorList{{WatchErrorKind::failed, "reading failed"},
                                 {WatchErrorKind::watch_ended, "folder deleted"}});
       },
       WatcherStep::end,
       {OnSaveResult::failed(
           "/w: Filesystem monitoring failed: [reading failed, folder deleted]")}},
      {"the sending end is gone", [](StepRig& rig) { rig.sender.reset(); }, WatcherStep::end, {}},
  };
  for (const Case& c : cases) {
    StepRig rig({key_of("/w/Book.xlsx")});
    rig.capturer.add_workbook("/w/Book.xlsx");
    // Whoever hears of the end may replace the watcher at once, so it is no
    // longer alive by then.
    std::vector<bool> alive_when_told;
    // Wraps the notifier to record whether the running flag was still set at each report.
    rig.context.notifier = [&rig, &alive_when_told,
                            tell = rig.context.notifier](const OnSaveResult& result) {
      alive_when_told.push_back(rig.context.running->load());
      tell(result);
    };
    c.arrange(rig);
    EXPECT_EQ(run_directory_watcher_step(rig.context), c.step) << c.name;
    EXPECT_EQ(rig.notes.results(), c.notes) << c.name;
    // Every report arrives with running already cleared.
    EXPECT_EQ(alive_when_told, std::vector<bool>(c.notes.size(), false)) << c.name;
    // No case captures, not even the Book save queued before the overflow flag was raised.
    EXPECT_TRUE(rig.capturer.captures().empty()) << c.name;
  }
}

TEST(DirectoryWatcherStep, StopsHandlingABatchOnceStoppedOrOverflowed) {
  for (const bool overflow : {false, true}) {
    StepRig rig({key_of("/w/a.xlsx"), key_of("/w/b.xlsx")});
    rig.capturer.add_workbook("/w/a.xlsx");
    rig.capturer.add_workbook("/w/b.xlsx");
    // The hook runs inside the first capture. It clears running when overflow is false and raises
    // the overflow flag when it is true. Either way b, the rest of the batch, is skipped, while
    // the turn still returns go_on.
    rig.capturer.on_capture([&](const fs::path&) {
      (overflow ? rig.context.overflow : rig.context.running)->store(overflow);
    });
    rig.send(modified({"/w/a.xlsx", "/w/b.xlsx"}));
    EXPECT_EQ(run_directory_watcher_step(rig.context), WatcherStep::go_on);
    EXPECT_EQ(rig.capturer.captured_paths(), std::vector<fs::path>{"/w/a.xlsx"}) << overflow;
  }
}

TEST(DirectoryWatcherStep, TheLoopClearsRunningHoweverItEnds) {
  {
    // With no keys the modify batch captures nothing, and the error batch then ends the loop
    // normally.
    StepRig rig({});
    rig.send(modified({"/w/Book.xlsx"}));
    rig.send(WatchErrorList{{WatchErrorKind::failed, "gone"}});
    // Runs turns until one ends.
    run_directory_watcher(rig.context);
    EXPECT_FALSE(rig.context.running->load());
  }
  {
    // A capture that throws lets the exception out of run_directory_watcher, and running is still
    // cleared.
    StepRig rig({key_of("/w/Book.xlsx")});
    rig.capturer.add_workbook("/w/Book.xlsx");
    rig.capturer.on_capture([](const fs::path&) { throw std::runtime_error("capture broke"); });
    rig.send(modified({"/w/Book.xlsx"}));
    EXPECT_THROW(run_directory_watcher(rig.context), std::runtime_error);
    EXPECT_FALSE(rig.context.running->load());
  }
}

// ---------------------------------------------------------------------------
// The file watcher's callback.

TEST(ForwardWatcherBatch, DropsWhatCannotBeQueuedWholeAndRaisesTheOverflowFlag) {
  // Numbered paths under /w, used to build batches of a chosen size.
  const auto paths = [](std::size_t count) {
    std::vector<fs::path> named;
    for (std::size_t i = 0; i < count; ++i) named.push_back("/w/" + std::to_string(i));
    return named;
  };
  const auto events = [&](std::size_t count) {
    FileEventList list;
    for (const fs::path& path : paths(count)) list.push_back({FileEventKind::modify, {path}});
    return list;
  };
  const auto errors = [](std::size_t count) {
    return WatchErrorList(count, WatchError{WatchErrorKind::failed, "x"});
  };
  struct Case {
    const char* name;
    WatchBatch batch;
    std::size_t already_queued = 0;
    bool overflow_before = false;
    bool receiver_gone = false;
    std::size_t queued_after;
    bool overflow_after;
  };
  // The limit passed is 1024 entries, counted as paths named across all events, or as errors. One
  // more drops the whole batch and raises the overflow flag, and an events_lost error raises it
  // too. A full queue of 8, or a flag already raised, drops the batch. A gone receiver drops it
  // without raising the flag.
  const Case cases[] = {
      {"a batch of 1024 events", events(1024), 0, false, false, 1, false},
      {"a batch of 1025 events", events(1025), 0, false, false, 0, true},
      {"one event naming 1024 paths", FileEventList{{FileEventKind::modify, paths(1024)}}, 0, false,
       false, 1, false},
      {"one event naming 1025 paths", FileEventList{{FileEventKind::modify, paths(1025)}}, 0, false,
       false, 0, true},
      {"two events naming 1025 paths together",
       FileEventList{{FileEventKind::modify, paths(512)}, {FileEventKind::create, paths(513)}}, 0,
       false, false, 0, true},
      {"1024 errors", errors(1024), 0, false, false, 1, false},
      {"1025 errors", errors(1025), 0, false, false, 0, true},
      {"notifications the system dropped",
       WatchErrorList{{WatchErrorKind::events_lost, "the queue overflowed"}}, 0, false, false, 0,
       true},
      {"a queue with room", events(1), 7, false, false, 8, false},
      {"a full queue", events(1), 8, false, false, 8, true},
      {"after an overflow", events(1), 0, true, false, 0, true},
      {"a receiver that is gone", events(1), 0, false, true, 0, false},
  };
  for (const Case& c : cases) {
    // Capacity 8, which the cases with a queue with room and a full queue rely on.
    auto [sender, receiver] = core::make_bounded_channel<WatchBatch>(8);
    for (std::size_t i = 0; i < c.already_queued; ++i) {
      ASSERT_EQ(sender.try_send(events(1)), core::SendStatus::sent);
    }
    std::atomic<bool> overflow(c.overflow_before);
    std::optional<WatcherQueueReceiver> alive(std::move(receiver));
    if (c.receiver_gone) alive.reset();
    // The last argument is the entry limit per batch.
    forward_watcher_batch(sender, overflow, c.batch, 1024);
    EXPECT_EQ(overflow.load(), c.overflow_after) << c.name;
    std::size_t queued = 0;
    while (alive && alive->try_receive().status == core::ReceiveStatus::received) ++queued;
    EXPECT_EQ(queued, c.queued_after) << c.name;
  }
}

TEST(DirectoryWatcherPipeline,
     OnTheRealIntervalsASaveIsCapturedNoSoonerThan700msAfterItsLastWrite) {
  // The file watcher's debounce, the callback, the queue and the thread's
  // turn, driven tick by tick on a hand-stepped clock.
  const DirectoryWatcherTiming timing;
  StepRig rig({key_of("/w/Book.xlsx")}, timing);
  rig.capturer.add_workbook("/w/Book.xlsx");
  platform::DebounceTiming debounce;
  // The debouncer uses the watcher's own debounce timeout, 200 ms by default as the
  // started-watcher test checks.
  debounce.timeout = timing.debounce;
  platform::Debouncer debouncer(debounce);
  std::atomic<bool> overflow(false);

  const core::MonotonicTime start = rig.clock.now();
  // A save in two steps: the temporary file renamed over the workbook, then
  // its attributes set 120 ms later.
  debouncer.add_event(FileEventKind::modify, "/w/Book.xlsx", start);
  debouncer.add_event(FileEventKind::modify, "/w/Book.xlsx", start + 120ms);
  const core::MonotonicTime last_write = start + 120ms;
  // Each round advances the clock one debounce tick, forwards whatever batches the debouncer
  // releases and runs one watcher turn. It stops at the first capture or after 5 s of clock time.
  while (rig.capturer.captures().empty() && rig.clock.now() - start < 5s) {
    rig.clock.advance(debounce.tick());
    for (WatchBatch& batch : debouncer.tick(rig.clock.now())) {
      forward_watcher_batch(*rig.sender, overflow, std::move(batch), timing.max_batch_entries);
    }
    ASSERT_EQ(run_directory_watcher_step(rig.context), WatcherStep::go_on);
  }
  const auto captures = rig.capturer.captures();
  ASSERT_EQ(captures.size(), 1u);
  // The last write is at 120 ms. The debounce waits 200 ms after it, then the capture pause of 500
  // ms follows, so the capture comes at least 700 ms later. Releases happen only on ticks, so it
  // comes less than one tick after that.
  EXPECT_GE(captures[0].when - last_write, 700ms);
  EXPECT_LT(captures[0].when - last_write, 700ms + debounce.tick());
  EXPECT_EQ(rig.notes.results(), std::vector<OnSaveResult>{OnSaveResult::success()});
}

// ---------------------------------------------------------------------------
// Started watchers, with a stand-in for the file watcher so batches arrive
// exactly when a test sends them.

struct FakeFileWatcherState {
  // Shared by the test and FakeFileWatcher, so the test can still inspect it after the watcher is
  // destroyed.
  std::mutex mutex;
  platform::WatchCallback callback;
  std::vector<fs::path> watched;
  bool destroyed = false;
  std::optional<std::string> watch_error;

  // Runs the callback as the file watcher's thread would. Only the test's
  // thread delivers, and only while the watcher lives.
  void deliver(WatchBatch batch) {
    // After destruction the callback is cleared, so the test fails here instead of calling it.
    ASSERT_FALSE(is_destroyed());
    callback(std::move(batch));
  }
  bool is_destroyed() {
    std::lock_guard lock(mutex);
    return destroyed;
  }
};

// The file watcher the hook creates keeps the callback in the shared state and records each
// watched folder. watch fails with the preset text when one is set.
class FakeFileWatcher final : public platform::DebouncedWatcher {
 public:
  FakeFileWatcher(std::shared_ptr<FakeFileWatcherState> state, platform::WatchCallback callback)
      : state_(std::move(state)) {
    state_->callback = std::move(callback);
  }
  ~FakeFileWatcher() override {
    // Marked under the lock, so is_destroyed on the test's thread sees it.
    std::lock_guard lock(state_->mutex);
    state_->destroyed = true;
    state_->callback = nullptr;  // as the real one does: the queue's sending end goes
  }
  core::Status watch(const fs::path& folder) override {
    std::lock_guard lock(state_->mutex);
    if (state_->watch_error) return core::make_error(*state_->watch_error);
    state_->watched.push_back(folder);
    return core::ok_status();
  }

 private:
  std::shared_ptr<FakeFileWatcherState> state_;
};

struct WatcherRig {
  explicit WatcherRig(DirectoryWatcherTiming chosen = fast_timing()) : timing(chosen) {
    // The sleep returns at once, so the capture delay costs no real time.
    hooks.sleep = [](std::chrono::milliseconds) {};
    // Each creation records the debounce timing it was given and fails with create_error when set.
    // Otherwise it makes a fresh shared state carrying watch_error, and file points at the latest
    // one.
    hooks.create_file_watcher = [this](platform::DebounceTiming debounce,
                                       platform::WatchCallback callback)
        -> core::Result<std::unique_ptr<platform::DebouncedWatcher>> {
      debounce_seen = debounce;
      if (create_error) return core::make_error(*create_error);
      file = std::make_shared<FakeFileWatcherState>();
      file->watch_error = watch_error;
      return std::unique_ptr<platform::DebouncedWatcher>(
          std::make_unique<FakeFileWatcher>(file, std::move(callback)));
    };
    // Book.xlsx in the rig's folder is resolvable, and start watches only its key.
    capturer.add_workbook(folder / "Book.xlsx");
  }

  // Only the queue wait is shortened, to 5 ms, so the watcher's thread notices a stop soon.
  static DirectoryWatcherTiming fast_timing() {
    DirectoryWatcherTiming timing;
    timing.queue_wait = 5ms;
    return timing;
  }

  // Expects success, since the rig's folder exists.
  DirectoryWatcher make() {
    auto watcher = new_directory_watcher(folder.path(), timing, hooks);
    EXPECT_TRUE(watcher.ok()) << watcher.error();
    return std::move(*watcher);
  }
  core::Status start(DirectoryWatcher& watcher) {
    return start_directory_watcher(watcher, capturer.capturer(), {key_of(folder / "Book.xlsx")},
                                   notes.notifier());
  }

  TestFolder folder;
  core::ManualMonotonicClock clock;
  FakeCapturer capturer{clock};
  Notes notes;
  DirectoryWatcherTiming timing;
  DirectoryWatcherHooks hooks;
  std::optional<std::string> create_error;
  std::optional<std::string> watch_error;
  std::optional<platform::DebounceTiming> debounce_seen;
  std::shared_ptr<FakeFileWatcherState> file;
};

TEST(DirectoryWatcher, NewWatcherNeedsAnExistingFolderAndNamesAMissingOneQuoted) {
  TestFolder folder;
  const auto made = new_directory_watcher(folder.path());
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(made->folder(), folder.path());
  EXPECT_FALSE(made->started());
  // A watcher that was made but never started is not alive.
  EXPECT_FALSE(directory_watcher_is_alive(*made));

  struct Case {
    std::string name;
    std::string quoted;
  };
  // A missing folder is named quoted, with quotes, backslashes, line feeds and tabs escaped by a
  // backslash.
  const Case cases[] = {
      {"missing", "missing"},
      {"my \"books\"", "my \\\"books\\\""},
      {"back\\slash", "back\\\\slash"},
      {"line\nfeed\ttab", "line\\nfeed\\ttab"},
  };
  for (const Case& c : cases) {
    const auto missing = new_directory_watcher(folder / c.name);
    ASSERT_FALSE(missing.ok()) << c.name;
    EXPECT_EQ(missing.error(),
              "Path does not exist: \"" + folder.path().string() + "/" + c.quoted + "\"");
  }
}

TEST(DirectoryWatcher, RunsFromStartToStopAndRefusesToStartOrStopTwice) {
  DirectoryWatcherTiming timing;
  // Far longer than any test waits: the stop below must end the thread's
  // wait by dropping the queue's sending end, not by the wait running out.
  timing.queue_wait = 60s;
  WatcherRig rig(timing);
  DirectoryWatcher watcher = rig.make();
  // Stopping before any start fails with "Watcher not started".
  EXPECT_EQ(stop_directory_watcher(watcher).error(), "Watcher not started");

  ASSERT_TRUE(rig.start(watcher).ok());
  EXPECT_TRUE(watcher.started());
  EXPECT_TRUE(directory_watcher_is_alive(watcher));
  // Starting watches exactly the watcher's folder, once.
  EXPECT_EQ(rig.file->watched, std::vector<fs::path>{rig.folder.path()});
  // The file watcher gets a 200 ms debounce timeout with a 50 ms tick by default.
  EXPECT_EQ(rig.debounce_seen->timeout, 200ms);
  EXPECT_EQ(rig.debounce_seen->tick(), 50ms);
  // A second start is refused, and the first keeps running.
  EXPECT_EQ(rig.start(watcher).error(), "Watcher already started");

  rig.file->deliver(FileEventList{{FileEventKind::modify, {rig.folder / "Book.xlsx"}}});
  ASSERT_TRUE(eventually([&] { return rig.capturer.captures().size() == 1; }));
  ASSERT_TRUE(eventually([&] { return rig.notes.results().size() == 1; }));
  EXPECT_EQ(rig.notes.results()[0], OnSaveResult::success());

  const auto before_stop = std::chrono::steady_clock::now();
  EXPECT_TRUE(stop_directory_watcher(watcher).ok());
  // The stop returns well within the deadline, although the queue wait is 60 s.
  EXPECT_LT(std::chrono::steady_clock::now() - before_stop, kDeadline);
  // Stopping destroys the file watcher and leaves the watcher unstarted, so a second stop is
  // refused.
  EXPECT_TRUE(rig.file->is_destroyed());
  EXPECT_FALSE(watcher.started());
  EXPECT_FALSE(directory_watcher_is_alive(watcher));
  EXPECT_EQ(stop_directory_watcher(watcher).error(), "Watcher not started");
}

TEST(DirectoryWatcher, AFailedStartLeavesNothingRunningAndTheWatcherAsItWas) {
  struct Case {
    const char* name;
    std::function<void(WatcherRig&)> arrange;
    std::string error;
  };
  // Each case fails at one step: making the file watcher, watching the folder or spawning the
  // thread. The first two errors get a prefix; a spawn error is passed on unchanged.
  const Case cases[] = {
      {"the file watcher cannot be made",
       [](WatcherRig& rig) { rig.create_error = "Too many open files (os error 24)"; },
       "Failed to create debouncer: Too many open files (os error 24)"},
      {"the folder cannot be watched",
       [](WatcherRig& rig) { rig.watch_error = "No such file or directory (os error 2)"; },
       "Failed to watch path: No such file or directory (os error 2)"},
      {"the thread cannot start",
       [](WatcherRig& rig) {
         rig.hooks.spawn_thread = [](std::function<void()>) -> core::Result<core::GuardedThread> {
           return core::make_error(
               "failed to spawn thread: Resource temporarily unavailable "
               "(os error 11)");
         };
       },
       "failed to spawn thread: Resource temporarily unavailable (os error 11)"},
  };
  for (const Case& c : cases) {
    WatcherRig rig;
    c.arrange(rig);
    DirectoryWatcher watcher = rig.make();
    const auto started = rig.start(watcher);
    ASSERT_FALSE(started.ok()) << c.name;
    EXPECT_EQ(started.error(), c.error) << c.name;
    EXPECT_FALSE(watcher.started()) << c.name;
    EXPECT_FALSE(directory_watcher_is_alive(watcher)) << c.name;
    // A file watcher that was made before the failure has been destroyed again.
    if (rig.file) {
      EXPECT_TRUE(rig.file->is_destroyed()) << c.name;
    }
    // The watcher stays unstarted, so a later stop is refused.
    EXPECT_EQ(stop_directory_watcher(watcher).error(), "Watcher not started") << c.name;
  }
}

TEST(DirectoryWatcher, EndsOnItsOwnAfterAnOverflowOrAWatchFailureAndReportsItOnce) {
  struct Case {
    const char* name;
    WatchBatch batch;
    std::string note;
  };
  // The paths lie outside the folder, so the overflow comes from the batch size alone.
  std::vector<fs::path> too_many;
  for (int i = 0; i < 1025; ++i) too_many.push_back("/elsewhere/" + std::to_string(i));
  const Case cases[] = {
      {"a batch naming 1025 paths", FileEventList{{FileEventKind::modify, too_many}},
       kOverflowNote},
      {"notifications the system dropped",
       WatchErrorList{{WatchErrorKind::events_lost, "the system's queue overflowed"}},
       kOverflowNote},
      {"the folder was deleted",
       WatchErrorList{{WatchErrorKind::watch_ended, "the watched folder was deleted"}},
       "Filesystem monitoring failed: [the watched folder was deleted]"},
  };
  for (const Case& c : cases) {
    WatcherRig rig;
    DirectoryWatcher watcher = rig.make();
    ASSERT_TRUE(rig.start(watcher).ok()) << c.name;
    rig.file->deliver(c.batch);
    // The watcher stops being alive just before it tells of its failure, so
    // that whoever hears of it may replace it at once: wait for both.
    ASSERT_TRUE(eventually([&] {
      return !directory_watcher_is_alive(watcher) && !rig.notes.results().empty();
    })) << c.name;
    // Whatever comes later is dropped unread.
    rig.file->deliver(FileEventList{{FileEventKind::modify, {rig.folder / "Book.xlsx"}}});
    EXPECT_EQ(
        rig.notes.results(),
        std::vector<OnSaveResult>{OnSaveResult::failed(rig.folder.path().string() + ": " + c.note)})
        << c.name;
    // A watcher that ended on its own still counts as started until it is stopped, and that stop
    // succeeds.
    EXPECT_TRUE(watcher.started()) << c.name;
    EXPECT_TRUE(stop_directory_watcher(watcher).ok()) << c.name;
    EXPECT_TRUE(rig.capturer.captures().empty()) << c.name;
  }
}

TEST(DirectoryWatcher, AnExceptionEndsOnlyItsThreadAndTheStopSaysSo) {
  std::mutex mutex;
  std::vector<std::string> panics;
  // Records panic messages so the test sees the one raised on the watcher's thread. The previous
  // hook is restored after the watcher is gone.
  core::PanicHook previous = core::set_panic_hook([&](const core::PanicInfo& info) {
    std::lock_guard lock(mutex);
    panics.push_back(info.message);
  });
  {
    WatcherRig rig;
    rig.capturer.on_capture([](const fs::path&) { core::panic("capture broke"); });
    DirectoryWatcher watcher = rig.make();
    ASSERT_TRUE(rig.start(watcher).ok());
    rig.file->deliver(FileEventList{{FileEventKind::modify, {rig.folder / "Book.xlsx"}}});
    ASSERT_TRUE(eventually([&] { return !directory_watcher_is_alive(watcher); }));
    // Once a panic has ended its thread, the stop reports it instead of succeeding.
    EXPECT_EQ(stop_directory_watcher(watcher).error(), "Watcher callback thread panicked");
  }
  core::set_panic_hook(std::move(previous));
  EXPECT_EQ(panics, std::vector<std::string>{"capture broke"});
}

TEST(DirectoryWatcher, DroppingOrReplacingAStartedWatcherStopsItAndReleasesWhatItHeld) {
  WatcherRig rig;
  // Each notifier built here holds a copy of token, so its use count shows how many notifiers are
  // still held; 1 is the test's own.
  auto token = std::make_shared<int>(0);
  const auto start_holding_token = [&](DirectoryWatcher& watcher) {
    return start_directory_watcher(watcher, rig.capturer.capturer(), {},
                                   [token](const OnSaveResult&) {});
  };
  {
    DirectoryWatcher first = rig.make();
    ASSERT_TRUE(start_holding_token(first).ok());
    const auto first_file = rig.file;
    // Moved: the new owner runs it, the old one holds nothing.
    DirectoryWatcher moved = std::move(first);
    EXPECT_FALSE(first.started());  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(directory_watcher_is_alive(moved));
    // Assigned over: the watcher it held is stopped.
    DirectoryWatcher second = rig.make();
    ASSERT_TRUE(start_holding_token(second).ok());
    moved = std::move(second);
    EXPECT_TRUE(first_file->is_destroyed());
    EXPECT_TRUE(directory_watcher_is_alive(moved));
    // 2 means the test's copy plus the running watcher's. The first watcher's notifier was
    // released when the assignment stopped it.
    EXPECT_EQ(token.use_count(), 2);
  }
  EXPECT_TRUE(rig.file->is_destroyed());
  // Dropping the last watcher at the end of the scope destroys its file watcher and releases its
  // notifier.
  EXPECT_EQ(token.use_count(), 1);
}

// ---------------------------------------------------------------------------
// Smoke tests on real folders and inotify.

// Resolves real files to keys as the storage does (regular files only) and
// reads the file in every capture, as a real capture would.
void add_real_resolution(FakeCapturer& capturer, const std::vector<fs::path>& workbooks) {
  for (const fs::path& path : workbooks) capturer.add_workbook(path);
  // Each capture reads the workbook, and that read must not cause another capture.
  capturer.on_capture([](const fs::path& path) { (void)platform::testing::read_file(path); });
}

TEST(DirectoryWatcherSmoke, CapturesASavedWatchedWorkbookAndNothingForReadsOrOtherFiles) {
  TestFolder folder;
  const fs::path book = folder / "Book.xlsx";
  const fs::path other = folder / "Other.xlsx";
  write_file(book, "v1");
  write_file(other, "v1");
  // Captures are timed on the real steady clock.
  FakeCapturer capturer(core::SteadyClock::instance());
  add_real_resolution(capturer, {book, other, folder / "marker"});
  Notes notes;
  DirectoryWatcherTiming timing;
  // Short debounce, tick, queue wait and capture delay keep the test quick.
  timing.debounce = 20ms;
  timing.tick = 5ms;
  timing.queue_wait = 10ms;
  timing.capture_delay = 10ms;
  auto watcher = new_directory_watcher(folder.path(), timing);
  ASSERT_TRUE(watcher.ok()) << watcher.error();
  ASSERT_TRUE(
      start_directory_watcher(*watcher, capturer.capturer(), {key_of(book)}, notes.notifier())
          .ok());

  // Saved the way spreadsheet programs save: a temporary file renamed over it.
  write_file(folder / "~$Book.tmp", "v2");
  // The rename over book is the save. Other is then written too, but its key is not watched.
  fs::rename(folder / "~$Book.tmp", book);
  write_file(other, "v2");
  ASSERT_TRUE(eventually([&] { return !capturer.captures().empty(); }));

  // The capture read the workbook; so does this. Neither may capture again.
  EXPECT_EQ(platform::testing::read_file(book), "v2");
  // Waiting until marker has been resolved shows the watcher has got past the earlier writes, so
  // the counts read after the stop are final.
  write_file(folder / "marker", "");
  const auto marker_resolved = [&] {
    for (const fs::path& path : capturer.resolved()) {
      if (path == folder / "marker") return true;
    }
    return false;
  };
  ASSERT_TRUE(eventually(marker_resolved));
  EXPECT_TRUE(stop_directory_watcher(*watcher).ok());

  const auto captures = capturer.captures();
  // Exactly one capture, of book only, and one success note.
  ASSERT_EQ(captures.size(), 1u);
  EXPECT_EQ(captures[0].path, book);
  EXPECT_EQ(captures[0].message, "Auto-snapshot (on save)");
  EXPECT_EQ(notes.results(), std::vector<OnSaveResult>{OnSaveResult::success()});
}

TEST(DirectoryWatcherSmoke, WithTheRealIntervalsASaveIsCapturedNoSoonerThan700msAfterItsLastWrite) {
  TestFolder folder;
  const fs::path book = folder / "Book.xlsx";
  write_file(book, "v1");
  FakeCapturer capturer(core::SteadyClock::instance());
  add_real_resolution(capturer, {book});
  Notes notes;
  auto watcher = new_directory_watcher(folder.path());
  ASSERT_TRUE(watcher.ok()) << watcher.error();
  ASSERT_TRUE(
      start_directory_watcher(*watcher, capturer.capturer(), {key_of(book)}, notes.notifier())
          .ok());

  // Two writes in a row, with the time read after the last one. The measured gap is therefore no
  // larger than the real one.
  write_file(book, "v2");
  write_file(book, "v3");
  const core::MonotonicTime last_write = core::SteadyClock::instance().now();
  ASSERT_TRUE(eventually([&] { return !capturer.captures().empty(); }));
  EXPECT_GE(capturer.captures()[0].when - last_write, 700ms);
  EXPECT_TRUE(stop_directory_watcher(*watcher).ok());
  // The two writes led to a single capture.
  EXPECT_EQ(capturer.captures().size(), 1u);
  EXPECT_EQ(notes.results(), std::vector<OnSaveResult>{OnSaveResult::success()});
}

}  // namespace
}  // namespace morvek::app
