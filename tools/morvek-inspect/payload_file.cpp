/*
 * Loads a payload file whole into memory. When it opens with a zstd frame it is decompressed by
 * streaming through a fixed-size chunk; any other content is returned unchanged as plain JSON.
 */
#include "tools/morvek-inspect/payload_file.h"

#include <zstd.h>

#include <fstream>
#include <iterator>

namespace morvek::tools {
namespace {

// Large enough for any payload the capture limits allow, small enough that a
// hostile file cannot exhaust memory.
constexpr size_t kMaxPayloadBytes = size_t{4} << 30;

// These are the four bytes that open a zstd frame; a file shorter than four bytes is taken as
// plain.
bool is_zstd_frame(const std::string& bytes) {
  return bytes.size() >= 4 && static_cast<unsigned char>(bytes[0]) == 0x28 &&
         static_cast<unsigned char>(bytes[1]) == 0xB5 &&
         static_cast<unsigned char>(bytes[2]) == 0x2F &&
         static_cast<unsigned char>(bytes[3]) == 0xFD;
}

core::Result<std::string> decompress(const std::string& compressed) {
  ZSTD_DCtx* context = ZSTD_createDCtx();
  if (context == nullptr) return core::Error{"cannot create a zstd decompression context"};
  std::string out;
  std::string chunk(ZSTD_DStreamOutSize(), '\0');
  ZSTD_inBuffer in{compressed.data(), compressed.size(), 0};
  // The loop runs at least once, because a frame is at least four bytes long. So `last` always
  // holds a real result from ZSTD_decompressStream before the check below.
  size_t last = 1;
  while (in.pos < in.size) {
    ZSTD_outBuffer buffer{chunk.data(), chunk.size(), 0};
    last = ZSTD_decompressStream(context, &buffer, &in);
    if (ZSTD_isError(last)) {
      // The context is freed on every return path, the error returns included.
      ZSTD_freeDCtx(context);
      return core::Error{std::string("corrupt compressed object: ") + ZSTD_getErrorName(last)};
    }
    out.append(chunk.data(), buffer.pos);
    // The size is checked after each chunk is appended, so the output can pass the 4 GB limit by
    // at most one chunk before it is refused.
    if (out.size() > kMaxPayloadBytes) {
      ZSTD_freeDCtx(context);
      return core::Error{"payload is larger than 4 GB"};
    }
  }
  ZSTD_freeDCtx(context);
  // ZSTD_decompressStream returns 0 only when a frame has been fully decoded and flushed; any
  // other value after the input is used up means the frame stopped partway.
  if (last != 0) return core::Error{"compressed object is truncated"};
  return out;
}

}  // namespace

core::Result<std::string> read_payload_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return core::Error{"cannot open " + path};
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (is_zstd_frame(bytes)) return decompress(bytes);
  return bytes;
}

}  // namespace morvek::tools
