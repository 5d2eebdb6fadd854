/*
 * Test doubles and harness helpers for the IPC server tests. FakeBackend serves the status walk
 * from an in-memory list and runs captures that can be held at a gate. One mutex guards it, and a
 * condition variable signals both gate openings and capture starts. EventRecorder's emitters hold
 * a shared_ptr to its state, so they stay usable after the recorder is gone. TestRuntime runs an
 * io_context on its own threads beside a thread pool. TestClient and ChildProcess wrap a socket
 * and a spawned program with reads bounded by deadlines. RuntimeFolder points XDG_RUNTIME_DIR at a
 * fresh temporary folder, and log_capture installs an in-memory logger once per process.
 */
#include "app/ipc/tests/support/ipc_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "platform/local_socket.h"

namespace morvek::app::testing {

namespace fs = std::filesystem;

// ---- FakeBackend ----------------------------------------------------------

core::Status FakeBackend::visit_workbooks(
    const std::function<bool(std::string_view, uint64_t)>& visit) {
  // The whole walk runs under the mutex, and the poison check comes first, so a poisoned backend
  // visits nothing. A visitor returning false ends the loop, and the walk still returns success.
  std::lock_guard lock(mutex_);
  if (poisoned_) return core::make_error("History lock poisoned");
  for (const auto& [key, versions] : workbooks_) {
    if (!visit(key, versions)) break;
  }
  return {};
}

core::Result<std::optional<CapturedSnapshot>> FakeBackend::capture(std::string_view path,
                                                                   std::string_view message) {
  // The capture function and the id are taken under the lock. The capture itself then runs after
  // the lock is released, so a slow custom capture does not block set_capture, the gate or other
  // captures.
  CaptureFn capture;
  uint64_t id = 0;
  {
    std::unique_lock lock(mutex_);
    // The arguments and the count are recorded before waiting at the gate, and waiters are
    // notified. This lets wait_for_captures see a capture that is parked at a closed gate. Gate
    // waiters woken by this notify recheck gate_open_ and sleep again.
    last_capture_ = {std::string(path), std::string(message)};
    ++captures_started_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return gate_open_; });
    capture = capture_;
    // Ids start at 1 and are taken after the gate. Release order therefore decides which capture
    // gets which id, and a custom capture still uses one up.
    id = next_id_++;
  }
  if (capture) return capture(path, message);
  // The default snapshot id is a fixed prefix followed by the counter padded with zeros to twelve
  // digits, so id 7 ends in "-000000000007". The 36 characters plus the terminator fit in 40
  // bytes.
  char snapshot_id[40];
  std::snprintf(snapshot_id, sizeof snapshot_id, "00000000-0000-4000-8000-%012llu",
                static_cast<unsigned long long>(id));
  // The workbook id is "file:v1:" plus the path, and the hash is always 64 'a' characters. Default
  // captures of any path therefore share a content hash.
  return std::optional<CapturedSnapshot>(
      CapturedSnapshot{"file:v1:" + std::string(path), snapshot_id, std::string(64, 'a')});
}

void FakeBackend::set_workbooks(std::vector<std::pair<std::string, uint64_t>> workbooks) {
  std::lock_guard lock(mutex_);
  workbooks_ = std::move(workbooks);
}

void FakeBackend::set_capture(CaptureFn capture) {
  std::lock_guard lock(mutex_);
  capture_ = std::move(capture);
}

// No notify is needed here, because waiters only wake to check whether the gate has opened.
void FakeBackend::close_gate() {
  std::lock_guard lock(mutex_);
  gate_open_ = false;
}

void FakeBackend::open_gate() {
  std::lock_guard lock(mutex_);
  gate_open_ = true;
  changed_.notify_all();
}

// Returns false on timeout. captures_started_ is atomic, so captures_started() can read it without
// the lock, while this wait reads it under the mutex with the predicate.
bool FakeBackend::wait_for_captures(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return captures_started_.load() >= count; });
}

std::pair<std::string, std::string> FakeBackend::last_capture() const {
  std::lock_guard lock(mutex_);
  return last_capture_;
}

// ---- EventRecorder --------------------------------------------------------

IpcEventEmitter EventRecorder::emitter() {
  // Once fail_with has been called, every later emit fails with that text and records nothing. The
  // failure is never cleared.
  return [shared = shared_](std::string_view event) -> core::Status {
    std::lock_guard lock(shared->mutex);
    if (shared->failure) return core::make_error(*shared->failure);
    shared->events.emplace_back(event);
    return {};
  };
}

