/*
 * Classifies a number format as a Duration, a Date or a plain Number. It does so either from a
 * built-in format id or by scanning a custom format code for date letters and elapsed-time
 * sections that lie outside literal text.
 */
#include "excel-parser/number_format_kind.h"

#include "core/ascii.h"

namespace morvek::excel {
namespace {

// "[h]", "[hh]", "[MM]", "[ss]": one of h, m, s repeated, in either case.
bool is_elapsed_section(std::string_view inside) {
  if (inside.empty()) return false;
  const char first = core::ascii_lower(inside.front());
  if (first != 'h' && first != 'm' && first != 's') return false;
  for (const char c : inside) {
    if (core::ascii_lower(c) != first) return false;
  }
  return true;
}

bool is_date_letter(char c) {
  switch (core::ascii_lower(c)) {
    case 'd':
    case 'm':
    case 'y':
    case 'h':
    case 's':
      return true;
    default:
      return false;
  }
}

}  // namespace

// 46 is tested first; the listed ranges and ids are Date, and every other id is Number.
NumberFormatKind classify_built_in_format(uint32_t id) {
  if (id == 46) return NumberFormatKind::Duration;
  const bool date = (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || id == 45 || id == 47 ||
                    (id >= 50 && id <= 58);
  return date ? NumberFormatKind::Date : NumberFormatKind::Number;
}

NumberFormatKind classify_format_code(std::string_view code) {
  bool elapsed = false;
  bool date = false;
  size_t i = 0;
  // Quoted text, escaped characters and bracket sections are passed over, so "[Red]" makes nothing
  // a date and "\"days\" 0" stays a Number.
  while (i < code.size()) {
    const char c = code[i];
    if (c == '"') {
      const size_t close = code.find('"', i + 1);
      i = close == std::string_view::npos ? code.size() : close + 1;
    } else if (c == '\\' || c == '_' || c == '*') {
      i += 2;  // the character after it is shown as it is
    } else if (c == '[') {
      const size_t close = code.find(']', i + 1);
      const size_t stop = close == std::string_view::npos ? code.size() : close;
      if (is_elapsed_section(code.substr(i + 1, stop - i - 1))) elapsed = true;
      i = stop + 1;
    } else {
      if (is_date_letter(c)) date = true;
      ++i;
    }
  }
  // An elapsed section outranks date letters: "[h]:mm" is a Duration even though its m is a date
  // letter.
  if (elapsed) return NumberFormatKind::Duration;
  return date ? NumberFormatKind::Date : NumberFormatKind::Number;
}

}  // namespace morvek::excel
