/*
 * Runs the application without a window over a line protocol. run polls the input descriptor and
 * an eventfd, splits what it reads into lines, and handle_line turns each line into a call to
 * invoke, which hands an Invocation to the command handler. Answers and events come back through
 * App, which writes one whole line at a time under a lock, counts unanswered requests, and records
 * exit requests and set-up steps. Each answer and each exit request writes the eventfd, so a poll
 * blocked with no input wakes and checks again whether to stop.
 */
#include "shell/headless_shell.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <mutex>

#include "core/json_writer.h"
#include "core/os_error.h"
#include "core/poison_mutex.h"
#include "core/utf8.h"

namespace morvek::shell {
namespace {

using core::json::Value;

// Loops because write may take only part of the line. An interrupted write is retried; any other
// error drops the rest of the line.
void write_to_stdout(std::string_view line) {
  while (!line.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the reader is gone (EPIPE, with SIGPIPE ignored): nobody to tell
    }
    line.remove_prefix(static_cast<size_t>(n));
  }
}

// If the id cannot be written back as JSON, the answer line carries null as its id.
std::string compact(const Value& value) {
  auto text = core::json::to_json(value);
  return text ? std::move(*text) : std::string("null");
}

}  // namespace

std::string_view plugin_name(Plugin plugin) {
  switch (plugin) {
    case Plugin::Opener:
      return "opener";
    case Plugin::Dialog:
      return "dialog";
  }
  // Reached only for a value outside the enum's named cases.
  return "plugin";
}

// The application handle of the headless shell: output lines, exit requests
// and the wake-up of the loop.
class HeadlessShell::App final : public AppHandle {
 public:
  // An empty sink falls back to one write per line on standard output. Each state registered is
  // recorded as a "state:<name>" step.
  explicit App(std::function<void(std::string_view)> write_line)
      : write_line_(write_line ? std::move(write_line) : write_to_stdout),
        states_([this](std::string_view name) { add_step("state:" + std::string(name)); }),
        output_("Headless output lock poisoned"),
        steps_("Headless set-up lock poisoned") {
    // When eventfd fails, wake_fd_ stays negative, so wake and drain_wake do nothing and poll
    // ignores that entry.
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  ~App() override {
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }

  // The payload goes into the line verbatim, so it must already be JSON text; only the name is
  // quoted here.
  core::Status emit(std::string_view name, std::string_view payload_json) override {
    std::string line = "{\"event\":";
    line += app::json_string(name);
    line += ",\"payload\":";
    line += payload_json;
    line += "}\n";
    write(line);
    return {};
  }

  void exit(int code) override {
    int expected = kNoExit;
    // Only the first exit code is kept: the swap succeeds only while the value is still kNoExit.
    // The loop is woken either way.
    exit_code_.compare_exchange_strong(expected, code);
    wake();
  }

  StateRegistry& states() override { return states_; }

  // Output lines go out one at a time, in the order they are handed in, so
  // an event sent before an answer is read before it.
  void write(std::string_view line) {
    auto lock = output_.lock();
    // When the lock is poisoned, the line is dropped.
    if (!lock) return;
    write_line_(line);
  }

  void answer(const std::string& id_json, const app::CommandAnswer& answer) {
    std::string line = "{\"id\":" + id_json;
    line += answer.ok ? ",\"ok\":true,\"value\":" : ",\"ok\":false,\"error\":";
    line += answer.json;
    line += "}\n";
    write(line);
    // fetch_sub returns the old count, so 1 means this was the last answer outstanding. For
    // example, with two pending, the first answer takes 2 to 1 with no wake, and the second takes
    // 1 to 0 and wakes the loop so it can end.
    if (unanswered_.fetch_sub(1) == 1) wake();
  }

  void add_step(std::string step) {
    auto steps = steps_.lock();
    if (steps) (*steps)->push_back(std::move(step));
  }
  std::vector<std::string> steps() const {
    auto steps = steps_.lock();
    if (!steps) return {};
    return **steps;
  }

  void wake() {
    const uint64_t one = 1;
    // The eventfd adds to its counter, and one read in drain_wake clears it, so many wakes are
    // consumed by a single drain.
    if (wake_fd_ >= 0) (void)!::write(wake_fd_, &one, sizeof one);
  }
  void drain_wake() {
    uint64_t count = 0;
    if (wake_fd_ >= 0) (void)!::read(wake_fd_, &count, sizeof count);
  }
  int wake_fd() const { return wake_fd_; }

  std::optional<int> exit_code() const {
    const int code = exit_code_.load();
    if (code == kNoExit) return std::nullopt;
    return code;
  }

  // Raised by invoke and reject_request before dispatch, and lowered once per answer line.
  std::atomic<size_t> unanswered_{0};

 private:
  // Marks that no exit has been asked for; exit_code reports nothing while exit_code_ holds this
  // value.
  static constexpr int kNoExit = -1'000'000;

  std::function<void(std::string_view)> write_line_;
  StateRegistry states_;
  // Only the lock matters here: it keeps lines from different threads from interleaving.
  core::PoisonMutex<bool> output_;
  mutable core::PoisonMutex<std::vector<std::string>> steps_;
  std::atomic<int> exit_code_{kNoExit};
  int wake_fd_ = -1;
};

HeadlessShell::HeadlessShell(HeadlessOptions options)
    : app_(std::make_shared<App>(std::move(options.write_line))),
      serve_(options.serve),
      input_fd_(options.input_fd),
      on_input_end_(std::move(options.on_input_end)) {}

HeadlessShell::~HeadlessShell() = default;

void HeadlessShell::register_plugin(Plugin plugin) {
  app_->add_step("plugin:" + std::string(plugin_name(plugin)));
}

void HeadlessShell::set_command_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  app_->add_step("command-handler");
}

