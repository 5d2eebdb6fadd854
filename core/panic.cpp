/*
 * Raises panics as PanicError, turns any escaped exception into a PanicInfo, and routes it to a
 * process-wide hook held in a mutex-guarded slot. Setting and wrapping the hook swap a shared_ptr
 * under the lock. Reporting copies the pointer out and calls the hook after the lock is released,
 * so a hook may itself install another. A per-thread depth counter sends a report made from inside
 * a hook to the default hook. The terminate handler feeds std::terminate through the same path
 * before aborting.
 */
#include "core/panic.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include "core/guarded_thread.h"

namespace morvek::core {
namespace {

constexpr const char* kNonStringPayload = "non-string panic payload";

// The shared_ptr lets a reporter keep calling a hook that another thread has just replaced.
struct HookSlot {
  std::mutex mutex;
  std::shared_ptr<const PanicHook> hook;
};

// Never destroyed: a detached thread may panic while the process ends.
HookSlot& hook_slot() {
  static auto* slot = new HookSlot();
  return *slot;
}

std::shared_ptr<const PanicHook> current_hook() {
  HookSlot& slot = hook_slot();
  std::lock_guard lock(slot.mutex);
  return slot.hook;
}

// An empty slot stands for the default hook, so the hook returned here is never empty.
PanicHook as_hook(std::shared_ptr<const PanicHook> hook) {
  if (!hook) return PanicHook(default_panic_hook);
  return *hook;
}

thread_local int t_reporting_depth = 0;

// Retries after a signal interrupt and after a short write; any other write failure silently drops
// the rest of the text.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

[[noreturn]] void terminate_handler() {
  if (std::exception_ptr error = std::current_exception()) {
    report_panic(error);
  } else {
    report_panic(PanicInfo{"terminate called without an active exception", "unknown", 0});
  }
  // report_panic is noexcept but returns normally, so the abort is what ends the process and
  // honours [[noreturn]].
  std::abort();
}

}  // namespace

void panic(std::string message, SourceLocation location) {
  throw PanicError(std::move(message), location.file, location.line);
}

std::string PanicInfo::location() const { return file + ":" + std::to_string(line); }

PanicInfo panic_info_from(std::exception_ptr error) {
  // A null exception_ptr carries no payload, so it is reported like an untyped throw.
  if (!error) return PanicInfo{kNonStringPayload, "unknown", 0};
  try {
    std::rethrow_exception(error);
  } catch (const PanicError& e) {
    return PanicInfo{e.message(), e.file(), e.line()};
  } catch (const std::exception& e) {
    // C++ keeps no throw site for an ordinary exception.
    return PanicInfo{e.what(), "unknown", 0};
  } catch (const std::string& text) {
    // A thrown text is a text payload, fixed or owned, like a panic's message.
    return PanicInfo{text, "unknown", 0};
  } catch (const char* text) {
    return PanicInfo{text != nullptr ? text : kNonStringPayload, "unknown", 0};
  } catch (...) {
    return PanicInfo{kNonStringPayload, "unknown", 0};
  }
}

PanicHook set_panic_hook(PanicHook hook) {
  auto next = hook ? std::make_shared<const PanicHook>(std::move(hook)) : nullptr;
  HookSlot& slot = hook_slot();
  std::shared_ptr<const PanicHook> previous;
  {
    std::lock_guard lock(slot.mutex);
    previous = std::exchange(slot.hook, std::move(next));
  }
  return as_hook(std::move(previous));
}

void wrap_panic_hook(const std::function<PanicHook(PanicHook previous)>& wrap) {
  HookSlot& slot = hook_slot();
  std::lock_guard lock(slot.mutex);
  PanicHook next = wrap(as_hook(slot.hook));
  slot.hook = next ? std::make_shared<const PanicHook>(std::move(next)) : nullptr;
}

void default_panic_hook(const PanicInfo& info) {
  std::string report = "thread '";
  report += current_thread_name();
  report += "' panicked at ";
  report += info.location();
  report += ":\n";
  report += info.message;
  report += '\n';
  // One write, so that reports from two threads do not interleave.
  write_all(STDERR_FILENO, report);
}

void report_panic(const PanicInfo& info) noexcept {
  struct Depth {
    Depth() { ++t_reporting_depth; }
    ~Depth() { --t_reporting_depth; }
  } depth;
  try {
    // The Depth guard has already counted this call, so a depth above 1 means a hook on this
    // thread is itself reporting; the default hook alone then stops any recursion.
    if (t_reporting_depth > 1) {
      default_panic_hook(info);
      return;
    }
    const std::shared_ptr<const PanicHook> hook = current_hook();
    if (hook) {
      (*hook)(info);
    } else {
      default_panic_hook(info);
    }
  } catch (...) {
    // A failing hook must not turn one panic into a crash of the process.
  }
}

void report_panic(std::exception_ptr error) noexcept {
  PanicInfo info;
  try {
    info = panic_info_from(std::move(error));
  } catch (...) {
    // Out of memory while copying the message: report what is known.
    info.message.clear();
  }
  report_panic(info);
}

void install_panic_terminate_handler() {
  static std::once_flag once;
  std::call_once(once, [] { std::set_terminate(terminate_handler); });
}

}  // namespace morvek::core
