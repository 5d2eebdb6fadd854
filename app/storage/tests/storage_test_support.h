#pragma once

// Shared pieces of the storage tests: a private home per test with its data
// folder, a clock that moves only when told, histories written as graphs.json
// before the storage opens, file writes that fail on demand, and locks
// poisoned the way a panic poisons them.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/storage/app_storage.h"
#include "app/storage/storage_format.h"
#include "core/panic.h"
#include "core/time.h"
#include "platform/files.h"
#include "platform/tests/test_folder.h"
#include "snapshot-store/metadata_database.h"
#include "vcs-graph/history_file.h"
#include "vcs-graph/tests/graph_fixtures.h"

namespace morvek::app::testing {

using platform::testing::entries;
using platform::testing::mode_of;
using platform::testing::read_file;
using platform::testing::TestFolder;
using platform::testing::write_file;

inline constexpr std::int64_t kFirstSecond = 1'773'480'605;  // 2026-03-14T09:30:05Z

class ManualUtcClock final : public core::Clock {
 public:
  explicit ManualUtcClock(std::int64_t unix_seconds = kFirstSecond)
      : time_(core::from_unix_seconds(unix_seconds)) {}
  core::UtcTime now() const override { return time_; }
  void advance(std::chrono::nanoseconds by) { time_ += by; }
  void set(core::UtcTime time) { time_ = time; }

 private:
  core::UtcTime time_;
};

// Writes of graphs.json and settings.json that fail with EIO while `failing`
// is set, counting the moves that went through; the flush of the folder after
// the move fails with EIO while `failing_folder_flush` is set, and the flush
// of a file (a temporary one, or one made to last) while
// `failing_file_flush` is set.
struct FileFaults {
  std::atomic<bool> failing{false};
  std::atomic<bool> failing_folder_flush{false};
  std::atomic<bool> failing_file_flush{false};
  std::atomic<int> replaced{0};

  platform::StorageFileHooks hooks() {
    platform::StorageFileHooks out;
    out.sync = [this](const platform::FileHandle& file) {
      if (failing_file_flush.load()) return platform::OsStatus(EIO);
      return platform::sync_file(file);
    };
    out.replace = [this](const std::filesystem::path& from, const std::filesystem::path& to) {
      if (failing.load()) return platform::OsStatus(EIO);
      const platform::OsStatus moved = platform::replace_file(from, to);
      if (moved) replaced.fetch_add(1);
      return moved;
    };
    out.sync_folder = [this](const std::filesystem::path& folder) -> core::Status {
      if (failing_folder_flush.load()) return core::make_error(platform::OsStatus(EIO).text());
      return platform::sync_directory(folder);
    };
    return out;
  }
};

// The ways a write that must undo itself (the folder flush after its move
// failed) fails at that too, or not.
enum class UndoFault {
  none,              // the put-back goes through
  put_back_flush,    // the flush of the put-back's temporary file fails
  put_back_move,     // the move of the put-back onto the file fails
  previous_content,  // the previous content cannot be made (memory runs out)
};

struct UndoFaultCase {
  const char* name;
  UndoFault fault;
};
// The folder flush failing alone first, then each double fault.
inline constexpr UndoFaultCase kUndoFaults[] = {
    {"folder flush, put back", UndoFault::none},
    {"folder flush, then the put-back's flush", UndoFault::put_back_flush},
    {"folder flush, then the put-back's move", UndoFault::put_back_move},
    {"folder flush, and no previous content", UndoFault::previous_content},
};

inline const std::string kFolderFlushFailedText =
    "Failed to write storage file: Input/output error (os error 5)";

// The answer of a write of `file` that failed at the folder flush and then
// at `fault`.
inline std::string undo_failed_text(UndoFault fault, const std::filesystem::path& file) {
  std::string cause;
  switch (fault) {
    case UndoFault::none:
      return kFolderFlushFailedText;
    case UndoFault::put_back_flush:
      cause = kFolderFlushFailedText;
      break;
    case UndoFault::put_back_move:
      cause = "Failed to replace " + file.string() +
              ": failed to persist temporary file: Input/output error (os error 5)";
      break;
    case UndoFault::previous_content:
      cause = "out of memory";
      break;
  }
  return kFolderFlushFailedText + "; the previous content could not be put back: " + cause;
}

// Makes writes undo themselves and fail at it, around other hooks: while
// `on`, the folder flush after a move onto a file named `file` (any file when
// empty) fails with EIO, and then the put-back's own flush or move (its
// `put_back` fault; none: neither) fails with EIO too. A previous content that cannot be
// made is the storage's step probe's to fail (StorageStep::
// write_previous_history). With `once`, the faults end (`on` is cleared)
// once the put-back's fault is spent, so later flushes are the inner hooks'.
// With `flush_throws`, the folder flush fails by throwing std::bad_alloc
// instead (memory running out as its error text is made, say).
struct UndoFaults {
  std::atomic<bool> on{false};
  std::atomic<bool> once{false};
  std::atomic<bool> flush_throws{false};
  std::atomic<UndoFault> put_back{UndoFault::put_back_flush};
  std::string file;  // set before `on`

