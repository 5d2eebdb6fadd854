#pragma once

// Shared pieces of the monitoring loops' tests: an open data folder with a
// folder of workbooks, settings changed the way the page changes them, a
// capture that records what it is asked and answers as told, and the capture
// error list the user would see.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/capture/capture.h"
#include "app/capture/capture_errors.h"
#include "app/monitor/monitoring_sources.h"
#include "app/storage/settings_commands.h"
#include "app/storage/tests/app_test_support.h"
#include "app/storage/tests/storage_test_support.h"
#include "excel-parser/tests/workbook_fixture.h"

namespace morvek::app::testing {

using excel::testing::one_value_workbook;

// A capture that answers a new snapshot unless told otherwise for a path.
// Safe to call from several threads.
class FakeCapture {
 public:
  struct Call {
    std::string path;
    std::string message;
    friend bool operator==(const Call&, const Call&) = default;
  };

  void fail(const std::string& path, std::string text) {
    std::lock_guard lock(mutex_);
    failures_[path] = std::move(text);
  }
  void unchanged(const std::string& path) {
    std::lock_guard lock(mutex_);
    unchanged_[path] = true;
  }
  // Every path answers a new snapshot again.
  void reset() {
    std::lock_guard lock(mutex_);
    failures_.clear();
    unchanged_.clear();
  }
  std::vector<Call> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(calls_, {});
  }
  TrackedCapture function() {
    return [this](AppStorage&, std::string_view path, std::string_view message) -> CaptureOutcome {
      std::lock_guard lock(mutex_);
      calls_.push_back(Call{std::string(path), std::string(message)});
      if (auto failure = failures_.find(std::string(path)); failure != failures_.end()) {
        return core::make_error(failure->second);
      }
      if (unchanged_.contains(std::string(path))) return std::optional<CaptureResult>();
      return std::optional<CaptureResult>(CaptureResult{});
    };
  }

 private:
  std::mutex mutex_;
  std::vector<Call> calls_;
  std::map<std::string, std::string> failures_;
  std::map<std::string, bool> unchanged_;
};

struct MonitoringFixture : StorageFixture {
  MonitoringFixture() {
    storage = open();
    books = home / "books";
    std::filesystem::create_directories(books);
  }

  // Writes a workbook into the books folder and answers its path.
  std::string workbook(std::string_view name, int value = 1) {
    const std::filesystem::path path = books / name;
    write_file(path, one_value_workbook(value));
    return path.string();
  }

  void set_mode(TrackingMode mode, bool track_all_open_files = false) {
    auto saved = update_settings(*storage, Preferences{mode, track_all_open_files});
    ASSERT_TRUE(saved) << saved.error();
  }
  void monitor(const std::string& path) {
    auto saved = add_monitored_workbook(*storage, path);
    ASSERT_TRUE(saved) << saved.error();
  }
  void unmonitor(const std::string& path) {
    auto saved = remove_monitored_workbook(*storage, path);
    ASSERT_TRUE(saved) << saved.error();
  }

  CaptureErrors errors() {
    auto view = get_capture_errors(*storage);
    EXPECT_TRUE(view) << view.error();
    return view ? *view : CaptureErrors{};
  }
  std::size_t updates() {
    std::size_t count = 0;
    for (const std::string& event : app->events()) {
      count += event == "snapshots-updated null" ? 1 : 0;
    }
    return count;
  }

  std::shared_ptr<AppStorage> storage;
  std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
  std::filesystem::path books;
  FakeCapture capture;
  std::vector<std::string> open_workbooks;
  MonitoringSources sources() {
    return MonitoringSources{[this] { return open_workbooks; }, capture.function()};
  }
};

}  // namespace morvek::app::testing