std::vector<std::string> EventRecorder::events() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->events;
}

void EventRecorder::fail_with(std::string text) {
  std::lock_guard lock(shared_->mutex);
  shared_->failure = std::move(text);
}

// ---- SteppingClock --------------------------------------------------------

core::MonotonicTime SteppingClock::now() const {
  return core::MonotonicTime(std::chrono::nanoseconds(nanoseconds_.load()));
}

// The atomic add keeps concurrent advances from losing steps. set() replaces the value outright.
void SteppingClock::advance(std::chrono::nanoseconds step) { nanoseconds_ += step.count(); }

void SteppingClock::set(core::MonotonicTime time) {
  nanoseconds_ =
      std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

// ---- TestRuntime ----------------------------------------------------------

struct TestRuntime::Parts {
  explicit Parts(size_t pool_threads) : pool(pool_threads) {}
  asio::io_context io;
  // The work guard keeps io.run() from returning while no handlers are queued, so the io threads
  // live until the destructor resets it. It is built from io, which relies on io being declared
  // above it.
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  asio::thread_pool pool;
};

TestRuntime::TestRuntime(size_t pool_threads, size_t io_threads)
    : parts_(std::make_unique<Parts>(pool_threads)) {
  for (size_t i = 0; i < io_threads; ++i) {
    // Each thread captures a pointer to the io_context, which parts_ keeps at a fixed address.
    parts_->threads.emplace_back([io = &parts_->io] { io->run(); });
  }
}

TestRuntime::~TestRuntime() {
  // Releasing the guard and stopping the context makes run() return on every io thread, so the
  // joins below cannot hang on idle threads.
  parts_->work.reset();
  parts_->io.stop();
  for (std::thread& thread : parts_->threads) thread.join();
  parts_->pool.join();
  // The io_context goes last: destroying it destroys the suspended tasks,
  // which closes their sockets and the server's lock.
}

// The returned runtime refers to the io_context and pool, so it is only valid while this
// TestRuntime lives.
IpcRuntime TestRuntime::runtime() { return IpcRuntime{parts_->io, parts_->pool}; }

// ---- TestClient -----------------------------------------------------------

TestClient::TestClient(TestClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      pending_(std::move(other.pending_)),
      closed_(other.closed_) {}

// The current descriptor is closed before another is taken, so moving over a connected client does
// not leak its socket.
TestClient& TestClient::operator=(TestClient&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    pending_ = std::move(other.pending_);
    closed_ = other.closed_;
  }
  return *this;
}

TestClient::~TestClient() { close(); }

// On failure this gives a client with fd -1, so connected() is false. On success release() hands
// the descriptor to the client, which closes it.
TestClient TestClient::connect(const fs::path& socket) {
  auto connected = platform::connect_to_socket(socket, 5000);
  if (!connected) return TestClient();
  return TestClient(connected->release());
}

// Loops over partial sends and retries after EINTR. MSG_NOSIGNAL turns a closed peer into an error
// return instead of SIGPIPE.
bool TestClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// One poll and at most one recv of up to 64 KiB. A recv of zero (peer closed) or an error marks
// the client closed, and after that it returns true without reading.
bool TestClient::fill(std::chrono::milliseconds timeout) {
  if (closed_) return true;
  pollfd entry{fd_, POLLIN, 0};
  const int ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
  if (ready <= 0) return false;
  char chunk[65536];
  const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) {
    closed_ = true;
    return true;
  }
  pending_.append(chunk, static_cast<size_t>(n));
  return true;
}

std::optional<std::string> TestClient::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The line feed is kept and any bytes after it stay pending. With pending "a\nb", this returns
    // "a\n" and leaves "b".
    if (const size_t end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end + 1);
      pending_.erase(0, end + 1);
      return line;
    }
    // Whole lines already buffered are still returned after the server closes. Only when no full
    // line remains does the close end the read.
    if (closed_) return std::nullopt;
    // The remaining time is recomputed on each pass, so several partial chunks share one deadline.
    // The cast truncates, so under 1 ms left counts as zero.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms || !fill(left)) return std::nullopt;
  }
}

std::optional<std::string> TestClient::read_until_closed(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!closed_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms || !fill(left)) return std::nullopt;
  }
  // Returns every buffered byte, a trailing partial line included, and empties the buffer.
  return std::exchange(pending_, std::string());
}

