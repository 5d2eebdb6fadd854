#pragma once

// The structured logger. Code anywhere emits events through the free
// functions below:
//
//   log::info("gridkeep_lib::purge", "Removed unused objects",
//             {log::field("count", removed), log::field("path", path.string())});
//
// They reach the one process-wide Logger once it is installed; before that,
// and for any event above the installed logger's most verbose level, they
// cost a single relaxed load and a comparison, before any formatting.
//
// A Logger is a target filter in front of the line formatter, writing each
// accepted event as one complete line to a LineWriter with one call.

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>

#include "core/log_event.h"
#include "core/log_filter.h"
#include "core/time.h"

namespace morvek::core::log {

// Where finished lines go. write_line gets one complete line, line feed
// included, and the time the line carries, so a writer that picks its file
// by date agrees with the line's own timestamp. Called from any thread; a
// writer that fails drops the line.
class LineWriter {
 public:
  virtual ~LineWriter() = default;
  virtual void write_line(UtcTime time, std::string_view line) = 0;
};

class Logger {
 public:
  // A logger without a writer is the empty sink: it accepts nothing. The
  // clock is kept by reference and must outlive the logger.
  Logger(TargetFilter filter, std::shared_ptr<LineWriter> writer,
         const Clock& clock = SystemClock::instance());

  static std::shared_ptr<const Logger> empty();

  bool enabled(Level level, std::string_view target) const;
  LevelFilter max_level() const { return max_level_; }

  // Formats the event into a buffer of the calling thread and hands it to the
  // writer whole, so lines from different threads never interleave.
  void emit(Level level, std::string_view target, std::string_view message,
            std::span<const Field> fields = {}) const;
  void emit(Level level, std::string_view target, std::string_view message,
            std::initializer_list<Field> fields) const {
    emit(level, target, message, std::span<const Field>(fields.begin(), fields.size()));
  }

 private:
  TargetFilter filter_;
  std::shared_ptr<LineWriter> writer_;
  const Clock* clock_;
  LevelFilter max_level_;
};

// Installs the process-wide logger. Only the first call takes effect; a later
// logger is dropped and false returned. The installed logger lives until the
// process ends, so threads that outlive main never see it destroyed.
bool install_logger(std::shared_ptr<const Logger> logger);

// The installed logger, or null before install_logger.
const Logger* installed_logger();

namespace detail {
// The installed logger's most verbose level; off until one is installed.
inline std::atomic<uint8_t> max_level{0};
void dispatch(Level level, std::string_view target, std::string_view message,
              std::span<const Field> fields);
}  // namespace detail

// The cheap check done before anything else: could any target take an event
// of this level?
inline bool level_enabled(Level level) {
  return static_cast<uint8_t>(level) <= detail::max_level.load(std::memory_order_relaxed);
}

// The full check, for callers that would otherwise build costly field texts.
bool enabled(Level level, std::string_view target);

inline void emit(Level level, std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  if (level_enabled(level)) {
    detail::dispatch(level, target, message, std::span<const Field>(fields.begin(), fields.size()));
  }
}

inline void error(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  emit(Level::error, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  emit(Level::warn, target, message, fields);
}
inline void info(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  emit(Level::info, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  emit(Level::debug, target, message, fields);
}
inline void trace(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  emit(Level::trace, target, message, fields);
}

}  // namespace morvek::core::log
