#include "tools/morvek-inspect/payload_command.h"

#include <zstd.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>

#include "core/json_reader.h"
#include "excel-parser/stored_snapshot.h"

namespace morvek::tools {
namespace {

// Large enough for any payload the capture limits allow, small enough that a
// hostile file cannot exhaust memory.
constexpr size_t kMaxPayloadBytes = size_t{4} << 30;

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
  size_t last = 1;
  while (in.pos < in.size) {
    ZSTD_outBuffer buffer{chunk.data(), chunk.size(), 0};
    last = ZSTD_decompressStream(context, &buffer, &in);
    if (ZSTD_isError(last)) {
      ZSTD_freeDCtx(context);
      return core::Error{std::string("corrupt compressed object: ") + ZSTD_getErrorName(last)};
    }
    out.append(chunk.data(), buffer.pos);
    if (out.size() > kMaxPayloadBytes) {
      ZSTD_freeDCtx(context);
      return core::Error{"payload is larger than 4 GB"};
    }
  }
  ZSTD_freeDCtx(context);
  if (last != 0) return core::Error{"compressed object is truncated"};
  return out;
}

// The envelope members that the snapshot reader skips; a fault in them is
// not the payload's fault, so they simply stay unset.
struct Envelope {
  uint32_t capture_format = 0;
  std::optional<excel::RecoverySource> recovery_source;
};

Envelope scan_envelope(std::string_view payload) {
  Envelope envelope;
  core::json::Reader r(payload);
  if (!r.begin_object()) return envelope;
  std::string_view key;
  for (;;) {
    auto more = r.next_member(key);
    if (!more || !*more) break;
    if (key == "capture_format") {
      auto n = r.number();
      if (!n) break;
      if (n->kind == core::json::Number::Kind::Unsigned && n->u <= UINT32_MAX) {
        envelope.capture_format = static_cast<uint32_t>(n->u);
      }
    } else if (key == "recovery_source" && r.peek() && *r.peek() == core::json::ValueKind::Object) {
      excel::RecoverySource source;
      if (!r.begin_object()) break;
      std::string_view inner;
      for (;;) {
        auto member = r.next_member(inner);
        if (!member || !*member) break;
        const bool is_hash = inner == "content_hash";
        const bool is_extension = inner == "extension";
        if ((is_hash || is_extension) && r.peek() && *r.peek() == core::json::ValueKind::String) {
          (is_hash ? source.content_hash : source.extension) = std::string(*r.string());
        } else if (!r.skip()) {
          return envelope;
        }
      }
      envelope.recovery_source = source;
    } else if (!r.skip()) {
      break;
    }
  }
  return envelope;
}

}  // namespace

int run_payload_command(const std::string& path, std::ostream& out, std::ostream& err) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    err << "cannot open " << path << "\n";
    return 1;
  }
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (is_zstd_frame(bytes)) {
    auto plain = decompress(bytes);
    if (!plain) {
      err << plain.error() << "\n";
      return 1;
    }
    bytes = std::move(*plain);
  }
  auto snapshot = excel::deserialize_workbook_snapshot(bytes);
  if (!snapshot) {
    err << snapshot.error() << "\n";
    return 1;
  }
  const Envelope envelope = scan_envelope(bytes);
  auto text =
      excel::serialize_stored_snapshot(envelope.capture_format, *snapshot, envelope.recovery_source);
  if (!text) {
    err << text.error() << "\n";
    return 1;
  }
  out << *text << "\n";
  return 0;
}

}  // namespace morvek::tools
