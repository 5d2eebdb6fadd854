// Smoke tests of the inotify watcher: real folders, real notifications, short
// intervals. Every wait ends as soon as what it waits for has happened; the
// deadline only bounds a failing test.

#include "platform/debounced_watcher.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/panic.h"
#include "platform/tests/test_folder.h"

namespace morvek::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TestFolder;
using testing::write_file;

constexpr auto kDeadline = 10s;

DebounceTiming fast_timing() {
  DebounceTiming timing;
  timing.timeout = 20ms;
  timing.tick_rate = 5ms;
  return timing;
}

struct Delivery {
  core::MonotonicTime when;
  WatchBatch batch;
};

// Keeps every batch a watcher delivers. Declare it before the watcher, so the
// watcher (and its thread) is gone before the recorder.
class Recorder {
 public:
  WatchCallback callback() {
    return [this](WatchBatch batch) {
      if (before_) before_(batch);
      std::lock_guard lock(mutex_);
      deliveries_.push_back({core::SteadyClock::instance().now(), std::move(batch)});
      changed_.notify_all();
    };
  }

  // Runs on the watcher's thread before a batch is recorded.
  void before_each(std::function<void(const WatchBatch&)> hook) { before_ = std::move(hook); }

  // Waits until `done` holds for the deliveries so far; false at the deadline.
  bool wait_until(const std::function<bool(const std::vector<Delivery>&)>& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return done(deliveries_); });
  }

  // Waits until `path` was reported; the kind of its first report.
  std::optional<FileEventKind> wait_for_path(const fs::path& path) {
    std::optional<FileEventKind> kind;
    wait_until([&](const std::vector<Delivery>& deliveries) {
      kind = kind_of(deliveries, path);
      return kind.has_value();
    });
    return kind;
  }

  std::vector<Delivery> deliveries() {
    std::lock_guard lock(mutex_);
    return deliveries_;
  }

  static std::optional<FileEventKind> kind_of(const std::vector<Delivery>& deliveries,
                                              const fs::path& path) {
    for (const Delivery& delivery : deliveries) {
      if (const auto* events = std::get_if<FileEventList>(&delivery.batch)) {
        for (const FileEvent& event : *events) {
          for (const fs::path& named : event.paths) {
            if (named == path) return event.kind;
          }
        }
      }
    }
    return std::nullopt;
  }

  static std::size_t times_named(const std::vector<Delivery>& deliveries, const fs::path& path) {
    std::size_t count = 0;
    for (const Delivery& delivery : deliveries) {
      if (const auto* events = std::get_if<FileEventList>(&delivery.batch)) {
        for (const FileEvent& event : *events) {
          for (const fs::path& named : event.paths) count += named == path ? 1 : 0;
        }
      }
    }
    return count;
  }

  static const WatchErrorList* first_errors(const std::vector<Delivery>& deliveries) {
    for (const Delivery& delivery : deliveries) {
      if (const auto* errors = std::get_if<WatchErrorList>(&delivery.batch)) return errors;
    }
    return nullptr;
  }

 private:
  std::function<void(const WatchBatch&)> before_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Delivery> deliveries_;
};

// A clock that moves only when the test moves it, and counts its readings.
// The watcher reads it on every round of its loop while something waits, and
// each round first reads the notifications waiting: a few readings after a
// write mean the write's notifications have been read, however slow the
// machine.
class CountingManualClock final : public core::MonotonicClock {
 public:
  core::MonotonicTime now() const override {
    readings_.fetch_add(1, std::memory_order_acq_rel);
    return clock_.now();
  }
  void advance(core::MonotonicTime::duration step) { clock_.advance(step); }

