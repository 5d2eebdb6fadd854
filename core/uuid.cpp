#include "core/uuid.h"

#include <fmt/format.h>

#include <cstring>

#include "core/ascii.h"
#include "core/random.h"
#include "core/utf8.h"

namespace morvek::core {
namespace {

constexpr std::string_view kFailure = "UUID parsing failed: ";
constexpr std::string_view kUrnPrefix = "urn:uuid:";
constexpr size_t kSimpleLength = 32;
constexpr size_t kGroupLengths[] = {8, 4, 4, 4, 12};
constexpr size_t kGroupCount = std::size(kGroupLengths);

Error failure(std::string_view reason) {
  return make_error(std::string(kFailure) + std::string(reason));
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// How an offending character reads in a message: printable ASCII as itself;
// anything that could be invisible or confusing as its code point; a byte
// that begins no well-formed character as that byte.
std::string describe_character(std::string_view text, size_t at) {
  const auto lead = static_cast<uint8_t>(text[at]);
  if (lead >= 0x20 && lead < 0x7F) return fmt::format("`{}`", static_cast<char>(lead));
  if (lead < 0x80) return fmt::format("U+{:04X}", lead);
  const DecodedChar c = decode_utf8_char(text, at);
  if (!c.valid) return fmt::format("byte 0x{:02X}", lead);
  return fmt::format("U+{:04X}", static_cast<uint32_t>(c.code_point));
}

}  // namespace

Uuid new_uuid_v4() {
  Uuid uuid;
  fill_random(uuid.bytes);
  uuid.bytes[6] = static_cast<uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);
  uuid.bytes[8] = static_cast<uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);
  return uuid;
}

UuidText uuid_text(const Uuid& uuid) {
  static constexpr char kDigits[] = "0123456789abcdef";
  UuidText text;
  size_t at = 0;
  for (size_t i = 0; i < uuid.bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.chars[at++] = '-';
    text.chars[at++] = kDigits[uuid.bytes[i] >> 4];
    text.chars[at++] = kDigits[uuid.bytes[i] & 0x0F];
  }
  return text;
}

std::string to_string(const Uuid& uuid) { return std::string(uuid_text(uuid).view()); }

Result<Uuid> parse_uuid(std::string_view text) {
  // Peel off the wrapper; `offset` keeps positions in messages relative to
  // the text as the user wrote it.
  std::string_view body = text;
  size_t offset = 0;
  bool wrapped = false;
  if (starts_with_ignoring_ascii_case(text, kUrnPrefix)) {
    body.remove_prefix(kUrnPrefix.size());
    offset = kUrnPrefix.size();
    wrapped = true;
  } else if (!text.empty() && text.front() == '{') {
    if (text.size() < 2 || text.back() != '}') {
      return failure("invalid format: a UUID that opens with `{` must close with `}`");
    }
    body = text.substr(1, text.size() - 2);
    offset = 1;
    wrapped = true;
  }

  size_t hyphens = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '-') {
      ++hyphens;
    } else if (hex_value(body[i]) < 0) {
      return failure(fmt::format(
          "invalid character: expected an optional prefix of `{}` followed by [0-9a-fA-F-], "
          "found {} at {}",
          kUrnPrefix, describe_character(text, offset + i), offset + i + 1));
    }
  }

  // The simple form stands alone; braces and the URN prefix wrap the
  // hyphenated form only.
  if (hyphens == 0 && !wrapped) {
    if (body.size() != kSimpleLength) {
      return failure(fmt::format("invalid length: expected length {} for simple format, found {}",
                                 kSimpleLength, body.size()));
    }
  } else {
    if (hyphens + 1 != kGroupCount) {
      return failure(
          fmt::format("invalid group count: expected {}, found {}", kGroupCount, hyphens + 1));
    }
    size_t group_start = 0;
    for (size_t group = 0; group < kGroupCount; ++group) {
      size_t group_end = body.find('-', group_start);
      if (group_end == std::string_view::npos) group_end = body.size();
      const size_t length = group_end - group_start;
      if (length != kGroupLengths[group]) {
        return failure(fmt::format("invalid group length in group {}: expected {}, found {}",
                                   group + 1, kGroupLengths[group], length));
      }
      group_start = group_end + 1;
    }
  }

  Uuid uuid;
  size_t nibble = 0;
  for (char c : body) {
    if (c == '-') continue;
    const auto value = static_cast<uint8_t>(hex_value(c));
    uint8_t& byte = uuid.bytes[nibble / 2];
    byte = static_cast<uint8_t>(nibble % 2 == 0 ? value << 4 : byte | value);
    ++nibble;
  }
  return uuid;
}

}  // namespace morvek::core

size_t std::hash<morvek::core::Uuid>::operator()(const morvek::core::Uuid& uuid) const noexcept {
  uint64_t low;
  uint64_t high;
  std::memcpy(&low, uuid.bytes.data(), sizeof low);
  std::memcpy(&high, uuid.bytes.data() + sizeof low, sizeof high);
  // Random ids would do with either half; mixing both keeps ids that share a
  // half (hand-made ones in tests or files) apart.
  return static_cast<size_t>(low ^ (high * 0x9E37'79B9'7F4A'7C15ULL));
}
