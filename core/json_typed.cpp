/*
 * Typed readers and writers built on the streaming Reader and the Writer. Number readers peek
 * first, so a value of the wrong kind is refused with invalid_type before anything is consumed.
 * They then take the number's offset, so range faults point at where its text starts. Both
 * unsigned readers go through read_unsigned, which leaves the range test to unsigned_value.
 */
#include "core/json_typed.h"

namespace morvek::core::json {
namespace {

template <class Unsigned>
Result<Unsigned> read_unsigned(Reader& reader, std::string_view expected) {
  auto kind = reader.peek();
  if (!kind) return kind.take_error();
  if (*kind != ValueKind::Number) return reader.invalid_type(expected);
  // Taken before number() moves the reader on, so a fault points at the number's first character.
  const size_t at = reader.offset();
  auto number = reader.number();
  if (!number) return number.take_error();
  // The type's maximum becomes the bound: for u32, 4294967296 is refused as "invalid value:
  // integer `4294967296`, expected u32".
  auto value = unsigned_value(reader, *number, at, std::numeric_limits<Unsigned>::max(), expected);
  if (!value) return value.take_error();
  return static_cast<Unsigned>(*value);
}

}  // namespace

Result<std::string> read_string(Reader& reader) {
  auto text = reader.string();
  if (!text) return text.take_error();
  return std::string(*text);
}

// The reader's boolean() does all the work here, including the fault text.
Result<bool> read_bool(Reader& reader) { return reader.boolean(); }

Result<double> read_f64(Reader& reader) {
  auto kind = reader.peek();
  if (!kind) return kind.take_error();
  if (*kind != ValueKind::Number) return reader.invalid_type("f64");
  auto number = reader.number();
  if (!number) return number.take_error();
  // Integers are converted to double by Number::as_double as well.
  return number->as_double();
}

Result<int64_t> read_i64(Reader& reader) {
  auto kind = reader.peek();
  if (!kind) return kind.take_error();
  if (*kind != ValueKind::Number) return reader.invalid_type("i64");
  const size_t at = reader.offset();
  auto number = reader.number();
  if (!number) return number.take_error();
  switch (number->kind) {
    case Number::Kind::Signed:
      return number->i;
    case Number::Kind::Unsigned:
      // Unsigned values up to 9223372036854775807 fit; 9223372036854775808 and above get the value
      // fault.
      if (number->u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return static_cast<int64_t>(number->u);
      }
      return reader.error_at(
          "invalid value: integer `" + std::string(number->text) + "`, expected i64", at);
    // Floats leave the switch and get the type fault below.
    case Number::Kind::Float:
      break;
  }
  return reader.error_at(
      "invalid type: floating point `" + std::string(number->text) + "`, expected i64", at);
}

Result<uint32_t> read_u32(Reader& reader) { return read_unsigned<uint32_t>(reader, "u32"); }

Result<uint64_t> read_u64(Reader& reader) { return read_unsigned<uint64_t>(reader, "u64"); }

Result<uint64_t> unsigned_value(const Reader& reader, const Number& number, size_t at, uint64_t max,
                                std::string_view expected) {
  // Only an unsigned integer within max passes. A Signed number gets the integer value fault
  // whatever its value, and a float gets the type fault.
  if (number.kind == Number::Kind::Unsigned && number.u <= max) return number.u;
  const char* what = number.kind == Number::Kind::Float ? "invalid type: floating point"
                                                        : "invalid value: integer";
  return reader.error_at(
      std::string(what) + " `" + std::string(number.text) + "`, expected " + std::string(expected),
      at);
}

Status expect_object(Reader& reader, std::string_view expected) {
  auto kind = reader.peek();
  if (!kind) return kind.take_error();
  // peek does not consume, so on success the reader is still at the object for the caller to read.
  if (*kind != ValueKind::Object) return reader.invalid_type(expected);
  return {};
}

Result<std::vector<std::string>> read_string_list(Reader& reader) {
  return read_list(reader, read_string);
}

void write_nullable_string(Writer& writer, const std::optional<std::string>& text) {
  if (text) {
    writer.string(*text);
  } else {
    writer.null();
  }
}

void write_string_list(Writer& writer, std::span<const std::string> texts) {
  writer.begin_array();
  for (const std::string& text : texts) writer.string(text);
  writer.end_array();
}

}  // namespace morvek::core::json
