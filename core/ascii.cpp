/*
 * Compares text byte by byte after folding A-Z to a-z. Texts of different lengths compare unequal
 * at once, and the prefix test compares only the first prefix.size() bytes.
 */
#include "core/ascii.h"

#include <cstddef>

namespace morvek::core {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

}  // namespace morvek::core
