#pragma once

// Which events reach the output: a default level plus per-target levels.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log_event.h"

namespace morvek::core::log {

// One rule of a target filter. A directive without a target is the default.
struct Directive {
  std::optional<std::string> target;
  LevelFilter level = LevelFilter::off;
};

// A list of directives. A directive with a target applies to every event
// whose target begins with that text, so "gridkeep_lib" covers
// "gridkeep_lib::ipc_server::windows_pipe". Among the directives that apply,
// the longest target decides; when none applies, the default does. A list
// without a default lets nothing else through.
class TargetFilter {
 public:
  TargetFilter() = default;
  explicit TargetFilter(std::vector<Directive> directives);

  LevelFilter level_for(std::string_view target) const;
  bool enabled(Level level, std::string_view target) const {
    return passes(level, level_for(target));
  }
  // The most verbose level any directive enables: an event above it is
  // rejected before its target is even looked at.
  LevelFilter max_level() const { return max_level_; }

  const std::vector<Directive>& directives() const { return directives_; }

 private:
  std::vector<Directive> directives_;
  LevelFilter default_level_ = LevelFilter::off;
  LevelFilter max_level_ = LevelFilter::off;
};

}  // namespace morvek::core::log
