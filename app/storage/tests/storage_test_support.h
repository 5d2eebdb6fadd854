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
// the move fails with EIO while `failing_folder_flush` is set.
struct FileFaults {
  std::atomic<bool> failing{false};
  std::atomic<bool> failing_folder_flush{false};
  std::atomic<int> replaced{0};

  platform::StorageFileHooks hooks() {
    platform::StorageFileHooks out;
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

// A home with its data folder, (home)/.morvek/data, and the environment the
// storage opens with.
struct StorageFixture {
  StorageFixture() {
    environment.clock = &clock;
    environment.store.clock = &clock;
    environment.files = faults.hooks();
    environment.free_space = [this](const std::filesystem::path&) { return free_space; };
    environment.step_probe = [this](StorageStep step) {
      if (failing_allocation == step) {
        failing_allocation.reset();
        throw std::bad_alloc();
      }
      if (on_step) on_step(step);
    };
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