  // Waits until the clock has been read `count` more times; false when that
  // takes until the deadline.
  bool wait_for_readings(uint64_t count) const {
    const uint64_t target = readings_.load(std::memory_order_acquire) + count;
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (readings_.load(std::memory_order_acquire) < target) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

 private:
  core::ManualMonotonicClock clock_;
  mutable std::atomic<uint64_t> readings_{0};
};

std::unique_ptr<DebouncedWatcher> watch_folder(
    const fs::path& folder, Recorder& recorder, DebounceTiming timing = fast_timing(),
    const core::MonotonicClock& clock = core::SteadyClock::instance()) {
  auto watcher = create_debounced_watcher(timing, recorder.callback(), clock);
  EXPECT_TRUE(watcher.ok()) << watcher.error();
  if (!watcher) return nullptr;
  const auto watched = (*watcher)->watch(folder);
  EXPECT_TRUE(watched.ok()) << watched.error();
  return std::move(*watcher);
}

TEST(DebouncedWatcher, ReportsEveryWayApplicationsSaveAFile) {
  struct Case {
    const char* name;
    bool exists_before;
    std::function<void(const fs::path& folder)> save;
    FileEventKind kind;
  };
  const Case cases[] = {
      {"a new file is written", false,
       [](const fs::path& folder) { write_file(folder / "Book.xlsx", "new"); },
       FileEventKind::create},
      {"the file is rewritten in place", true,
       [](const fs::path& folder) { write_file(folder / "Book.xlsx", "rewritten"); },
       FileEventKind::modify},
      {"a temporary file is renamed over the file", true,
       [](const fs::path& folder) {
         write_file(folder / "~$Book.tmp", "saved");
         fs::rename(folder / "~$Book.tmp", folder / "Book.xlsx");
       },
       FileEventKind::modify},
      {"the file's attributes change", true,
       [](const fs::path& folder) {
         fs::permissions(folder / "Book.xlsx", fs::perms::owner_read | fs::perms::owner_write);
       },
       FileEventKind::modify},
  };
  for (const Case& c : cases) {
    TestFolder folder;
    if (c.exists_before) write_file(folder / "Book.xlsx", "before");
    Recorder recorder;
    auto watcher = watch_folder(folder.path(), recorder);
    ASSERT_NE(watcher, nullptr);
    c.save(folder.path());
    EXPECT_EQ(recorder.wait_for_path(folder / "Book.xlsx"), c.kind) << c.name;
  }
}

// A program that writes a workbook anew in chunks keeps it open between
// them: each write must count, or the quiet period would end while the file
// is still half written.
TEST(DebouncedWatcher, AWriteIsReportedBeforeTheFileIsClosed) {
  TestFolder folder;
  write_file(folder / "Book.xlsx", "");
  Recorder recorder;
  auto watcher = watch_folder(folder.path(), recorder);
  ASSERT_NE(watcher, nullptr);
  std::FILE* file = std::fopen((folder / "Book.xlsx").c_str(), "ab");
  ASSERT_NE(file, nullptr);
  ASSERT_GE(std::fputs("first chunk", file), 0);
  std::fflush(file);
  EXPECT_EQ(recorder.wait_for_path(folder / "Book.xlsx"), FileEventKind::modify);
  std::fclose(file);
}

TEST(DebouncedWatcher, ReportsNeitherReadsNorChangesInSubfolders) {
  struct Case {
    const char* name;
    fs::path quiet;  // relative to the folder; made before the watch starts
    std::function<void(const fs::path& path)> act;
  };
  const Case cases[] = {
      {"a file is opened and read", "Book.xlsx",
       [](const fs::path& path) { EXPECT_EQ(testing::read_file(path), "content"); }},
      {"a file in a subfolder is saved", "sub/Book.xlsx",
       [](const fs::path& path) { write_file(path, "saved below"); }},
  };
  for (const Case& c : cases) {
    TestFolder folder;
    fs::create_directories((folder / "") / c.quiet.parent_path());
    write_file(folder / c.quiet.string(), "content");
    Recorder recorder;
    auto watcher = watch_folder(folder.path(), recorder);
    ASSERT_NE(watcher, nullptr);
    c.act(folder / c.quiet.string());
    // Notifications arrive in order, so once the marker is reported anything
    // the action caused has been reported too.
    write_file(folder / "marker", "");
    ASSERT_TRUE(recorder.wait_for_path(folder / "marker")) << c.name;
    const auto deliveries = recorder.deliveries();
    EXPECT_FALSE(Recorder::kind_of(deliveries, folder / c.quiet.string())) << c.name;
    EXPECT_FALSE(Recorder::kind_of(deliveries, folder / "sub")) << c.name;
  }
}

TEST(DebouncedWatcher, ABurstOfWritesIsReportedOnce) {
  TestFolder folder;
  Recorder recorder;
  // The clock stands still during the burst, so the path never turns quiet
  // between two writes however slowly they are made; it then moves past the
  // debounce once the watcher has read them all.
  CountingManualClock clock;
  const DebounceTiming timing = fast_timing();
  auto watcher = watch_folder(folder.path(), recorder, timing, clock);
  ASSERT_NE(watcher, nullptr);
  for (int i = 0; i < 5; ++i) write_file(folder / "Book.xlsx", std::to_string(i));
  ASSERT_TRUE(clock.wait_for_readings(4));
  clock.advance(timing.timeout + timing.tick());
  ASSERT_TRUE(recorder.wait_for_path(folder / "Book.xlsx"));
  write_file(folder / "marker", "");
  ASSERT_TRUE(clock.wait_for_readings(4));
  clock.advance(timing.timeout + timing.tick());
  ASSERT_TRUE(recorder.wait_for_path(folder / "marker"));
  EXPECT_EQ(Recorder::times_named(recorder.deliveries(), folder / "Book.xlsx"), 1u);
}

TEST(DebouncedWatcher, WithTheRealTimingAChangeComesNoSoonerThanTheDebounceAfterTheLastWrite) {
  TestFolder folder;
  Recorder recorder;
  auto watcher = watch_folder(folder.path(), recorder, DebounceTiming{});
  ASSERT_NE(watcher, nullptr);
  write_file(folder / "Book.xlsx", "first");
  write_file(folder / "Book.xlsx", "second");
  const core::MonotonicTime last_write = core::SteadyClock::instance().now();
  ASSERT_TRUE(recorder.wait_for_path(folder / "Book.xlsx"));
  const auto deliveries = recorder.deliveries();
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_GE(deliveries[0].when - last_write, DebounceTiming{}.timeout);
}

TEST(DebouncedWatcher, AWatchedFolderThatGoesAwayEndsItsWatch) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& folder)> remove;
    std::string what;
  };
  const Case cases[] = {
      {"deleted", [](const fs::path& watched) { fs::remove(watched); },
       " was deleted or its file system unmounted"},
      {"renamed", [](const fs::path& watched) { fs::rename(watched, watched.string() + "-old"); },
       " was moved or renamed"},
  };
  for (const Case& c : cases) {
    TestFolder folder;
    const fs::path watched = folder / "watched";
    fs::create_directory(watched);
    Recorder recorder;
    auto watcher = watch_folder(watched, recorder);
    ASSERT_NE(watcher, nullptr);
    c.remove(watched);
    ASSERT_TRUE(recorder.wait_until([](const std::vector<Delivery>& deliveries) {
      return Recorder::first_errors(deliveries) != nullptr;
    })) << c.name;
    const WatchErrorList errors = *Recorder::first_errors(recorder.deliveries());
    EXPECT_EQ(errors, (WatchErrorList{{WatchErrorKind::watch_ended,
                                       "the watched folder " + watched.string() + c.what}}))
        << c.name;
  }
}

