#pragma once

// What the capture reports when a workbook is over one of its limits.

#include <cstdint>
#include <string>

namespace morvek::excel::testing {

inline constexpr uint64_t kMiB = uint64_t{1} << 20;

inline std::string too_large(const std::string& reason) {
  return "Workbook too large to capture: " + reason + " Tracking is disabled for this workbook.";
}

}  // namespace morvek::excel::testing
