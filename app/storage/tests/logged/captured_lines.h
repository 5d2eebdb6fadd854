#pragma once

// The process-wide log of this test binary, captured in memory. A process can
// install one logger, so every test file of the binary reads this one.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/storage/tests/storage_test_support.h"
#include "core/log.h"

namespace morvek::app::testing {

// Every line the installed logger writes, without its timestamp and line feed.
class CapturedLines final : public core::log::LineWriter {
 public:
  void write_line(core::UtcTime, std::string_view line) override {
    const size_t start = line.find(' ') + 1;
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line.substr(start, line.size() - start - 1));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

inline CapturedLines& captured() {
  static CapturedLines* const lines = [] {
    namespace log = core::log;
    auto writer = std::make_shared<CapturedLines>();
    static const ManualUtcClock clock;
    log::install_logger(std::make_shared<const log::Logger>(
        log::TargetFilter({log::Directive{std::nullopt, log::LevelFilter::trace}}), writer, clock));
    return writer.get();
  }();
  return *lines;
}

}  // namespace morvek::app::testing
