/*
 * Reads one command argument by looking up its key in the arguments object, writing the value back
 * out as compact JSON, and parsing that text again according to the argument's kind. Each kind has
 * its own reader that consumes exactly one value. read_argument then requires the reader to be at
 * the end, so trailing content fails as well. Every failure text passes through without_position,
 * which strips the reader's trailing line and column.
 */
#include "app/core/command_args.h"

#include <cctype>

#include "app/core/invocation.h"
#include "app/storage/workbook_key.h"

namespace morvek::app {
namespace {

using core::Error;
using core::Result;
using core::json::Number;
using core::json::Reader;
using core::json::ValueKind;

// The reader's texts end in " at line L column C".
std::string without_position(std::string text) {
  const size_t at = text.rfind(" at line ");
  if (at == std::string::npos) return text;
  std::string_view tail = std::string_view(text).substr(at + 9);
  size_t i = 0;
  while (i < tail.size() && std::isdigit(static_cast<unsigned char>(tail[i]))) ++i;
  if (i == 0 || !tail.substr(i).starts_with(" column ")) return text;
  tail.remove_prefix(i + 8);
  if (tail.empty()) return text;
  for (char c : tail) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return text;
  }
  text.resize(at);
  return text;
}

Result<ArgValue> read_text(Reader& r) {
  auto text = r.string();
  if (!text) return text.take_error();
  return ArgValue(std::string(*text));
}

Result<ArgValue> read_path(Reader& r) {
  auto text = r.string();
  if (!text) return text.take_error();
  // A string holding a NUL byte fails here, before any value is made.
  MORVEK_TRY(require_path_argument_without_nul(*text));
  return ArgValue(std::string(*text));
}

Result<ArgValue> read_text_list(Reader& r) {
  auto kind = r.peek();
  if (!kind) return kind.take_error();
  // Checked before begin_array, so a non-array gets the reader's invalid-type text naming "a
  // sequence".
  if (*kind != ValueKind::Array) return r.invalid_type("a sequence");
  MORVEK_TRY(r.begin_array());
  std::vector<std::string> texts;
  for (;;) {
    auto more = r.next_element();
    if (!more) return more.take_error();
    // next_element gives false at the closing bracket. Each element must be a string; the first
    // one that is not ends the read with its error.
    if (!*more) break;
    auto text = r.string();
    if (!text) return text.take_error();
    texts.emplace_back(*text);
  }
  return ArgValue(std::move(texts));
}

Result<ArgValue> read_bool(Reader& r) {
  auto flag = r.boolean();
  if (!flag) return flag.take_error();
  return ArgValue(*flag);
}

Result<ArgValue> read_optional_bool(Reader& r) {
  auto kind = r.peek();
  if (!kind) return kind.take_error();
  // Null is consumed so that finish later sees the end, and it gives the same empty optional as an
  // absent key.
  if (*kind == ValueKind::Null) {
    MORVEK_TRY(r.null());
    return ArgValue(std::optional<bool>());
  }
  auto flag = r.boolean();
  if (!flag) return flag.take_error();
  return ArgValue(std::optional<bool>(*flag));
}

Result<ArgValue> read_unsigned(Reader& r) {
  auto kind = r.peek();
  if (!kind) return kind.take_error();
  if (*kind != ValueKind::Number) return r.invalid_type("u64");
  // The offset is taken before the number is consumed, so both refusals below are reported at the
  // number's start.
  const size_t at = r.offset();
  auto number = r.number();
  if (!number) return number.take_error();
  // For example, 5 is Unsigned and gives 5; -1 is Signed and refused as an invalid value; 2.5 is
  // Float and falls out of the switch to the invalid-type text.
  switch (number->kind) {
    case Number::Kind::Unsigned:
      return ArgValue(number->u);
    case Number::Kind::Signed:
      return r.error_at("invalid value: integer `" + std::string(number->text) + "`, expected u64",
                        at);
    case Number::Kind::Float:
      break;
  }
  return r.error_at(
      "invalid type: floating point `" + std::string(number->text) + "`, expected u64", at);
}

Result<ArgValue> read_kind(Reader& r, ArgKind kind) {
  switch (kind) {
    case ArgKind::Text:
      return read_text(r);
    case ArgKind::Path:
      return read_path(r);
    case ArgKind::TextList:
      return read_text_list(r);
    case ArgKind::Bool:
      return read_bool(r);
    case ArgKind::OptionalBool:
      return read_optional_bool(r);
    case ArgKind::Unsigned64:
      return read_unsigned(r);
    case ArgKind::Retention: {
      auto retention = read_retention(r);
      if (!retention) return retention.take_error();
      return ArgValue(*retention);
    }
    case ArgKind::Preferences: {
      auto preferences = read_preferences(r);
      if (!preferences) return preferences.take_error();
      return ArgValue(*preferences);
    }
  }
  return Error{"unknown argument kind"};
}

}  // namespace

Result<ArgValue> read_argument(const core::json::Value& args, const CommandArg& arg) {
  const core::json::Value* value = args.find(arg.key);
  if (value == nullptr) {
    // Only an optional bool may be absent; any other kind fails with kMissingValueText.
    if (arg.kind == ArgKind::OptionalBool) return ArgValue(std::optional<bool>());
    return Error{std::string(kMissingValueText)};
  }
  // The value is read back from its own compact text with the same reader
  // that reads every record, so the descriptions are the familiar ones.
  auto text = core::json::to_json(*value);
  // A value that cannot be written out fails with the writer's text, also without a position.
  if (!text) return Error{without_position(text.error())};
  Reader reader(*text);
  auto read = read_kind(reader, arg.kind);
  if (!read) return Error{without_position(read.error())};
  // A value followed by anything more is refused, even when the value itself read correctly.
  if (auto end = reader.finish(); !end) return Error{without_position(end.error())};
  return read;
}

}  // namespace morvek::app
