#pragma once

// XML parts written in UTF-16. XML lets a part be UTF-16 as well as UTF-8,
// told by its byte-order mark or, without one, by its first characters (the
// "<?" of its declaration in two-byte units). The readers read UTF-8 only,
// so such a part is converted as it is read, through a small buffer. A part
// told by neither is read as UTF-8, whatever encoding its declaration names.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "excel-parser/byte_source.h"

namespace morvek::excel {

enum class Utf16Order : uint8_t { LittleEndian, BigEndian };

struct Utf16Start {
  Utf16Order order = Utf16Order::LittleEndian;
  size_t mark_bytes = 0;  // the byte-order mark, 0 without one
};

// How the part is UTF-16 by its first bytes, or nothing when it is not (or
// when too few have come to tell: see may_start_utf16).
std::optional<Utf16Start> utf16_start(std::string_view head);
// True while the first bytes of a part are too few to tell: they begin one
// of the starts of UTF-16, none longer than kUtf16StartBytes.
bool may_start_utf16(std::string_view head);
inline constexpr size_t kUtf16StartBytes = 4;

// UTF-16 to UTF-8, given in pieces of any size.
class Utf16Decoder {
 public:
  explicit Utf16Decoder(Utf16Order order) : order_(order) {}

  // Appends the UTF-8 of the characters the bytes complete; a character
  // the piece cuts in two is finished by the next one. False at a surrogate
  // without its other half: `out` then ends with the text before it.
  bool append(std::string_view bytes, std::string& out);
  // False when the text ended inside a character (an odd byte, a leading
  // surrogate without the trailing one).
  bool complete() const { return !odd_byte_ && leading_ == 0; }

 private:
  Utf16Order order_;
  bool odd_byte_ = false;
  unsigned char first_byte_ = 0;  // of a unit cut in two
  char16_t leading_ = 0;          // a leading surrogate waiting for its pair
};

// The bytes of an XML part as UTF-8: a UTF-16 part converted, any other
// handed on unchanged and uncopied, in the reads its source makes. The
// first read tells the encoding, so it must ask for at least four bytes
// (with fewer, the part is read as UTF-8).
class XmlTextSource final : public ByteSource {
 public:
  explicit XmlTextSource(ByteSource& inner) : inner_(&inner) {}

  core::Result<size_t> read(std::span<char> out) override;

  // True once a read failed because the UTF-16 is malformed, after every
  // character before the fault was handed out.
  bool malformed() const { return malformed_ && converted_.size() == handed_out_; }

 private:
  core::Result<size_t> first_read(std::span<char> out);
  core::Result<size_t> converted_read(std::span<char> out);

  ByteSource* inner_;
  bool first_read_done_ = false;
  bool inner_ended_ = false;
  std::optional<Utf16Decoder> decoder_;  // for a UTF-16 part
  std::string raw_;
  std::string converted_;
  size_t handed_out_ = 0;  // of converted_
  bool malformed_ = false;
};

}  // namespace morvek::excel
