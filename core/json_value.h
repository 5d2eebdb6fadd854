#pragma once

// A small value tree for small documents (settings, requests, records).
// Objects keep their members in document order, repeated keys included, so
// record readers can refuse a key given twice. Large payloads are read with
// json::Reader directly instead.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json_reader.h"
#include "core/json_writer.h"
#include "core/result.h"

namespace morvek::core::json {

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;

// A number as read: its kind, its value and the text it was written as.
struct NumberValue {
  Number::Kind kind = Number::Kind::Unsigned;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
  std::string text;

  static NumberValue from_unsigned(uint64_t v);
  static NumberValue from_signed(int64_t v);
  static NumberValue from_double(double v);
  double as_double() const;
  // Equal numbers have the same value, however they were written: a float
  // with an integral value is written without a fraction and reads back as an
  // integer, and -0 reads as a signed zero.
  friend bool operator==(const NumberValue& a, const NumberValue& b) {
    if (a.kind == Number::Kind::Float || b.kind == Number::Kind::Float) {
      return a.kind == b.kind ? a.f == b.f : a.as_double() == b.as_double();
    }
    const bool a_negative = a.kind == Number::Kind::Signed && a.i < 0;
    const bool b_negative = b.kind == Number::Kind::Signed && b.i < 0;
    if (a_negative || b_negative) return a_negative == b_negative && a.i == b.i;
    auto magnitude = [](const NumberValue& n) {
      return n.kind == Number::Kind::Unsigned ? n.u : static_cast<uint64_t>(n.i);
    };
    return magnitude(a) == magnitude(b);
  }
};

class Value {
 public:
  using Storage = std::variant<std::nullptr_t, bool, NumberValue, std::string, Array, Object>;

  Value() : storage_(nullptr) {}
  Value(std::nullptr_t) : storage_(nullptr) {}             // NOLINT
  Value(bool b) : storage_(b) {}                           // NOLINT
  Value(NumberValue n) : storage_(std::move(n)) {}         // NOLINT
  Value(std::string s) : storage_(std::move(s)) {}         // NOLINT
  Value(std::string_view s) : storage_(std::string(s)) {}  // NOLINT
  Value(const char* s) : storage_(std::string(s)) {}       // NOLINT
  Value(Array a) : storage_(std::move(a)) {}               // NOLINT
  Value(Object o) : storage_(std::move(o)) {}              // NOLINT

  ValueKind kind() const;
  bool is_null() const { return std::holds_alternative<std::nullptr_t>(storage_); }
  const bool* as_bool() const { return std::get_if<bool>(&storage_); }
  const NumberValue* as_number() const { return std::get_if<NumberValue>(&storage_); }
  const std::string* as_string() const { return std::get_if<std::string>(&storage_); }
  const Array* as_array() const { return std::get_if<Array>(&storage_); }
  const Object* as_object() const { return std::get_if<Object>(&storage_); }
  Array* as_array() { return std::get_if<Array>(&storage_); }
  Object* as_object() { return std::get_if<Object>(&storage_); }

  // The first member with this key, or null when there is none (or this is not an object).
  const Value* find(std::string_view key) const;

  friend bool operator==(const Value&, const Value&) = default;

 private:
  Storage storage_;
};

// Parses one whole document: one value, then only white space.
Result<Value> parse(std::string_view text);
// Reads the next value from a reader positioned at it.
Result<Value> read_value(Reader& reader);

void write_value(Writer& writer, const Value& value);
Result<std::string> to_json(const Value& value, Layout layout = Layout::Compact);

}  // namespace morvek::core::json
