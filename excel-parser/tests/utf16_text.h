#pragma once

// Text in UTF-16, as another program writes an XML part, for tests.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/utf8.h"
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
  for (size_t i = 0; i < utf8.size();) {
    const core::DecodedChar c = core::decode_utf8_char(utf8, i);
    i += c.length;
    const uint32_t code_point = c.code_point;
    if (code_point >= 0x10000) {
      out += utf16_unit(0xD800 + ((code_point - 0x10000) >> 10), order);
      out += utf16_unit(0xDC00 + ((code_point - 0x10000) & 0x3FF), order);
    } else {
      out += utf16_unit(code_point, order);
    }
  }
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
