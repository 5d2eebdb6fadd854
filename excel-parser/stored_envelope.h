#pragma once

// The two members of a stored payload that say how it was captured and where
// the captured workbook file is kept. They are read straight from the text:
// the sheets, often tens of megabytes, are stepped over and never built.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/result.h"
#include "excel-parser/stored_snapshot.h"

namespace morvek::excel {

struct RecoveryEnvelope {
  uint64_t capture_format = 0;  // 0 when the payload does not say
  std::optional<RecoverySource> recovery_source;
  friend bool operator==(const RecoveryEnvelope&, const RecoveryEnvelope&) = default;
};

// Reads "capture_format" (an unsigned integer) and "recovery_source" (an
// object with the strings "content_hash" and "extension"; null counts as
// absent). Other members are skipped, though still checked as JSON; a member
// given twice is refused, and only white space may follow. The error is the
// JSON reader's text with its line and column.
core::Result<RecoveryEnvelope> read_recovery_envelope(std::string_view payload);

// Gathers the envelope's two members while the snapshot reader steps over
// them, so a payload read in full is not gone over a second time for them.
class EnvelopeMembers final : public SkippedMembers {
 public:
  void member(std::string_view key, std::string_view value_text) override;
  void array_form() override { array_form_ = true; }

  // What read_recovery_envelope gives for a payload that the snapshot
  // reader has read without fault while telling this of what it skipped.
  // Nothing when read_recovery_envelope would refuse the payload or only it
  // can tell (the array form), so that its caller asks it instead.
  std::optional<RecoveryEnvelope> envelope() const;

 private:
  bool array_form_ = false;
  int capture_format_count_ = 0;
  int recovery_source_count_ = 0;
  // Views into the payload, which outlives this.
  std::string_view capture_format_;
  std::string_view recovery_source_;
};

// Whether the payload's "capture_format" is one this version writes or has
// written. Looked at on its own, so that a malformed neighbour cannot make a
// payload of a newer version pass for a current one: every top-level
// "capture_format" must be the integer 0 or 1, and any other value (2 or
// above, a negative or fractional number, text, null) counts as newer. A
// payload without the member is of format 0. A payload that stops being JSON
// before a verdict is reached passes here; reading it in full then fails.
bool has_known_capture_format(std::string_view payload);

// The 32 bytes written as exactly 64 hexadecimal digits (either case), or
// nothing for any other text.
using Digest = std::array<uint8_t, 32>;
std::optional<Digest> decode_hex_digest(std::string_view text);

}  // namespace morvek::excel
