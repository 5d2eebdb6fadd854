#pragma once

// ASCII-only case folding for names the system compares without regard to
// letter case (file extensions, URL hosts, level names, UUID prefixes). Bytes
// outside A-Z are compared as they are, so UTF-8 text is never altered.

#include <string_view>

namespace morvek::core {

// The byte with A-Z mapped to a-z; every other byte unchanged.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when the two texts have the same length and the same bytes after
// ascii_lower.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// True when `text` begins with `prefix`, compared as by equals_ignoring_ascii_case.
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix);

}  // namespace morvek::core
