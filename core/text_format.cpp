#include "core/text_format.h"

#include <fmt/format.h>

#include <charconv>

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

void append_plain_decimal(std::string& out, double value) {
  // The shortest round-trip digits come from to_chars in scientific form,
  // which always has the shape [-]d[.ddd]e(+|-)dd; they are then placed
  // around the decimal point by hand. Fixed form would not do: it prints the
  // exact binary value (1e23 as 99999999999999991611392), not the shortest.
  char buffer[32];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific);
  if (ec != std::errc()) return;  // cannot happen: 32 bytes hold any double
  const std::string_view text(buffer, static_cast<size_t>(end - buffer));
  const size_t e = text.find('e');
  if (e == std::string_view::npos) {
    out.append(text);  // not finite: "nan", "inf" or "-inf", which the model never holds
    return;
  }
  std::string_view mantissa = text.substr(0, e);
  // The exponent: a sign, then two or three digits.
  long exponent = 0;
  for (size_t i = e + 2; i < text.size(); ++i) exponent = exponent * 10 + (text[i] - '0');
  if (text[e + 1] == '-') exponent = -exponent;
  if (!mantissa.empty() && mantissa.front() == '-') {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  char digits[20];
  size_t count = 0;
  for (char c : mantissa) {
    if (c != '.') digits[count++] = c;
  }
  // digits = d1 d2 ... dn and value = d1.d2...dn x 10^exponent: the point
  // falls after exponent + 1 digits.
  const long point = exponent + 1;
  const auto n = static_cast<long>(count);
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out.append(digits, count);
  } else if (point >= n) {
    out.append(digits, count);
    out.append(static_cast<size_t>(point - n), '0');
  } else {
    out.append(digits, static_cast<size_t>(point));
    out.push_back('.');
    out.append(digits + point, count - static_cast<size_t>(point));
  }
}

std::string format_plain_decimal(double value) {
  std::string out;
  append_plain_decimal(out, value);
  return out;
}

}  // namespace morvek::core
