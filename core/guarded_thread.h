#pragma once

// Threads and task bodies whose panics end only themselves. Every thread the
// system starts runs its body through these guards: an exception that escapes
// the body is handed to the panic hook (core/panic.h), and the thread or task
// ends there while the process goes on.

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace morvek::core {

namespace detail {
struct ThreadOutcome;
}  // namespace detail

// Runs `body`. True when it returned, false when it panicked (the panic has
// then been reported through the hook).
bool run_guarded(const std::function<void()>& body);

// A started thread that can be waited for once. Destroying it without
// waiting lets the thread run on, detached.
class GuardedThread {
 public:
  GuardedThread(GuardedThread&& other) noexcept;
  GuardedThread& operator=(GuardedThread&& other) noexcept;
  GuardedThread(const GuardedThread&) = delete;
  GuardedThread& operator=(const GuardedThread&) = delete;
  ~GuardedThread();

  // Waits for the thread to end. True when its body returned, false when it
  // panicked or when the thread was already waited for.
  bool join();

 private:
  GuardedThread(pthread_t thread, std::shared_ptr<detail::ThreadOutcome> outcome);
  friend Result<GuardedThread> spawn_guarded_joinable(std::string, std::function<void()>, size_t);

  pthread_t thread_{};
  std::shared_ptr<detail::ThreadOutcome> outcome_;
  bool joinable_ = false;
};

// Starts a thread named `name` running `body` under run_guarded. A non-zero
// stack_size asks for a stack of that many bytes; zero takes the system's
// default. Fails, with the system's reason, when the thread cannot start.
Status spawn_guarded(std::string name, std::function<void()> body, size_t stack_size = 0);
Result<GuardedThread> spawn_guarded_joinable(std::string name, std::function<void()> body,
                                             size_t stack_size = 0);

// The name spawn_guarded gave the calling thread; "main" on the process's
// first thread, "<unnamed>" on any other.
std::string_view current_thread_name();

// A write to a closed pipe or socket must fail with EPIPE, not end the
// process: set once at start, for every thread.
void ignore_sigpipe();

}  // namespace morvek::core
