#pragma once

// Shared pieces of the IPC tests: a fake storage backend, an event recorder,
// a runtime like the application's (an io_context on a few threads and a
// blocking pool), a blocking socket client with time limits, a process-wide
// log capture and a stepping monotonic clock.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/ipc/ipc_server.h"
#include "core/monotonic_clock.h"
#include "core/result.h"

namespace asio {
class io_context;
class thread_pool;
}  // namespace asio

namespace morvek::app::testing {

using namespace std::chrono_literals;

// A history and a capture operation held in memory. Captures of the same
// path make new snapshots with the same content hash, as a real capture of
// an unchanged workbook does.
class FakeBackend final : public IpcBackend {
 public:
  using CaptureFn = std::function<core::Result<std::optional<CapturedSnapshot>>(
      std::string_view path, std::string_view message)>;

  FakeBackend() = default;

  core::Status visit_workbooks(
      const std::function<bool(std::string_view, uint64_t)>& visit) override;
  core::Result<std::optional<CapturedSnapshot>> capture(std::string_view path,
                                                        std::string_view message) override;

  // The history the status request reads: keys and their version counts.
  void set_workbooks(std::vector<std::pair<std::string, uint64_t>> workbooks);
  // Makes the History lock read as poisoned.
  void poison_history() { poisoned_ = true; }
  // Replaces the capture; the default makes a snapshot of any path.
  void set_capture(CaptureFn capture);
  // While closed, captures wait at the gate (to hold request workers busy).
  void close_gate();
  void open_gate();
  // Captures that have started, and the arguments of the last one.
  int captures_started() const { return captures_started_.load(); }
  // Waits until `count` captures have started.
  bool wait_for_captures(int count, std::chrono::milliseconds timeout = 5s) const;
  std::pair<std::string, std::string> last_capture() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::pair<std::string, uint64_t>> workbooks_;
  bool poisoned_ = false;
  bool gate_open_ = true;
  CaptureFn capture_;
  std::atomic<int> captures_started_{0};
  std::pair<std::string, std::string> last_capture_;
  uint64_t next_id_ = 1;
};

// Records emitted events; can be told to fail.
class EventRecorder {
 public:
  IpcEventEmitter emitter();
  std::vector<std::string> events() const;
  void fail_with(std::string text);

 private:
  struct Shared {
    std::mutex mutex;
    std::vector<std::string> events;
    std::optional<std::string> failure;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// A monotonic clock that moves only when told to.
class SteppingClock final : public core::MonotonicClock {
 public:
  core::MonotonicTime now() const override;
  void advance(std::chrono::nanoseconds step);
  void set(core::MonotonicTime time);

 private:
  std::atomic<int64_t> nanoseconds_{1'000'000'000'000};
};

// The application's runtime in small: an io_context run by `io_threads`
// threads and a blocking pool. Destroying it stops both and releases every
// task's state, so the next test starts clean.
class TestRuntime {
 public:
  explicit TestRuntime(size_t pool_threads = 2, size_t io_threads = 2);
  ~TestRuntime();
  TestRuntime(const TestRuntime&) = delete;
  TestRuntime& operator=(const TestRuntime&) = delete;

  IpcRuntime runtime();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

// A blocking client with time limits on every wait.
class TestClient {
 public:
  TestClient() = default;
  explicit TestClient(int fd) : fd_(fd) {}
  TestClient(TestClient&& other) noexcept;
  TestClient& operator=(TestClient&& other) noexcept;
  ~TestClient();

  static TestClient connect(const std::filesystem::path& socket);

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool send(std::string_view bytes);
  // The next answer line, its line feed included; nullopt when none arrives
  // in time or the server closes first.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = 5s);
  // Everything received until the server closes; nullopt when it is still
  // open after the timeout.
  std::optional<std::string> read_until_closed(std::chrono::milliseconds timeout = 5s);
  // True when for the whole period nothing arrives and the server does not close.
  bool quiet_for(std::chrono::milliseconds period);
  void shutdown_write();
  void close();

 private:
  // Reads what is available within the timeout: false on timeout, true when
  // bytes arrived or the server closed (closed_ is then set).
  bool fill(std::chrono::milliseconds timeout);

  int fd_ = -1;
  std::string pending_;
  bool closed_ = false;
};

// One request and its answer on a new connection.
std::optional<std::string> ask(const std::filesystem::path& socket, std::string_view line);

// Lines logged in this process since the last clear, at every level and for
// every target. False from available() when another logger was installed
// first, in which case log checks are skipped.
namespace log_capture {
bool available();
void clear();
std::vector<std::string> lines();
// True when some line contains every one of the parts.
bool contains(std::initializer_list<std::string_view> parts);
// Waits until such a line appears.
bool wait_for(std::initializer_list<std::string_view> parts,
              std::chrono::milliseconds timeout = 5s);
}  // namespace log_capture

// A private temporary folder that XDG_RUNTIME_DIR points to for the life of
// the object, so each test has its own socket folder.
class RuntimeFolder {
 public:
  RuntimeFolder();
  ~RuntimeFolder();
  RuntimeFolder(const RuntimeFolder&) = delete;
  RuntimeFolder& operator=(const RuntimeFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Where the server puts its socket: (folder)/morvek.
  std::filesystem::path socket_folder() const;
  std::filesystem::path socket_path() const;

 private:
  std::filesystem::path path_;
  std::optional<std::string> previous_;
};

// A child process with pipes on its standard streams, started with
// posix_spawn (safe while other threads run).
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ~ChildProcess();

  // Fails (started() false) when the program cannot be started.
  static ChildProcess start(const std::vector<std::string>& argv);
  bool started() const { return pid_ > 0; }

  // Writes to its standard input (before finish closes it).
  bool write_input(std::string_view bytes);
  // The next line of its standard output, line feed removed.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = 10s);
  // Closes its standard input and waits for it to end, killing it after the
  // timeout. Gives the exit code (-1 when killed) and collects its output.
  int finish(std::chrono::milliseconds timeout = 10s);
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  void drain(std::chrono::milliseconds timeout);

  int pid_ = -1;
  int in_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  size_t out_taken_ = 0;
};

struct ProcessResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};
// Runs a program to its end, giving it `input` and then the end of its
// standard input.
ProcessResult run_process(const std::vector<std::string>& argv,
                          std::chrono::milliseconds timeout = 10s, std::string_view input = {});

// The path of a program found in PATH, or empty.
std::string find_program(std::string_view name);

// Polls `condition` every few milliseconds until it holds or time runs out.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s);

// Open descriptors of this process.
size_t open_descriptor_count();

}  // namespace morvek::app::testing
