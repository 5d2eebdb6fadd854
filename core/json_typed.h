#pragma once

// Typed values on top of the streaming reader and the writer: the small
// readers every stored form needs (a string, a bool, a number of a given
// type, a list, a value or null, a unit enum), each with the standard fault
// texts at the value's position, and their writer counterparts. One set of
// them, so a number refused in one file is refused with the same words in
// every other.

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json_reader.h"
#include "core/json_record.h"
#include "core/json_writer.h"
#include "core/result.h"

namespace morvek::core::json {

// Any string; the text is copied out of the reader.
Result<std::string> read_string(Reader& reader);
Result<bool> read_bool(Reader& reader);
// Any number, integers included, as a double. Anything else:
// "invalid type: ..., expected f64".
Result<double> read_f64(Reader& reader);
// An integer that fits 64 signed bits. Faults: "invalid type: floating point
// `x`, expected i64", "invalid value: integer `x`, expected i64" (too large).
Result<int64_t> read_i64(Reader& reader);
// A non-negative integer that fits the type. Faults: "invalid type: floating
// point `x`, expected u32", "invalid value: integer `x`, expected u32" (negative
// or too large); likewise with u64.
Result<uint32_t> read_u32(Reader& reader);
Result<uint64_t> read_u64(Reader& reader);

// The value of a number already read at offset `at`, when it is a
// non-negative integer of at most `max`; otherwise the fault read_u32 and
// read_u64 give, naming `expected`. For callers that must tell a fault of the
// value apart from a fault of the text.
Result<uint64_t> unsigned_value(const Reader& reader, const Number& number, size_t at, uint64_t max,
                                std::string_view expected);

// Refuses anything but an object ("invalid type: ..., expected <expected>")
// without consuming it, so a record reader (which would also take the array
// form) or a map reader sees only objects.
Status expect_object(Reader& reader, std::string_view expected);

// An array, each element read by `read_element(reader)`, which returns a
// Result. A value that is not an array: "invalid type: ..., expected sequence".
template <class ReadElement>
auto read_list(Reader& reader, ReadElement&& read_element)
    -> Result<std::vector<typename std::invoke_result_t<ReadElement&, Reader&>::value_type>> {
  using T = typename std::invoke_result_t<ReadElement&, Reader&>::value_type;
  MORVEK_TRY(reader.begin_array());
  std::vector<T> out;
  for (;;) {
    auto more = reader.next_element();
    if (!more) return more.take_error();
    if (!*more) return out;
    auto element = read_element(reader);
    if (!element) return element.take_error();
    out.push_back(std::move(*element));
  }
}

Result<std::vector<std::string>> read_string_list(Reader& reader);

// Null as an empty optional; any other value read by `read_value(reader)`,
// which returns a Result.
template <class ReadValue>
auto read_nullable(Reader& reader, ReadValue&& read_value)
    -> Result<std::optional<typename std::invoke_result_t<ReadValue&, Reader&>::value_type>> {
  using T = typename std::invoke_result_t<ReadValue&, Reader&>::value_type;
  auto kind = reader.peek();
  if (!kind) return kind.take_error();
  if (*kind == ValueKind::Null) {
    MORVEK_TRY(reader.null());
    return std::optional<T>();
  }
  auto value = read_value(reader);
  if (!value) return value.take_error();
  return std::optional<T>(std::move(*value));
}

// A unit enum read with read_unit_variant; `names` lists the variants in the
// order of the enum's values.
template <class Enum>
Result<Enum> read_unit_enum(Reader& reader, std::string_view expected,
                            std::span<const std::string_view> names) {
  static_assert(std::is_enum_v<Enum>);
  auto index = read_unit_variant(reader, expected, names);
  if (!index) return index.take_error();
  return static_cast<Enum>(*index);
}

// The text, or null when there is none.
void write_nullable_string(Writer& writer, const std::optional<std::string>& text);
void write_string_list(Writer& writer, std::span<const std::string> texts);

}  // namespace morvek::core::json
