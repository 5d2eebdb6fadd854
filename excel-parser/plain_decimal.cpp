#include "excel-parser/plain_decimal.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace morvek::excel {

// The digits read as an integer and the power of ten are both exact doubles,
// so one division rounds correctly, as from_chars does.
bool read_plain_decimal(std::string_view text, double& value) {
  constexpr uint64_t kExactIntegers = uint64_t{1} << 53;
  static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++i;
  uint64_t digits = 0;
  size_t count = 0;
  bool point = false;
  size_t since_point = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      // 19 digits cannot overflow; the limit below refuses more anyway.
      if (++count > 19) return false;
      digits = digits * 10 + static_cast<uint64_t>(c - '0');
      if (point) ++since_point;
    } else if (c == '.' && !point) {
      // Digits on both sides of the point only: "1." and ".5" are left
      // to from_chars.
      if (count == 0) return false;
      point = true;
    } else {
      return false;
    }
  }
  if (count == 0 || (point && since_point == 0)) return false;
  if (digits > kExactIntegers || since_point >= std::size(kPowersOfTen)) return false;
  const double magnitude = static_cast<double>(digits) / kPowersOfTen[since_point];
  value = negative ? -magnitude : magnitude;
  return true;
}

}  // namespace morvek::excel
