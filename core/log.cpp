#include "core/log.h"

#include <string>
#include <utility>

#include "core/log_line.h"

namespace morvek::core::log {
namespace {

// A line buffer per thread, reused from event to event. A buffer that once
// held a huge line is given back rather than kept for the thread's life.
constexpr size_t kKeptBufferCapacity = 64 * 1024;

struct ThreadBuffer {
  std::string text;
  bool in_use = false;
};

thread_local ThreadBuffer t_buffer;

// Never destroyed: detached threads may log while the process ends.
std::atomic<const std::shared_ptr<const Logger>*> g_installed{nullptr};

}  // namespace

Logger::Logger(TargetFilter filter, std::shared_ptr<LineWriter> writer, const Clock& clock)
    : filter_(std::move(filter)),
      writer_(std::move(writer)),
      clock_(&clock),
      max_level_(writer_ ? filter_.max_level() : LevelFilter::off) {}

std::shared_ptr<const Logger> Logger::empty() {
  return std::make_shared<const Logger>(TargetFilter(), nullptr);
}

bool Logger::enabled(Level level, std::string_view target) const {
  return passes(level, max_level_) && filter_.enabled(level, target);
}

void Logger::emit(Level level, std::string_view target, std::string_view message,
                  std::span<const Field> fields) const {
  if (!enabled(level, target)) return;
  const UtcTime now = clock_->now();
  // An event emitted while this thread is already formatting one (from inside
  // a writer, say) gets a buffer of its own instead of clobbering the first.
  if (t_buffer.in_use) {
    std::string line;
    format_log_line(line, now, level, target, message, fields);
    writer_->write_line(now, line);
    return;
  }
  struct Release {
    ThreadBuffer& buffer;
    ~Release() {
      buffer.in_use = false;
      if (buffer.text.capacity() > kKeptBufferCapacity) std::string().swap(buffer.text);
    }
  } release{t_buffer};
  t_buffer.in_use = true;
  t_buffer.text.clear();
  format_log_line(t_buffer.text, now, level, target, message, fields);
  writer_->write_line(now, t_buffer.text);
}

bool install_logger(std::shared_ptr<const Logger> logger) {
  if (!logger) return false;
  auto* holder = new std::shared_ptr<const Logger>(std::move(logger));
  const std::shared_ptr<const Logger>* expected = nullptr;
  if (!g_installed.compare_exchange_strong(expected, holder, std::memory_order_acq_rel)) {
    delete holder;
    return false;
  }
  detail::max_level.store(static_cast<uint8_t>((*holder)->max_level()), std::memory_order_release);
  return true;
}

const Logger* installed_logger() {
  const auto* holder = g_installed.load(std::memory_order_acquire);
  return holder != nullptr ? holder->get() : nullptr;
}

bool enabled(Level level, std::string_view target) {
  if (!level_enabled(level)) return false;
  const Logger* logger = installed_logger();
  return logger != nullptr && logger->enabled(level, target);
}

namespace detail {

void dispatch(Level level, std::string_view target, std::string_view message,
              std::span<const Field> fields) {
  if (const Logger* logger = installed_logger()) logger->emit(level, target, message, fields);
}

}  // namespace detail

}  // namespace morvek::core::log
