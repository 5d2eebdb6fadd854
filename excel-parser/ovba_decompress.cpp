#include "excel-parser/ovba_decompress.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

namespace morvek::excel {
namespace {

using core::Error;
using core::make_error;
using core::Result;

constexpr uint8_t kContainerSignature = 0x01;
constexpr uint16_t kChunkSignature = 0b011;
constexpr size_t kChunkHeaderSize = 2;
// Every chunk stands for at most this many decompressed bytes; a raw chunk
// for exactly this many.
constexpr size_t kChunkCapacity = 4096;

Error corrupt(std::string_view what) {
  return make_error("invalid compressed VBA data: " + std::string(what));
}

uint16_t load16(std::string_view bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1])
                                                                     << 8);
}

// How many of a copy token's 16 bits hold the offset. It grows with the
// distance from the start of the chunk, so that an offset can reach back to
// the chunk's first byte and no further than the next power of two: 4 bits up
// to 16 bytes in, 5 up to 32, and so on to 12 bits at 4096.
unsigned offset_bits(size_t distance_into_chunk) {
  unsigned bits = 4;
  while ((size_t{1} << bits) < distance_into_chunk) ++bits;
  return bits;
}

class Decompressor {
 public:
  Decompressor(std::string_view in, size_t max_output) : in_(in), max_output_(max_output) {}

  Result<std::string> run() {
    if (in_.empty()) return corrupt("no signature byte");
    if (static_cast<uint8_t>(in_[0]) != kContainerSignature) {
      return corrupt(
          fmt::format("signature byte is 0x{:02X}, not 0x01", static_cast<uint8_t>(in_[0])));
    }
    size_t at = 1;
    while (at < in_.size()) {
      auto next = chunk(at);
      if (!next) return next.take_error();
      at = *next;
    }
    return std::move(out_);
  }

 private:
  // Decompresses the chunk that starts at `start` and returns where the next
  // one starts.
  Result<size_t> chunk(size_t start) {
    if (in_.size() - start < kChunkHeaderSize) {
      return corrupt(fmt::format("chunk header at offset {} is cut short", start));
    }
    const uint16_t header = load16(in_, start);
    if ((header >> 12 & 0b111) != kChunkSignature) {
      return corrupt(fmt::format("chunk at offset {} has a bad signature", start));
    }
    const size_t size = (header & 0x0FFFu) + 3;  // header included
    const bool compressed = (header & 0x8000u) != 0;
    const size_t data = start + kChunkHeaderSize;

    if (!compressed) {
      // A raw chunk always carries exactly one full chunk of bytes.
      if (size != kChunkHeaderSize + kChunkCapacity) {
        return corrupt(fmt::format("raw chunk at offset {} does not hold 4096 bytes", start));
      }
      if (in_.size() - data < kChunkCapacity) {
        return corrupt(fmt::format("raw chunk at offset {} is cut short", start));
      }
      MORVEK_TRY(reserve(kChunkCapacity));
      out_.append(in_.substr(data, kChunkCapacity));
      return data + kChunkCapacity;
    }

    // A chunk that claims more bytes than remain ends with the input: the
    // container's own end bounds it, as the format defines.
    const size_t end = std::min(in_.size(), start + size);
    const size_t chunk_start = out_.size();
    size_t at = data;
    while (at < end) {
      const auto flags = static_cast<uint8_t>(in_[at++]);
      for (unsigned bit = 0; bit < 8 && at < end; ++bit) {
        const size_t produced = out_.size() - chunk_start;
        if ((flags >> bit & 1u) == 0) {
          if (produced >= kChunkCapacity) return too_long(start);
          MORVEK_TRY(reserve(1));
          out_.push_back(in_[at++]);
          continue;
        }
        if (end - at < 2) {
          return corrupt(fmt::format("copy token at offset {} is cut short", at));
        }
        const uint16_t token = load16(in_, at);
        if (produced == 0) return before_start(at);
        const unsigned bits = offset_bits(produced);
        const unsigned length_mask = 0xFFFFu >> bits;
        const size_t length = (token & length_mask) + 3;
        const size_t offset = (static_cast<unsigned>(token) >> (16 - bits)) + 1;
        if (offset > produced) return before_start(at);
        if (length > kChunkCapacity - produced) return too_long(start);
        MORVEK_TRY(reserve(length));
        // Byte by byte: a copy may overlap the bytes it is producing.
        size_t from = out_.size() - offset;
        for (size_t i = 0; i < length; ++i) out_.push_back(out_[from++]);
        at += 2;
      }
    }
    return end;
  }

  core::Status reserve(size_t more) {
    if (more > max_output_ - out_.size()) return make_error(std::string(kOvbaOutputLimitText));
    return core::ok_status();
  }

  static Error before_start(size_t at) {
    return corrupt(
        fmt::format("copy token at offset {} reaches before the start of its chunk", at));
  }
  static Error too_long(size_t start) {
    return corrupt(fmt::format("chunk at offset {} expands past 4096 bytes", start));
  }

  std::string_view in_;
  size_t max_output_;
  std::string out_;
};

}  // namespace

Result<std::string> decompress_ovba(std::string_view compressed, size_t max_output) {
  return Decompressor(compressed, max_output).run();
}

}  // namespace morvek::excel
