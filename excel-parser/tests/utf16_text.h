#pragma once

// Text in UTF-16, as another program writes an XML part, for tests.

#include <cstdint>
#include <string>
#include <string_view>

#include "excel-parser/code_page.h"
#include "excel-parser/xml_text_source.h"

namespace morvek::excel::testing {

// One code unit as its two bytes: on its own, it can make malformed text.
inline std::string utf16_unit(uint32_t unit, Utf16Order order) {
  const char high = static_cast<char>((unit >> 8) & 0xFF);
  const char low = static_cast<char>(unit & 0xFF);
  return order == Utf16Order::LittleEndian ? std::string{low, high} : std::string{high, low};
}

// The UTF-16 form of UTF-8 text, behind a byte-order mark when `mark`.
inline std::string utf16(std::string_view utf8, Utf16Order order, bool mark) {
  std::string out = mark ? utf16_unit(0xFEFF, order) : std::string();
  for (const char16_t unit : utf16_from_utf8(utf8)) out += utf16_unit(unit, order);
  return out;
}

// The four ways a part tells it is UTF-16.
struct Utf16Form {
  const char* label;
  Utf16Order order;
  bool mark;
};
inline constexpr Utf16Form kUtf16Forms[] = {
    {"UTF-16LE with its mark", Utf16Order::LittleEndian, true},
    {"UTF-16BE with its mark", Utf16Order::BigEndian, true},
    {"UTF-16LE by its declaration", Utf16Order::LittleEndian, false},
    {"UTF-16BE by its declaration", Utf16Order::BigEndian, false},
};

}  // namespace morvek::excel::testing
