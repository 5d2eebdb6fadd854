/*
 * Builds, reads and writes the Value tree. read_value turns the reader's tokens into a tree
 * without recursion, keeping open containers on a stack of its own. parse wraps it for a whole
 * text and adds the end-of-input check. write_value walks a tree back into a Writer, and to_json
 * returns that text only when the writer recorded no fault. NumberValue's factories fill kind,
 * value and text together, so built numbers compare and write like read ones.
 */
#include "core/json_value.h"

namespace morvek::core::json {

NumberValue NumberValue::from_unsigned(uint64_t v) {
  return NumberValue{Number::Kind::Unsigned, v, 0, 0, std::to_string(v)};
}

NumberValue NumberValue::from_signed(int64_t v) {
  // Non-negative values become Unsigned, so from_signed(5) and from_unsigned(5) hold the same
  // fields and text.
  if (v >= 0) return from_unsigned(static_cast<uint64_t>(v));
  return NumberValue{Number::Kind::Signed, 0, v, 0, std::to_string(v)};
}

NumberValue NumberValue::from_double(double v) {
  NumberValue n{Number::Kind::Float, 0, 0, v, {}};
  append_double(n.text, v);
  return n;
}

// The conversion does not need the text, so an empty one is passed.
double NumberValue::as_double() const { return Number{kind, u, i, f, {}}.as_double(); }

ValueKind Value::kind() const {
  // The indices follow the order of the Storage alternatives; index 5, Object, takes the default.
  switch (storage_.index()) {
    case 0:
      return ValueKind::Null;
    case 1:
      return ValueKind::Bool;
    case 2:
      return ValueKind::Number;
    case 3:
      return ValueKind::String;
    case 4:
      return ValueKind::Array;
    default:
      return ValueKind::Object;
  }
}

const Value* Value::find(std::string_view key) const {
  const Object* object = as_object();
  if (object == nullptr) return nullptr;
  for (const auto& [name, value] : *object) {
    if (name == key) return &value;
  }
  return nullptr;
}

Result<Value> read_value(Reader& reader) {
  // Containers under construction; the reader's own stack caps the depth.
  struct Open {
    Value value;
    // An owned copy of the key, held until the member's value is added to the object.
    std::string key;  // the key of the member being read, for objects
  };
  std::vector<Open> open;
  std::string_view key;
  for (;;) {
    auto kind = reader.peek();
    if (!kind) return kind.take_error();
    Value scalar;
    // Set for objects and arrays, whose contents are read on later turns of the loop; a scalar is
    // attached at once.
    bool opened = false;
    switch (*kind) {
      case ValueKind::Object:
        MORVEK_TRY(reader.begin_object());
        open.push_back(Open{Value(Object{}), {}});
        opened = true;
        break;
      case ValueKind::Array:
        MORVEK_TRY(reader.begin_array());
        open.push_back(Open{Value(Array{}), {}});
        opened = true;
        break;
      case ValueKind::String: {
        auto s = reader.string();
        if (!s) return s.take_error();
        scalar = Value(*s);
        break;
      }
      case ValueKind::Number: {
        auto n = reader.number();
        if (!n) return n.take_error();
        scalar = Value(NumberValue{n->kind, n->u, n->i, n->f, std::string(n->text)});
        break;
      }
      case ValueKind::Bool: {
        auto b = reader.boolean();
        if (!b) return b.take_error();
        scalar = Value(*b);
        break;
      }
      case ValueKind::Null:
        // scalar stays the default null Value.
        MORVEK_TRY(reader.null());
        break;
    }
    if (!opened) {
      // A scalar at the top level is the whole result, with nothing left to close.
      if (open.empty()) return scalar;
      Open& top = open.back();
      if (Array* array = top.value.as_array()) {
        array->push_back(std::move(scalar));
      } else {
        top.value.as_object()->emplace_back(std::move(top.key), std::move(scalar));
      }
    }
    // Move to the next value, closing every container that ends here.
    for (;;) {
      Open& top = open.back();
      // Asking right after a container opens also catches an empty one. For [[]]: the outer array
      // is opened and reports an element, the inner array opens, and its next_element returns
      // false. The inner array is popped into the outer one, whose next_element then also returns
      // false, so the outer array is returned.
      Result<bool> more =
          top.value.as_array() != nullptr ? reader.next_element() : reader.next_member(key);
      if (!more) return more.take_error();
      if (*more) {
        // Stored before the member's value is read, for the attach step that follows it.
        if (top.value.as_object() != nullptr) top.key = std::string(key);
        break;
      }
      // Moved out before pop_back, which would otherwise destroy it.
      Value finished = std::move(top.value);
      open.pop_back();
      if (open.empty()) return finished;
      Open& parent = open.back();
      if (Array* array = parent.value.as_array()) {
        array->push_back(std::move(finished));
      } else {
        parent.value.as_object()->emplace_back(std::move(parent.key), std::move(finished));
      }
    }
  }
}

Result<Value> parse(std::string_view text) {
  Reader reader(text);
  auto value = read_value(reader);
  if (!value) return value;
  // A read fault has already returned; finish is consulted only after a good value.
  MORVEK_TRY(reader.finish());
  return value;
}

void write_value(Writer& writer, const Value& value) {
  switch (value.kind()) {
    case ValueKind::Null:
      writer.null();
      return;
    case ValueKind::Bool:
      writer.boolean(*value.as_bool());
      return;
    case ValueKind::Number: {
      const NumberValue& n = *value.as_number();
      switch (n.kind) {
        case Number::Kind::Unsigned:
          writer.unsigned_integer(n.u);
          return;
        case Number::Kind::Signed:
          writer.integer(n.i);
          return;
        case Number::Kind::Float:
          writer.floating(n.f);
          return;
      }
      // Reached only for a kind value outside the three listed.
      return;
    }
    case ValueKind::String:
      writer.string(*value.as_string());
      return;
    case ValueKind::Array:
      writer.begin_array();
      for (const Value& element : *value.as_array()) write_value(writer, element);
      writer.end_array();
      return;
    case ValueKind::Object:
      writer.begin_object();
      for (const auto& [name, member] : *value.as_object()) {
        writer.key(name);
        write_value(writer, member);
      }
      writer.end_object();
      return;
  }
}

Result<std::string> to_json(const Value& value, Layout layout) {
  Writer writer(layout);
  write_value(writer, value);
  // A fault recorded while writing (non-UTF-8 text, a non-finite float) makes the result that
  // error instead of the text.
  MORVEK_TRY(writer.status());
  return writer.take();
}

}  // namespace morvek::core::json
