#include "excel-parser/xml_text_source.h"

#include <algorithm>
#include <cstring>

#include "core/utf8.h"

namespace morvek::excel {
namespace {

// Enough raw UTF-16 for one conversion: the XML reader asks for a few
// kilobytes at a time.
constexpr size_t kRawPieceBytes = 8192;

// A source that hands out more than it was asked for has written past the
// buffer: nothing it gave can be trusted.
core::Result<size_t> read_within(ByteSource& source, std::span<char> out) {
  auto got = source.read(out);
  if (got && *got > out.size()) {
    return core::make_error("Byte source returned more than it was asked for");
  }
  return got;
}

struct KnownStart {
  std::string_view bytes;
  Utf16Start start;
};

// A byte-order mark, or without one the "<?" of the declaration in two-byte
// units.
constexpr KnownStart kUtf16Starts[] = {
    {std::string_view("\xFF\xFE", 2), {Utf16Order::LittleEndian, 2}},
    {std::string_view("\xFE\xFF", 2), {Utf16Order::BigEndian, 2}},
    {std::string_view("<\0?\0", 4), {Utf16Order::LittleEndian, 0}},
    {std::string_view("\0<\0?", 4), {Utf16Order::BigEndian, 0}},
};

}  // namespace

std::optional<Utf16Start> utf16_start(std::string_view head) {
  for (const KnownStart& known : kUtf16Starts) {
    if (head.starts_with(known.bytes)) return known.start;
  }
  return std::nullopt;
}

bool may_start_utf16(std::string_view head) {
  for (const KnownStart& known : kUtf16Starts) {
    if (head.size() < known.bytes.size() && known.bytes.starts_with(head)) return true;
  }
  return false;
}

bool Utf16Decoder::append(std::string_view bytes, std::string& out) {
  // At most three bytes of UTF-8 for every two of UTF-16.
  out.reserve(out.size() + bytes.size() / 2 * 3 + 4);
  size_t i = 0;
  while (i < bytes.size()) {
    unsigned char first = 0;
    if (odd_byte_) {
      first = first_byte_;
      odd_byte_ = false;
    } else {
      first = static_cast<unsigned char>(bytes[i++]);
      if (i == bytes.size()) {
        odd_byte_ = true;
        first_byte_ = first;
        return true;
      }
    }
    const auto second = static_cast<unsigned char>(bytes[i++]);
    const auto unit = static_cast<char16_t>(
        order_ == Utf16Order::LittleEndian ? first | (second << 8) : (first << 8) | second);
    const bool leading = unit >= 0xD800 && unit <= 0xDBFF;
    const bool trailing = unit >= 0xDC00 && unit <= 0xDFFF;
    if (leading_ != 0) {
      if (!trailing) return false;
      core::append_utf8(
          out, 0x10000 + ((char32_t{leading_} - 0xD800) << 10) + (char32_t{unit} - 0xDC00));
      leading_ = 0;
    } else if (leading) {
      leading_ = unit;
    } else if (trailing) {
      return false;
    } else {
      core::append_utf8(out, unit);
    }
  }
  return true;
}

core::Result<size_t> XmlTextSource::read(std::span<char> out) {
  if (!first_read_done_) return first_read(out);
  if (decoder_) return converted_read(out);
  if (inner_ended_) return size_t{0};
  return inner_->read(out);
}

core::Result<size_t> XmlTextSource::first_read(std::span<char> out) {
  first_read_done_ = true;
  // Reads on, in the caller's buffer, only while the bytes could still
  // begin UTF-16: any other part is handed on as its first read gave it.
  size_t got = 0;
  while (got < out.size() && may_start_utf16(std::string_view(out.data(), got))) {
    auto more = read_within(*inner_, out.subspan(got));
    if (!more) return more.take_error();
    if (*more == 0) {
      inner_ended_ = true;
      break;
    }
    got += *more;
  }
  const std::string_view head(out.data(), got);
  const std::optional<Utf16Start> start = utf16_start(head);
  if (!start) return got;
  decoder_.emplace(start->order);
  if (!decoder_->append(head.substr(start->mark_bytes), converted_)) malformed_ = true;
  return converted_read(out);
}

core::Result<size_t> XmlTextSource::converted_read(std::span<char> out) {
  while (handed_out_ == converted_.size()) {
    if (malformed_) return core::make_error("Malformed UTF-16");
    if (inner_ended_) {
      if (!decoder_->complete()) {
        malformed_ = true;
        continue;
      }
      return size_t{0};
    }
    converted_.clear();
    handed_out_ = 0;
    raw_.resize(kRawPieceBytes);
    auto got = read_within(*inner_, std::span<char>(raw_.data(), raw_.size()));
    if (!got) return got.take_error();
    if (*got == 0) {
      inner_ended_ = true;
      continue;
    }
    if (!decoder_->append(std::string_view(raw_.data(), *got), converted_)) malformed_ = true;
  }
  const size_t n = std::min(out.size(), converted_.size() - handed_out_);
  std::memcpy(out.data(), converted_.data() + handed_out_, n);
  handed_out_ += n;
  return n;
}

}  // namespace morvek::excel