void HeadlessShell::set_activity_handler(ActivityHandler) {}

AppHandlePtr HeadlessShell::app_handle() { return app_; }

std::vector<std::string> HeadlessShell::setup_steps() const { return app_->steps(); }

std::optional<int> HeadlessShell::exit_requested() const { return app_->exit_code(); }

size_t HeadlessShell::unanswered() const { return app_->unanswered_.load(); }

void HeadlessShell::invoke(Value id, std::string name, Value args) {
  // Counted before dispatch, so a handler that answers at once lowers a count that already
  // includes this request.
  app_->unanswered_.fetch_add(1);
  std::string id_json = compact(id);
  // The responder holds only a weak pointer, so an answer that arrives after App is gone is
  // dropped.
  std::weak_ptr<App> weak = app_;
  Invocation invocation;
  invocation.name = std::move(name);
  invocation.args = std::move(args);
  invocation.app = app_;
  invocation.responder = Responder([weak, id_json](app::CommandAnswer answer) {
    if (auto app = weak.lock()) app->answer(id_json, answer);
  });
  // A missing handler, or one that returns false, leaves the request to be rejected here as an
  // unknown command.
  if (handler_ && handler_(std::move(invocation))) return;
  invocation.responder.reject(app::command_not_found_text(invocation.name));
}

void HeadlessShell::reject_request(const Value& id, std::string_view reason) {
  // Raised so that the decrement in answer balances it.
  app_->unanswered_.fetch_add(1);
  app_->answer(compact(id), app::CommandAnswer{false, app::json_string("Invalid request: " +
                                                                       std::string(reason))});
}

void HeadlessShell::handle_line(std::string_view line) {
  // Drops a trailing carriage return so that CRLF input parses.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.find_first_not_of(" \t") == std::string_view::npos) return;  // blank lines
  auto reject = [this](const Value& id, std::string_view reason) { reject_request(id, reason); };
  auto parsed = core::json::parse(line);
  // Text that is not JSON is answered with a null id, since no id could be read.
  if (!parsed) return reject(Value(), parsed.error());
  const Value* id = parsed->find("id");
  const Value no_id;
  // A request that is not an object is answered with a null id.
  if (!parsed->as_object()) return reject(no_id, "a request is a JSON object");
  const Value* cmd = parsed->find("cmd");
  if (cmd == nullptr || cmd->as_string() == nullptr) {
    return reject(id != nullptr ? *id : no_id, "\"cmd\" must be a string");
  }
  const Value* args = parsed->find("args");
  // Missing args become an empty object, and a missing id becomes null in the answer.
  invoke(id != nullptr ? *id : no_id, *cmd->as_string(),
         args != nullptr ? *args : Value(core::json::Object{}));
}

int HeadlessShell::run(ApplicationContext) {
  std::string pending;
  bool input_open = true;
  bool skipping = false;  // inside a line that was too long
  char chunk[65536];
  for (;;) {
    // Checked first on every turn, so an exit request wins over unread input and unanswered
    // requests.
    if (auto code = app_->exit_code()) return *code;
    // Once input has ended and the shell is not serving, the loop returns 0 only after every
    // dispatched request has been answered.
    if (!input_open && !serve_ && app_->unanswered_.load() == 0) return 0;

    pollfd fds[2] = {{app_->wake_fd(), POLLIN, 0}, {input_fd_, POLLIN, 0}};
    // After input ends, only the eventfd is polled, so the loop sleeps until an answer or an exit
    // request wakes it.
    const nfds_t count = input_open ? 2 : 1;
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      // Any poll failure other than an interrupt ends the loop with code 1.
      return 1;
    }
    if (fds[0].revents != 0) app_->drain_wake();
    if (!input_open || fds[1].revents == 0) continue;

    const ssize_t n = ::read(input_fd_, chunk, sizeof chunk);
    // A read of 0 means end of input. EINTR and EAGAIN are retried.
    if (n <= 0) {
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      input_open = false;
      // A last line without its line feed still counts.
      if (!skipping && !pending.empty()) handle_line(pending);
      pending.clear();
      if (on_input_end_) on_input_end_();
    } else {
      pending.append(chunk, static_cast<size_t>(n));
      size_t start = 0;
      for (size_t newline; (newline = pending.find('\n', start)) != std::string::npos;) {
        // While skipping, the tail of an over-long line is discarded up to its newline, and the
        // next line is read normally.
        if (!skipping) handle_line(std::string_view(pending).substr(start, newline - start));
        skipping = false;
        start = newline + 1;
        // An exit request ends the loop before the next request is read.
        if (app_->exit_code()) break;
      }
      // Keeps only the unfinished tail for the next read.
      pending.erase(0, start);
      // Checked after complete lines have been removed, so only a line with no newline yet can
      // trip it. That line is refused once, with a null id, and the rest of it is skipped.
      if (pending.size() > kMaxRequestLineBytes) {
        if (!skipping) {
          reject_request(Value(), "the line is longer than " +
                                      std::to_string(kMaxRequestLineBytes) + " bytes");
        }
        pending.clear();
        skipping = true;
      }
    }
  }
}

}  // namespace morvek::shell
