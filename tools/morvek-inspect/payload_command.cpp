/*
 * Rebuilds a payload's stored form. The file is read and decompressed if needed, then deserialized
 * into a snapshot. A separate lenient scan recovers capture_format and recovery_source, which the
 * snapshot reader skips, so the output carries them again. A fault in the scan keeps what was
 * found up to that point.
 */
#include "tools/morvek-inspect/payload_command.h"

#include <ostream>

#include "core/json_reader.h"
#include "excel-parser/stored_snapshot.h"
#include "tools/morvek-inspect/command_output.h"
#include "tools/morvek-inspect/payload_file.h"

namespace morvek::tools {
namespace {

// The envelope members that the snapshot reader skips; a fault in them is
// not the payload's fault, so they simply stay unset.
struct Envelope {
  uint32_t capture_format = 0;
  std::optional<excel::RecoverySource> recovery_source;
};

// Walks only the top-level members in order, skipping every other value; a read error ends the
// walk with the envelope as filled so far.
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
      // Only an unsigned value that fits in 32 bits is kept: 1 is kept, while -1 or 4294967296
      // leave capture_format at 0.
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
        // content_hash and extension are taken only when they are strings; any other member or
        // kind of value is skipped, and a failed skip returns without a recovery source.
        if ((is_hash || is_extension) && r.peek() && *r.peek() == core::json::ValueKind::String) {
          (is_hash ? source.content_hash : source.extension) = std::string(*r.string());
        } else if (!r.skip()) {
          return envelope;
        }
      }
      // Set once the inner loop ends, whether at the closing brace or at a read error, even when
      // neither member was present.
      envelope.recovery_source = source;
    } else if (!r.skip()) {
      break;
    }
  }
  return envelope;
}

}  // namespace

int run_payload_command(const std::string& path, std::ostream& out, std::ostream& err) {
  auto read = read_payload_file(path);
  if (!read) {
    err << read.error() << "\n";
    return 1;
  }
  const std::string& bytes = *read;
  // Deserializing comes first, so a payload the reader refuses fails before the scan.
  auto snapshot = excel::deserialize_workbook_snapshot(bytes);
  if (!snapshot) {
    err << snapshot.error() << "\n";
    return 1;
  }
  const Envelope envelope = scan_envelope(bytes);
  auto text = excel::serialize_stored_snapshot(envelope.capture_format, *snapshot,
                                               envelope.recovery_source);
  if (!text) {
    err << text.error() << "\n";
    return 1;
  }
  CommandOutput output(out);
  output.write(*text);
  return output.finish(err);
}

}  // namespace morvek::tools
