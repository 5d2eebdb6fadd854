#pragma once

// 128-bit identifiers (snapshot ids). New ones are random version-4 UUIDs;
// they are written hyphenated in lower case and read in any of the common
// textual forms, so ids typed or pasted by hand still match.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace morvek::core {

struct Uuid {
  std::array<uint8_t, 16> bytes{};

  // Two word compares: ids are compared in every hash look-up of a history.
  friend bool operator==(const Uuid& a, const Uuid& b) noexcept {
    uint64_t a_words[2];
    uint64_t b_words[2];
    std::memcpy(a_words, a.bytes.data(), sizeof a_words);
    std::memcpy(b_words, b.bytes.data(), sizeof b_words);
    return ((a_words[0] ^ b_words[0]) | (a_words[1] ^ b_words[1])) == 0;
  }
  friend auto operator<=>(const Uuid& a, const Uuid& b) { return a.bytes <=> b.bytes; }
};

// 16 bytes from the operating system's random source with the version nibble
// set to 4 and the RFC 4122 variant bits (10) in octet 8.
Uuid new_uuid_v4();

// 67e55044-10b1-426f-9247-bb680e5fe0c8: 36 characters, lower case.
std::string to_string(const Uuid& uuid);

// The same text in a fixed buffer, for writers of many ids (no allocation).
struct UuidText {
  std::array<char, 36> chars{};
  std::string_view view() const { return std::string_view(chars.data(), chars.size()); }
};
UuidText uuid_text(const Uuid& uuid);

// Accepts, with hexadecimal digits in either letter case:
//   67e5504410b1426f9247bb680e5fe0c8               (simple)
//   67e55044-10b1-426f-9247-bb680e5fe0c8           (hyphenated)
//   {67e55044-10b1-426f-9247-bb680e5fe0c8}         (braced)
//   urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8  (URN; the prefix in any case)
// Any version is accepted. A failure's text begins "UUID parsing failed: " and
// names the fault; a position in it counts characters from 1.
Result<Uuid> parse_uuid(std::string_view text);

}  // namespace morvek::core

template <>
struct std::hash<morvek::core::Uuid> {
  size_t operator()(const morvek::core::Uuid& uuid) const noexcept;
};
