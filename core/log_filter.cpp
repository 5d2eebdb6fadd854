#include "core/log_filter.h"

#include <algorithm>
#include <utility>

namespace morvek::core::log {

TargetFilter::TargetFilter(std::vector<Directive> directives) : directives_(std::move(directives)) {
  for (const Directive& d : directives_) {
    // A later default replaces an earlier one, as a later directive for the
    // same target does in level_for.
    if (!d.target) default_level_ = d.level;
  }
  max_level_ = default_level_;
  for (const Directive& d : directives_) {
    if (d.target) max_level_ = std::max(max_level_, d.level);
  }
}

LevelFilter TargetFilter::level_for(std::string_view target) const {
  LevelFilter level = default_level_;
  size_t best = 0;
  bool matched = false;
  for (const Directive& d : directives_) {
    if (!d.target || !target.starts_with(*d.target)) continue;
    // ">=" lets a later directive for the same target override an earlier one.
    if (!matched || d.target->size() >= best) {
      best = d.target->size();
      level = d.level;
      matched = true;
    }
  }
  return level;
}

}  // namespace morvek::core::log