TEST(DebouncedWatcher, WatchFailsWithTheSystemsTextForWhatIsNotAFolder) {
  TestFolder folder;
  write_file(folder / "file", "");
  struct Case {
    fs::path path;
    std::string error;
  };
  const Case cases[] = {
      {folder / "missing", "No such file or directory (os error 2)"},
      {folder / "file", "Not a directory (os error 20)"},
  };
  Recorder recorder;
  auto watcher = create_debounced_watcher(fast_timing(), recorder.callback());
  ASSERT_TRUE(watcher.ok()) << watcher.error();
  for (const Case& c : cases) {
    const auto watched = (*watcher)->watch(c.path);
    ASSERT_FALSE(watched.ok()) << c.path;
    EXPECT_EQ(watched.error(), c.error);
  }
}

TEST(DebouncedWatcher, CreationFailsWithTheSystemsTextWhenNoDescriptorIsLeft) {
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit none = saved;
  none.rlim_cur = 0;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
  Recorder recorder;
  auto watcher = create_debounced_watcher(fast_timing(), recorder.callback());
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_FALSE(watcher.ok());
  EXPECT_EQ(watcher.error(),
            "Too many open files (os error 24) (the limit of inotify instances, "
            "fs.inotify.max_user_instances, or of open files was reached)");
}

