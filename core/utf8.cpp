#include "core/utf8.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace morvek::core {
namespace {

constexpr uint64_t kHighBits = 0x8080'8080'8080'8080ULL;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr char32_t kReplacementCodePoint = 0xFFFD;

uint64_t load_word(const unsigned char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The index of the first byte at or after `i` that is not ASCII, or `n`.
// Checks two words per round, then finds the byte inside the word.
size_t skip_ascii(const unsigned char* p, size_t i, size_t n) {
  while (i + 16 <= n && ((load_word(p + i) | load_word(p + i + 8)) & kHighBits) == 0) i += 16;
  while (i + 8 <= n) {
    const uint64_t high = load_word(p + i) & kHighBits;
    if (high != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return i + static_cast<size_t>(std::countr_zero(high)) / 8;
      } else {
        break;
      }
    }
    i += 8;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

struct Sequence {
  size_t length;  // bytes consumed: the whole sequence, or its maximal ill-formed subpart
  bool valid;
};

// Reads the sequence that starts with a non-ASCII byte at p[0]. The accepted
// ranges are those of well-formed UTF-8: the second byte's range is narrowed
// for E0 (no overlongs), ED (no surrogates), F0 (no overlongs) and F4 (nothing
// above U+10FFFF), so an ill-formed sequence is caught at the first byte that
// cannot belong to it, which is also where its maximal subpart ends.
Sequence read_sequence(const unsigned char* p, size_t available) {
  const unsigned char lead = p[0];
  size_t continuation_bytes;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuation_bytes = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuation_bytes = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuation_bytes = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // A stray continuation byte, C0/C1 (always overlong) or F5..FF.
    return {1, false};
  }
  if (available < 2 || p[1] < low || p[1] > high) return {1, false};
  for (size_t k = 2; k <= continuation_bytes; ++k) {
    if (k >= available || p[k] < 0x80 || p[k] > 0xBF) return {k, false};
  }
  return {continuation_bytes + 1, true};
}

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  const unsigned char* p = bytes_of(bytes);
  const size_t n = bytes.size();
  size_t i = 0;
  while ((i = skip_ascii(p, i, n)) < n) {
    const Sequence seq = read_sequence(p + i, n - i);
    if (!seq.valid) return false;
    i += seq.length;
  }
  return true;
}

DecodedChar decode_utf8_char(std::string_view text, size_t offset) {
  const unsigned char* p = bytes_of(text) + offset;
  if (p[0] < 0x80) return {p[0], 1, true};
  const Sequence seq = read_sequence(p, text.size() - offset);
  if (!seq.valid) return {kReplacementCodePoint, seq.length, false};
  // The lead byte carries 5, 4 or 3 bits for a 2-, 3- or 4-byte sequence,
  // every continuation byte 6.
  auto code_point = static_cast<char32_t>(p[0] & (0x7Fu >> seq.length));
  for (size_t k = 1; k < seq.length; ++k) code_point = (code_point << 6) | (p[k] & 0x3Fu);
  return {code_point, seq.length, true};
}

std::string decode_utf8_lossy(std::string_view bytes) {
  const unsigned char* p = bytes_of(bytes);
  const size_t n = bytes.size();
  std::string out;
  out.reserve(n);
  size_t copied_up_to = 0;  // well-formed bytes before this index are already in `out`
  size_t i = 0;
  while ((i = skip_ascii(p, i, n)) < n) {
    const Sequence seq = read_sequence(p + i, n - i);
    if (!seq.valid) {
      out.append(bytes.substr(copied_up_to, i - copied_up_to));
      out.append(kReplacement);
      copied_up_to = i + seq.length;
    }
    i += seq.length;
  }
  out.append(bytes.substr(copied_up_to));
  return out;
}

size_t count_utf8_chars(std::string_view text) {
  const unsigned char* p = bytes_of(text);
  const size_t n = text.size();
  // Every byte but a continuation byte (10xxxxxx) starts a character.
  size_t continuations = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint64_t word = load_word(p + i);
    // Bit 7 of each byte set and bit 6 clear; the shift moves each byte's bit 6
    // into its bit 7 (bits crossing into the next byte are masked away).
    continuations += static_cast<size_t>(std::popcount(word & ~(word << 1) & kHighBits));
  }
  for (; i < n; ++i) {
    if ((p[i] & 0xC0) == 0x80) ++continuations;
  }
  return n - continuations;
}

void append_utf8(std::string& out, char32_t code_point) {
  const auto cp = static_cast<uint32_t>(code_point);
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp >= 0xD800 && cp <= 0xDFFF) {
    out.append(kReplacement);
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp <= 0x10FFFF) {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.append(kReplacement);
  }
}

std::string truncate_utf8_chars(std::string_view text, size_t max_chars) {
  // A character takes at least one byte, so a short text is whole.
  if (text.size() <= max_chars) return std::string(text);
  const unsigned char* p = bytes_of(text);
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((p[i] & 0xC0) == 0x80) continue;
    if (chars == max_chars) return std::string(text.substr(0, i));
    ++chars;
  }
  return std::string(text);
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space_end(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    size_t start = end - 1;
    while (start > 0 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    const DecodedChar d = decode_utf8_char(text, start);
    // A continuation byte that does not belong to the character found is an
    // ill-formed tail, never white space.
    if (!d.valid || start + d.length != end || !is_white_space(d.code_point)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const DecodedChar d = decode_utf8_char(text, begin);
    if (!d.valid || !is_white_space(d.code_point)) break;
    begin += d.length;
  }
  return trim_white_space_end(text.substr(begin));
}

}  // namespace morvek::core