// Fails at once when bytes are already buffered or the server has closed. Otherwise it is true
// only when fill times out with nothing arriving.
bool TestClient::quiet_for(std::chrono::milliseconds period) {
  if (!pending_.empty() || closed_) return false;
  return !fill(period);
}

// Half close: the server sees the end of input but can still send answers.
void TestClient::shutdown_write() { ::shutdown(fd_, SHUT_WR); }

void TestClient::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

// The line is sent as given, so the caller supplies its line feed. The client closes when it goes
// out of scope.
std::optional<std::string> ask(const fs::path& socket, std::string_view line) {
  TestClient client = TestClient::connect(socket);
  if (!client.connected() || !client.send(line)) return std::nullopt;
  return client.read_line();
}

// ---- log_capture ----------------------------------------------------------

namespace log_capture {
namespace {

class MemoryWriter final : public core::log::LineWriter {
 public:
  void write_line(core::UtcTime, std::string_view line) override {
    std::lock_guard lock(mutex);
    lines.emplace_back(line);
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

// Installed once per process and never destroyed, like the real logger.
MemoryWriter* installed_writer() {
  // The static initializer runs once, even with several threads. If another logger was installed
  // first, install_logger fails, the writer is freed, and nullptr is kept for good. The raw
  // pointer relies on the installed logger holding the shared writer.
  static MemoryWriter* writer = [] {
    auto shared = std::make_shared<MemoryWriter>();
    auto logger = std::make_shared<const core::log::Logger>(
        core::log::TargetFilter({{std::nullopt, core::log::LevelFilter::trace}}), shared);
    return core::log::install_logger(logger) ? shared.get() : nullptr;
  }();
  return writer;
}

}  // namespace

bool available() { return installed_writer() != nullptr; }

void clear() {
  if (MemoryWriter* writer = installed_writer()) {
    std::lock_guard lock(writer->mutex);
    writer->lines.clear();
  }
}

std::vector<std::string> lines() {
  MemoryWriter* writer = installed_writer();
  if (writer == nullptr) return {};
  std::lock_guard lock(writer->mutex);
  return writer->lines;
}

// lines() takes a copy under the lock, so the search runs without holding the writer's mutex. A
// line matches when it contains every part, in any order. An empty parts list matches whenever any
// line exists.
bool contains(std::initializer_list<std::string_view> parts) {
  for (const std::string& line : lines()) {
    bool all = true;
    for (std::string_view part : parts) {
      if (line.find(part) == std::string::npos) {
        all = false;
        break;
      }
    }
    if (all) return true;
  }
  return false;
}

// Polls contains() every few milliseconds through eventually.
bool wait_for(std::initializer_list<std::string_view> parts, std::chrono::milliseconds timeout) {
  return eventually([&] { return contains(parts); }, timeout);
}

}  // namespace log_capture

// ---- RuntimeFolder --------------------------------------------------------

RuntimeFolder::RuntimeFolder() {
  // An unset or empty TMPDIR falls back to /tmp. mkdtemp rewrites the XXXXXX in place, so it needs
  // a writable, terminated buffer. If it fails, path_ stays empty.
  const char* base = std::getenv("TMPDIR");
  std::string pattern = (base != nullptr && *base != '\0') ? base : "/tmp";
  pattern += "/morvek-ipc-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
  // The previous value is kept so the destructor can restore it, or unset the variable if there
  // was none.
  if (const char* previous = std::getenv("XDG_RUNTIME_DIR")) previous_ = previous;
  ::setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
}

RuntimeFolder::~RuntimeFolder() {
  if (previous_) {
    ::setenv("XDG_RUNTIME_DIR", previous_->c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

fs::path RuntimeFolder::socket_folder() const { return path_ / platform::kIpcFolderName; }

fs::path RuntimeFolder::socket_path() const {
  return socket_folder() / platform::kIpcSocketFileName;
}

// ---- ChildProcess ---------------------------------------------------------

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      in_(std::exchange(other.in_, -1)),
      out_fd_(std::exchange(other.out_fd_, -1)),
      err_fd_(std::exchange(other.err_fd_, -1)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      out_taken_(other.out_taken_) {}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) finish(1s);
}

// SIGPIPE stays ignored for the rest of the process, not just for this child.
ChildProcess ChildProcess::start(const std::vector<std::string>& argv) {
  // A child that exits before reading its input must fail the write, not
  // end the test.
  ::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child. adddup2 gives the child its standard
  // streams as fresh descriptors, which do not carry the close-on-exec flag.
  if (::pipe2(in, O_CLOEXEC) != 0) return {};
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  if (::pipe2(err, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  // args points into argv's strings. The const_cast only suits posix_spawnp's signature, and the
  // strings are only read.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp searches PATH for args[0] and passes this process's environment.
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The parent closed its copies of the child's pipe ends just above. Reads here therefore see
  // end-of-file once the child exits, and the child sees end of input when in_ is closed.
  ChildProcess child;
  child.in_ = in[1];
  child.out_fd_ = out[0];
  child.err_fd_ = err[0];
  // On spawn failure pid_ stays -1, so started() is false.
  if (spawned != 0) return child;
  child.pid_ = pid;
  return child;
}

// Both pipes are read until each reaches end-of-file, the deadline passes, or poll returns
// nothing. A closed pipe's fd becomes -1, which poll skips, so the other pipe keeps being read.
void ChildProcess::drain(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (out_fd_ >= 0 || err_fd_ >= 0) {
    pollfd entries[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return;
    if (::poll(entries, 2, static_cast<int>(left.count())) <= 0) return;
    for (int i = 0; i < 2; ++i) {
      if (entries[i].fd < 0 || entries[i].revents == 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(entries[i].fd, chunk, sizeof chunk);
      int& fd = i == 0 ? out_fd_ : err_fd_;
      if (n <= 0) {
        ::close(std::exchange(fd, -1));
      } else {
        (i == 0 ? out_ : err_).append(chunk, static_cast<size_t>(n));
      }
    }
  }
}

// out_taken_ is a read cursor, so out_ keeps the whole output for out(). With out_ "a\nb\n" and
// the cursor at 0, this returns "a" and moves the cursor to 2.
std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (const size_t end = out_.find('\n', out_taken_); end != std::string::npos) {
      std::string line = out_.substr(out_taken_, end - out_taken_);
      out_taken_ = end + 1;
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A closed stdout means no more lines can come. Output is drained in slices of at most 20 ms
    // so the buffer is rechecked often.
    if (left <= 0ms || out_fd_ < 0) return std::nullopt;
    drain(std::min<std::chrono::milliseconds>(left, 20ms));
  }
}

// Closing stdin first lets a child that reads to end of input finish. Draining before waitpid lets
// a child blocked on a full pipe exit. The wait deadline starts after that drain, so the total can
// approach twice the timeout.
int ChildProcess::finish(std::chrono::milliseconds timeout) {
  if (in_ >= 0) ::close(std::exchange(in_, -1));
  if (pid_ <= 0) return -1;
  drain(timeout);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    // When time runs out, the child is killed and reaped so no zombie is left, and the result is
    // -1.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      return -1;
    }
    std::this_thread::sleep_for(2ms);
  }
  pid_ = -1;
  // Output may still sit in the pipes after the child exits, so they are drained briefly before
  // being closed.
  drain(100ms);
  if (out_fd_ >= 0) ::close(std::exchange(out_fd_, -1));
  if (err_fd_ >= 0) ::close(std::exchange(err_fd_, -1));
  // A child ended by a signal reports -1, the same as one that was killed here.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ChildProcess::write_input(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(in_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The input is written in full before finish closes stdin, and the result of that write is not
// checked.
ProcessResult run_process(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                          std::string_view input) {
  ChildProcess child = ChildProcess::start(argv);
  if (!child.started()) return ProcessResult{-1, "", "cannot start " + argv.front()};
  child.write_input(input);
  ProcessResult result;
  result.exit_code = child.finish(timeout);
  result.out = child.out();
  result.err = child.err();
  return result;
}

// An unset PATH falls back to "/usr/bin:/bin". Empty entries are skipped, so "/a::/b" tries /a and
// then /b. Only executable files count.
std::string find_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    const std::string candidate = std::string(dir) + "/" + std::string(name);
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return {};
}

// ---- helpers --------------------------------------------------------------

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  // The condition is checked before the deadline test, so it runs at least once even with a zero
  // timeout.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
}

// The count includes the descriptor held open by the directory iteration itself, so it is meant
// for comparing one call's count against another's.
size_t open_descriptor_count() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

}  // namespace morvek::app::testing