TEST(DebouncedWatcher, DestroyingItEndsItsThreadReleasesTheCallbackAndLeaksNoDescriptor) {
  TestFolder folder;
  const std::size_t descriptors_before = testing::open_descriptor_count();
  auto token = std::make_shared<int>(0);
  {
    auto watcher = create_debounced_watcher(fast_timing(), [token](WatchBatch) {});
    ASSERT_TRUE(watcher.ok()) << watcher.error();
    ASSERT_TRUE((*watcher)->watch(folder.path()).ok());
    // Destroyed with a change still waiting for its quiet time.
    write_file(folder / "Book.xlsx", "pending");
    EXPECT_EQ(token.use_count(), 2);
  }
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_EQ(testing::open_descriptor_count(), descriptors_before);
}

TEST(DebouncedWatcher, TheSystemsQueueOverflowingIsReportedAsLostEvents) {
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  long max_queued = 0;
  if (!(limit_file >> max_queued) || max_queued <= 0 || max_queued > 1'000'000) {
    GTEST_SKIP() << "the kernel's inotify queue length is unknown";
  }
  TestFolder folder;
  write_file(folder / "a", "");
  write_file(folder / "b", "");
  // The watcher's thread is held inside its first delivery, so nothing is
  // read while the kernel's queue fills.
  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false;
  bool released = false;
  Recorder recorder;
  recorder.before_each([&](const WatchBatch&) {
    std::unique_lock lock(mutex);
    if (released) return;
    holding = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  });
  auto watcher = watch_folder(folder.path(), recorder);
  ASSERT_NE(watcher, nullptr);
  write_file(folder / "first", "");
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, kDeadline, [&] { return holding; }));
  }
  // Identical notifications in a row are merged by the kernel; alternating
  // between two files keeps each one.
  for (long i = 0; i <= max_queued; ++i) {
    fs::permissions(folder / ((i % 2 == 0) ? "a" : "b"), fs::perms::owner_read,
                    fs::perm_options::add);
  }
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  ASSERT_TRUE(recorder.wait_until([](const std::vector<Delivery>& deliveries) {
    return Recorder::first_errors(deliveries) != nullptr;
  }));
  const WatchErrorList errors = *Recorder::first_errors(recorder.deliveries());
  EXPECT_EQ(errors, (WatchErrorList{{WatchErrorKind::events_lost,
                                     "the system's queue of file notifications overflowed"}}));
}

TEST(DebouncedWatcher, AnExceptionInItsThreadIsDeliveredAsAFailureAndReported) {
  std::mutex mutex;
  std::vector<std::string> panics;
  core::PanicHook previous = core::set_panic_hook([&](const core::PanicInfo& info) {
    std::lock_guard lock(mutex);
    panics.push_back(info.message);
  });
  {
    TestFolder folder;
    Recorder recorder;
    recorder.before_each([](const WatchBatch& batch) {
      if (std::holds_alternative<FileEventList>(batch)) throw std::runtime_error("listener broke");
    });
    auto watcher = watch_folder(folder.path(), recorder);
    ASSERT_NE(watcher, nullptr);
    write_file(folder / "Book.xlsx", "saved");
    ASSERT_TRUE(recorder.wait_until([](const std::vector<Delivery>& deliveries) {
      return Recorder::first_errors(deliveries) != nullptr;
    }));
    const WatchErrorList errors = *Recorder::first_errors(recorder.deliveries());
    EXPECT_EQ(
        errors,
        (WatchErrorList{{WatchErrorKind::failed, "the file watcher stopped: listener broke"}}));
    watcher.reset();  // joins the thread, so its report has been made
  }
  core::set_panic_hook(std::move(previous));
  EXPECT_EQ(panics, (std::vector<std::string>{"listener broke"}));
}

}  // namespace
}  // namespace morvek::platform
