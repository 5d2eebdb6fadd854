/*
 * Starts POSIX threads that carry a name and run their body through run_guarded, so an escaping
 * exception is reported rather than propagated. A Start record is handed to the new thread as a
 * raw pointer, and thread_main takes it back into ownership. A joinable thread shares a
 * ThreadOutcome with its GuardedThread handle, and join reads it only after pthread_join. A handle
 * that is dropped or overwritten without a join detaches its thread.
 */
#include "core/guarded_thread.h"

#include <cxxabi.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <utility>

#include "core/os_error.h"
#include "core/panic.h"

namespace morvek::core {

namespace detail {
// The thread writes finished before it ends, and pthread_join orders that write before the
// handle's read.
struct ThreadOutcome {
  bool finished = false;  // written by the thread, read after pthread_join
};
}  // namespace detail

namespace {

// The kernel keeps at most 15 bytes of a thread's name.
constexpr size_t kMaxKernelThreadName = 15;

// Empty on any thread not started here, which makes current_thread_name fall back to "main" or
// "<unnamed>".
thread_local std::string t_thread_name;

struct Start {
  std::string name;
  std::function<void()> body;
  std::shared_ptr<detail::ThreadOutcome> outcome;  // null for a detached thread
};

void* thread_main(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  t_thread_name = start->name;
  // Tools such as top show the kernel's copy, cut to 15 bytes; the panic
  // report uses the full name kept above.
  const std::string kernel_name = start->name.substr(0, kMaxKernelThreadName);
  pthread_setname_np(pthread_self(), kernel_name.c_str());
  const bool finished = run_guarded(start->body);
  if (start->outcome) start->outcome->finished = finished;
  return nullptr;
}

// AttrGuard destroys the attributes on every return path, errors included. If creation fails,
// `start` still owns the record and frees it.
Result<pthread_t> start_thread(std::unique_ptr<Start> start, size_t stack_size, bool detached) {
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) return Error{"failed to spawn thread: " + os_error_text(rc)};
  struct AttrGuard {
    pthread_attr_t* attr;
    ~AttrGuard() { pthread_attr_destroy(attr); }
  } attr_guard{&attr};
  if (stack_size != 0) {
    rc = pthread_attr_setstacksize(&attr, stack_size);
    if (rc != 0) return Error{"failed to spawn thread: " + os_error_text(rc)};
  }
  if (detached) {
    rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (rc != 0) return Error{"failed to spawn thread: " + os_error_text(rc)};
  }
  pthread_t thread;
  rc = pthread_create(&thread, &attr, thread_main, start.get());
  if (rc != 0) return Error{"failed to spawn thread: " + os_error_text(rc)};
  // Ownership passes only after pthread_create succeeds; from then on thread_main frees the
  // record.
  start.release();  // the thread owns it now
  return thread;
}

}  // namespace

// Returns true when body returns normally, and false after reporting any other exception it
// throws.
bool run_guarded(const std::function<void()>& body) {
  try {
    body();
    return true;
  } catch (abi::__forced_unwind&) {
    // Thread cancellation unwinds with this; it must go on, not be reported.
    throw;
  } catch (...) {
    report_panic(std::current_exception());
    return false;
  }
}

GuardedThread::GuardedThread(pthread_t thread, std::shared_ptr<detail::ThreadOutcome> outcome)
    : thread_(thread), outcome_(std::move(outcome)), joinable_(true) {}

GuardedThread::GuardedThread(GuardedThread&& other) noexcept
    : thread_(other.thread_),
      outcome_(std::move(other.outcome_)),
      joinable_(std::exchange(other.joinable_, false)) {}

GuardedThread& GuardedThread::operator=(GuardedThread&& other) noexcept {
  if (this != &other) {
    // The thread this handle held is detached before another is taken over, so it is not left
    // neither joined nor detached.
    if (joinable_) pthread_detach(thread_);
    thread_ = other.thread_;
    outcome_ = std::move(other.outcome_);
    joinable_ = std::exchange(other.joinable_, false);
  }
  return *this;
}

GuardedThread::~GuardedThread() {
  if (joinable_) pthread_detach(thread_);
}

// Returns false if the handle was already joined or moved from, if pthread_join fails, or if the
// body threw. joinable_ is cleared first, so a second call returns false without joining again.
bool GuardedThread::join() {
  if (!joinable_) return false;
  joinable_ = false;
  if (pthread_join(thread_, nullptr) != 0) return false;
  return outcome_->finished;
}

// The thread is detached and has no outcome, so success means only that it started.
Status spawn_guarded(std::string name, std::function<void()> body, size_t stack_size) {
  auto start = std::make_unique<Start>(Start{std::move(name), std::move(body), nullptr});
  auto thread = start_thread(std::move(start), stack_size, true);
  if (!thread) return thread.take_error();
  return ok_status();
}

Result<GuardedThread> spawn_guarded_joinable(std::string name, std::function<void()> body,
                                             size_t stack_size) {
  auto outcome = std::make_shared<detail::ThreadOutcome>();
  auto start = std::make_unique<Start>(Start{std::move(name), std::move(body), outcome});
  auto thread = start_thread(std::move(start), stack_size, false);
  if (!thread) return thread.take_error();
  return GuardedThread(*thread, std::move(outcome));
}

std::string_view current_thread_name() {
  if (!t_thread_name.empty()) return t_thread_name;
  // The thread whose id equals the process id is the process's first thread.
  if (syscall(SYS_gettid) == getpid()) return "main";
  return "<unnamed>";
}

// Process-wide: once SIGPIPE is ignored, a write to a closed pipe or socket fails with an error
// instead of ending the process.
void ignore_sigpipe() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace morvek::core
