// Any bytes as a shared formula, moved by an offset that the first four
// bytes choose. Moving never fails or runs away, and moving back undoes the
// move unless a reference fell off the grid on the way.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "excel-parser/shared_formula.h"

namespace {

size_t count_ref_errors(std::string_view text) {
  size_t count = 0;
  for (size_t at = text.find("#REF!"); at != std::string_view::npos;
       at = text.find("#REF!", at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int64_t rows = static_cast<int16_t>(data[0] | data[1] << 8);
  const int64_t columns = static_cast<int8_t>(data[2]) * 64 + data[3] % 64;
  const std::string_view formula(reinterpret_cast<const char*>(data + 4), size - 4);

  using morvek::excel::shift_formula;
  const std::string moved = shift_formula(formula, rows, columns);
  // References only change their numbers; the text around them is kept, so
  // the result cannot grow beyond a few bytes per character.
  if (moved.size() > formula.size() * 4 + 16) std::abort();
  const std::string in_place = shift_formula(formula, 0, 0);
  if (count_ref_errors(moved) == count_ref_errors(in_place)) {
    if (shift_formula(moved, -rows, -columns) != in_place) std::abort();
  }
  return 0;
}
