/*
 * Reads a stored payload's two envelope members, capture_format and recovery_source. One path
 * parses them straight from the JSON text with the record reader. The other takes the raw member
 * texts that the snapshot reader handed to EnvelopeMembers while skipping them, and envelope()
 * parses each text again with the same readers, so both paths agree. has_known_capture_format
 * gives its format verdict from the top-level members alone, and decode_hex_digest turns
 * hexadecimal text into a digest.
 */
#include "excel-parser/stored_envelope.h"

#include <string>

#include "core/json_reader.h"
#include "core/json_record.h"
#include "core/json_typed.h"

namespace morvek::excel {
namespace {

using core::Result;
using core::Status;
using core::json::Number;
using core::json::Reader;
using core::json::RecordField;
using core::json::RecordShape;
using core::json::ValueKind;

constexpr std::string_view kCaptureFormatKey = "capture_format";
constexpr std::string_view kRecoverySourceKey = "recovery_source";

Result<RecoverySource> read_recovery_source(Reader& r) {
  // The callback's index follows this array: 0 fills content_hash, 1 fills extension.
  static constexpr RecordField kFields[] = {{"content_hash"}, {"extension"}};
  static constexpr RecordShape kShape{"struct RecoverySource", kFields};
  RecoverySource source;
  Status status = core::json::read_record(r, kShape, [&](size_t i) -> Status {
    auto text = core::json::read_string(r);
    if (!text) return text.take_error();
    (i == 0 ? source.content_hash : source.extension) = std::move(*text);
    return {};
  });
  if (!status) return status.take_error();
  return source;
}

// Gives -1 for a non-digit so the caller refuses the whole text.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

core::Result<RecoveryEnvelope> read_recovery_envelope(std::string_view payload) {
  // Index 0 is capture_format; any other index is the recovery source, where null leaves it
  // absent.
  static constexpr RecordField kFields[] = {{kCaptureFormatKey, true}, {kRecoverySourceKey, true}};
  static constexpr RecordShape kShape{"struct RecoveryEnvelope", kFields};
  Reader r(payload);
  RecoveryEnvelope envelope;
  Status status = core::json::read_record(r, kShape, [&](size_t i) -> Status {
    if (i == 0) {
      auto format = core::json::read_u64(r);
      if (!format) return format.take_error();
      envelope.capture_format = *format;
      return {};
    }
    return core::assign(core::json::read_nullable(r, read_recovery_source),
                        envelope.recovery_source);
  });
  if (!status) return status.take_error();
  // Refuses any text after the object other than white space.
  MORVEK_TRY(r.finish());
  return envelope;
}

void EnvelopeMembers::member(std::string_view key, std::string_view value_text) {
  if (key == kCaptureFormatKey) {
    // Counting lets envelope() refuse a member given twice, as the direct read does; only the last
    // text seen is kept.
    ++capture_format_count_;
    capture_format_ = value_text;
  } else if (key == kRecoverySourceKey) {
    ++recovery_source_count_;
    recovery_source_ = value_text;
  }
}

std::optional<RecoveryEnvelope> EnvelopeMembers::envelope() const {
  // The whole text is known to be JSON, so the envelope's verdict rests on
  // its own two members alone: each given at most once, each of its type.
  if (array_form_ || capture_format_count_ > 1 || recovery_source_count_ > 1) return std::nullopt;
  RecoveryEnvelope envelope;
  if (capture_format_count_ == 1) {
    // Each saved text is exactly one JSON value, so requiring finish() after the same reader
    // matches the direct read's type check.
    Reader r(capture_format_);
    auto format = core::json::read_u64(r);
    if (!format || !r.finish()) return std::nullopt;
    envelope.capture_format = *format;
  }
  if (recovery_source_count_ == 1) {
    Reader r(recovery_source_);
    auto source = core::json::read_nullable(r, read_recovery_source);
    if (!source || !r.finish()) return std::nullopt;
    envelope.recovery_source = std::move(*source);
  }
  return envelope;
}

bool has_known_capture_format(std::string_view payload) {
  Reader r(payload);
  // Every read failure returns true: only a capture_format value gives a verdict here, and the
  // full read judges the rest.
  if (!r.begin_object()) return true;
  std::string_view key;
  for (;;) {
    auto more = r.next_member(key);
    // The object ended with no disqualifying member, so the format is known; a missing member
    // counts as 0.
    if (!more || !*more) return true;
    if (key != kCaptureFormatKey) {
      if (!r.skip()) return true;
      continue;
    }
    auto kind = r.peek();
    if (!kind) return true;
    // A non-number such as the text "1" or null counts as newer.
    if (*kind != ValueKind::Number) return false;
    auto n = r.number();
    if (!n) return true;
    // The loop goes on after a known value, so a later duplicate is still checked: 1 then 2 gives
    // false.
    if (n->kind != Number::Kind::Unsigned || n->u > kCurrentCaptureFormat) return false;
  }
}

std::optional<Digest> decode_hex_digest(std::string_view text) {
  Digest digest{};
  // 64 digits for 32 bytes; 63 or 65 gives nothing.
  if (text.size() != digest.size() * 2) return std::nullopt;
  for (size_t i = 0; i < digest.size(); ++i) {
    const int high = hex_value(text[2 * i]);
    const int low = hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // "a3" gives 10 * 16 + 3 = 163.
    digest[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return digest;
}

}  // namespace morvek::excel
