#pragma once

// The application on a headless shell, in-process: the same registrations as
// run, a real async runtime, and every output line captured in order. Each
// harness has its own temporary home folder. Bodies, the storage opener and
// the worker starter can be replaced before start().

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/async_runtime.h"
#include "app/core/command_bodies.h"
#include "app/core/command_dispatcher.h"
#include "app/core/logging_setup.h"
#include "app/core/startup.h"
#include "app/storage/tests/app_test_support.h"
#include "core/json_value.h"
#include "platform/tests/test_folder.h"
#include "shell/headless_shell.h"
#include "shell/run.h"

namespace morvek::shell::testing {

using app::testing::fake_of;
using app::testing::fake_storage;

// One answer as the page would get it: ok with the value's JSON text, or
// failed with the error text.
struct Answer {
  bool ok = false;
  std::string value;  // JSON text when ok
  std::string error;  // the text when not ok

  friend std::ostream& operator<<(std::ostream& out, const Answer& a) {
    return out << (a.ok ? "ok " + a.value : "error " + a.error);
  }
};

inline Answer ok(std::string value) { return Answer{true, std::move(value), {}}; }
inline Answer failed(std::string error) { return Answer{false, {}, std::move(error)}; }
inline bool operator==(const Answer& a, const Answer& b) {
  return a.ok == b.ok && a.value == b.value && a.error == b.error;
}

class Harness {
 public:
  // Until start() the pieces below may be changed.
  Harness()
      : clock(app::testing::utc(2026, 11, 24, 8, 30, 0, 250'000'000)),
        shell_(HeadlessOptions{-1, [this](std::string_view line) { collect(line); }, false, {}}) {
    home = home_folder_.path();
    services.start_workers = [this](const app::StorageHandle&, const app::AppHandlePtr&,
                                    app::WorkerSet running) {
      worker_starts.fetch_add(1);
      (void)running;
      return app::WorkerStart{app::WorkerSet::all(), std::nullopt};
    };
  }
  ~Harness() {
    // The runtime first: no task may outlive the shell it answers through.
    runtime_.reset();
  }

  // Registers everything run registers, then installs the dispatcher.
  void start() {
    auto runtime = app::AsyncRuntime::start({2, 16});
    ASSERT_TRUE(runtime.ok());
    runtime_ = std::move(*runtime);
    if (!info) {
      app::LoggingOptions options;
      options.clock = &clock;
      info = app::prepare_logging(home, options).info;
    }
    app::CommandBodies bodies = app::default_command_bodies(services, clock);
    if (adjust_bodies) adjust_bodies(bodies);
    startup = app::new_startup_state(home);
    if (!start_workers) startup->start_workers = false;
    auto dispatcher =
        std::make_shared<const app::CommandDispatcher>(*runtime_, std::move(bodies), clock);
    install_application(shell_, startup, std::make_shared<app::DiagnosticsInfo>(*info), dispatcher);
  }

  // Sends one request and answers its id without waiting.
  int send(std::string_view command, std::string_view args_json = "{}") {
    const int id = next_id_++;
    auto args = core::json::parse(args_json);
    EXPECT_TRUE(args.ok()) << args_json;
    shell_.invoke(
        core::json::Value(core::json::NumberValue::from_unsigned(static_cast<uint64_t>(id))),
        std::string(command), args ? std::move(*args) : core::json::Value());
    return id;
  }
  // Waits for the answer to `id`.
  Answer wait(int id) {
    const std::string prefix = "{\"id\":" + std::to_string(id) + ",";
    std::unique_lock lock(mutex_);
    const bool arrived =
        cv_.wait_for(lock, std::chrono::seconds(60), [&] { return find_line(prefix).has_value(); });
    if (!arrived) {
      ADD_FAILURE() << "no answer to request " << id;
      return failed("<no answer>");
    }
    return parse_answer(*find_line(prefix), prefix);
  }
  Answer call(std::string_view command, std::string_view args_json = "{}") {
    return wait(send(command, args_json));
  }

  // Every line so far, in order.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // The index of the line that starts with `prefix`, if any.
  std::optional<size_t> line_index(std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < lines_.size(); ++i) {
      if (lines_[i].starts_with(prefix)) return i;
    }
    return std::nullopt;
  }
  std::vector<std::string> events() const {
    std::vector<std::string> found;
    for (const std::string& line : lines()) {
      if (line.starts_with("{\"event\":")) found.push_back(line);
    }
    return found;
  }

  // Registers a stand-in for the open storage, as initialize_app would.
  app::StorageHandle open_fake_storage(std::string name = "storage") {
    app::StorageHandle storage = fake_storage(std::move(name));
    EXPECT_TRUE(shell_.states().try_register<app::AppStorage>("AppStorage", storage));
    return storage;
  }

  HeadlessShell& shell() { return shell_; }

  // Set before start().
  platform::testing::TestFolder home_folder_;
  std::optional<std::filesystem::path> home;
  std::optional<app::DiagnosticsInfo> info;
  app::testing::SettableUtcClock clock;
  app::StartupServices services;
  std::function<void(app::CommandBodies&)> adjust_bodies;
  bool start_workers = true;
  std::atomic<int> worker_starts{0};
  std::shared_ptr<app::Startup> startup;

 private:
  void collect(std::string_view line) {
    {
      std::lock_guard lock(mutex_);
      std::string_view text = line;
      if (text.ends_with('\n')) text.remove_suffix(1);
      lines_.emplace_back(text);
    }
    cv_.notify_all();
  }
  std::optional<std::string> find_line(std::string_view prefix) const {
    for (const std::string& line : lines_) {
      if (line.starts_with(prefix)) return line;
    }
    return std::nullopt;
  }
  static Answer parse_answer(const std::string& line, const std::string& prefix) {
    std::string_view rest = std::string_view(line).substr(prefix.size());
    rest.remove_suffix(1);  // the closing brace
    if (rest.starts_with("\"ok\":true,\"value\":")) {
      return ok(std::string(rest.substr(18)));
    }
    if (rest.starts_with("\"ok\":false,\"error\":")) {
      auto text = core::json::parse(rest.substr(19));
      if (text && text->as_string()) return failed(*text->as_string());
    }
    ADD_FAILURE() << "malformed answer line " << line;
    return failed("<malformed>");
  }

  HeadlessShell shell_;
  std::unique_ptr<app::AsyncRuntime> runtime_;
  int next_id_ = 1;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

}  // namespace morvek::shell::testing