  platform::StorageFileHooks around(platform::StorageFileHooks inner) {
    platform::StorageFileHooks out = inner;
    out.sync = [this, inner](const platform::FileHandle& handle) {
      if (take_armed(UndoFault::put_back_flush)) return platform::OsStatus(EIO);
      return inner.sync ? inner.sync(handle) : platform::sync_file(handle);
    };
    out.replace = [this, inner](const std::filesystem::path& from,
                                const std::filesystem::path& to) {
      if (take_armed(UndoFault::put_back_move)) return platform::OsStatus(EIO);
      const platform::OsStatus moved =
          inner.replace ? inner.replace(from, to) : platform::replace_file(from, to);
      std::lock_guard lock(mutex_);
      last_moved_ = to.filename().string();
      return moved;
    };
    out.sync_folder = [this, inner](const std::filesystem::path& folder) -> core::Status {
      if (on.load()) {
        std::lock_guard lock(mutex_);
        if (file.empty() || last_moved_ == file) {
          armed_ = true;
          if (flush_throws.load()) throw std::bad_alloc();
          return core::make_error(platform::OsStatus(EIO).text());
        }
      }
      return inner.sync_folder ? inner.sync_folder(folder) : platform::sync_directory(folder);
    };
    return out;
  }

  // Forgets a folder flush failed before.
  void disarm() {
    std::lock_guard lock(mutex_);
    armed_ = false;
  }

 private:
  // Whether the put-back now fails at `step`; the fault is spent by it.
  bool take_armed(UndoFault step) {
    std::lock_guard lock(mutex_);
    if (!armed_ || !on.load() || put_back.load() != step) return false;
    armed_ = false;
    if (once.load()) on = false;
    return true;
  }

  std::mutex mutex_;
  std::string last_moved_;
  bool armed_ = false;
};

// A home with its data folder, (home)/.morvek/data, and the environment the
// storage opens with.
struct StorageFixture {
  StorageFixture() {
    environment.clock = &clock;
    environment.store.clock = &clock;
    environment.files = undo.around(faults.hooks());
    environment.free_space = [this](const std::filesystem::path&) { return free_space; };
    environment.step_probe = [this](StorageStep step) {
      if (failing_allocation == step) {
        failing_allocation.reset();
        throw std::bad_alloc();
      }
      if (on_step) on_step(step);
    };
  }

  // Every write of `file` (any file when empty) from now on fails at the
  // folder flush and then at `fault`.
  void fail_undo(UndoFault fault, std::string file = "") {
    undo.disarm();
    undo.file = std::move(file);
    undo.put_back = fault;
    if (fault == UndoFault::previous_content) {
      failing_allocation = StorageStep::write_previous_history;
    }
    undo.on = true;
  }
  void stop_failing_undo() {
    undo.on = false;
    undo.once = false;
    undo.flush_throws = false;
    undo.disarm();
    failing_allocation.reset();
  }

  core::Result<std::shared_ptr<AppStorage>> try_open() {
    return open_app_storage(data, environment);
  }

  std::shared_ptr<AppStorage> open() {
    auto opened = try_open();
    if (!opened) {
      ADD_FAILURE() << "cannot open the storage: " << opened.error();
      return nullptr;
    }
    return std::move(opened).value();
  }

  // Writes graphs.json as the history of an earlier run, with the (empty)
  // object store every history has beside it unless told otherwise.
  void seed_history(const graph::WorkbookGraphs& graphs, bool with_store = true) {
    ASSERT_TRUE(platform::create_private_directories(data));
    const platform::StorageWriteStatus saved =
        graph::save_graphs(data, graphs, platform::no_previous_file());
    ASSERT_TRUE(saved) << saved.error();
    if (with_store) {
      auto store = store::open_object_store(data, store::StoreCreation::allowed);
      ASSERT_TRUE(store) << store.error();
    }
  }

  TestFolder home;
  std::filesystem::path data = home / ".morvek" / "data";
  ManualUtcClock clock;
  FileFaults faults;
  UndoFaults undo;
  std::optional<std::uint64_t> free_space = std::uint64_t{500} << 30;
  // The next time an operation reaches this step, its allocation fails.
  std::optional<StorageStep> failing_allocation;
  // Runs at every step an operation reaches.
  std::function<void(StorageStep)> on_step;
  StorageEnvironment environment;
};

// Every lock of the storage, for checks that none was poisoned.
inline std::vector<bool> poisoned_locks(AppStorage& storage) {
  return {storage.history().is_poisoned(),       storage.capture().is_poisoned(),
          storage.capture_cache().is_poisoned(), storage.capture_errors().is_poisoned(),
          storage.settings().is_poisoned(),      storage.capture_state().is_poisoned(),
          storage.clean_up_state().is_poisoned()};
}

// Poisons a lock as a panic in its holder would.
template <class T>
void poison(core::PoisonMutex<T>& mutex) {
  try {
    auto guard = mutex.lock();
    ASSERT_TRUE(guard);
    core::panic("poisoned on purpose");
  } catch (const core::PanicError&) {
  }
  ASSERT_TRUE(mutex.is_poisoned());
}

inline const std::string kPlanKey = "file:v1:/home/ann/Plan.xlsx";
inline const std::string kBudgetKey = "file:v1:/home/ann/Budget.xlsm";

}  // namespace morvek::app::testing
