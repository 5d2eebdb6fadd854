#pragma once

// Panics: unrecoverable failures that abandon the task or thread that raised
// them. A panic is thrown as a PanicError and unwinds to the guard around the
// thread or task body (core/guarded_thread.h), which hands it to the panic
// hook and ends only that thread or task. A lock guard destroyed on the way
// poisons its lock (core/poison_mutex.h).
//
// Ordinary failures are never panics: they travel as Result values.

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <utility>

namespace morvek::core {

// Deliberately not derived from std::exception: a handler written for
// ordinary library errors must not swallow a panic on its way to the guard.
class PanicError {
 public:
  PanicError(std::string message, std::string file, uint32_t line)
      : message_(std::move(message)), file_(std::move(file)), line_(line) {}

  const std::string& message() const { return message_; }
  const std::string& file() const { return file_; }
  uint32_t line() const { return line_; }
  const char* what() const noexcept { return message_.c_str(); }

 private:
  std::string message_;
  std::string file_;
  uint32_t line_;
};

// Where panic() was called. std::source_location is not usable with every
// compiler we build with (the fuzzing build uses clang), while the two
// builtins it rests on are.
struct SourceLocation {
  const char* file = "unknown";
  uint32_t line = 0;

  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          int line = __builtin_LINE()) {
    return SourceLocation{file, static_cast<uint32_t>(line)};
  }
};

[[noreturn]] void panic(std::string message,
                        SourceLocation location = SourceLocation::current());

// What the panic hook is told.
struct PanicInfo {
  // The payload as text: the panic's message, or "non-string panic payload"
  // when what was thrown carries no text.
  std::string message;
  std::string file;
  uint32_t line = 0;

  // "file:line", no column.
  std::string location() const;
};

// Describes an escaped exception. A PanicError gives its message and where
// panic() was called. Any other std::exception gives its what(), and a thrown
// std::string or C string its text, but C++ records no throw site for them,
// so their location is "unknown:0". Anything else thrown has no text to show.
PanicInfo panic_info_from(std::exception_ptr error);

using PanicHook = std::function<void(const PanicInfo&)>;

// Installs `hook` as the process's panic hook and returns the one it
// replaces. An empty hook installs the default one; the hook returned is
// never empty.
PanicHook set_panic_hook(PanicHook hook);

// Replaces the hook with wrap(previous) in one step, so that no panic in
// between can meet a half-built chain. `wrap` runs with the hook locked: it
// must only build the new hook, never install or report anything itself.
void wrap_panic_hook(const std::function<PanicHook(PanicHook previous)>& wrap);

// The hook in place before any other is installed: a short report on the
// standard error stream, "thread '<name>' panicked at file:line:\nmessage\n".
void default_panic_hook(const PanicInfo& info);

// Runs the current hook. A hook that itself throws is cut short, and a panic
// reported from inside a hook on the same thread goes to the default hook
// alone, so reporting can never loop.
void report_panic(const PanicInfo& info) noexcept;
void report_panic(std::exception_ptr error) noexcept;

// Makes std::terminate (an exception escaping a thread that is not guarded,
// or a noexcept function) report the exception through the panic hook before
// the process aborts. Installs once; later calls do nothing.
void install_panic_terminate_handler();

}  // namespace morvek::core
