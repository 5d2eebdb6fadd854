#include "core/text_format.h"

#include <fmt/format.h>

namespace morvek::core {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kGiB = uint64_t{1} << 30;

}  // namespace

std::string format_count_grouped(uint64_t count) {
  const std::string digits = fmt::format("{}", count);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string format_size_for_limit(uint64_t bytes) {
  if (bytes >= kGiB && bytes % kGiB == 0) return fmt::format("{} GB", bytes / kGiB);
  if (bytes < kMiB) return fmt::format("{} bytes", bytes);
  return fmt::format("{} MB", bytes / kMiB + (bytes % kMiB != 0 ? 1 : 0));
}

}  // namespace morvek::core
