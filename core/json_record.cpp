/*
 * Reads a record whose fields are described by a RecordShape, either as a JSON object keyed by
 * field names or as an array in field order. For each field found, read_field(index) is called
 * with the reader standing on that field's value and must consume it. read_record picks the form
 * from the next value's kind. read_unit_variant reads an enumerator either as a bare string or as
 * an object with one member whose value is null, and returns the index of its name.
 */
#include "core/json_record.h"

#include <memory>
#include <string>
#include <vector>

namespace morvek::core::json {
namespace {

// For a shape whose expected text is E and which has 2 fields, this gives "E with 2 elements".
std::string with_elements(const RecordShape& shape) {
  std::string out(shape.expected);
  out += " with ";
  out += std::to_string(shape.fields.size());
  out += shape.fields.size() == 1 ? " element" : " elements";
  return out;
}

Status read_object_form(Reader& reader, const RecordShape& shape,
                        const std::function<Status(size_t)>& read_field) {
  MORVEK_TRY(reader.begin_object());
  // Records are read by the million (a date cell is one), so the usual few
  // fields are marked off without a heap allocation.
  constexpr size_t kInlineFields = 16;
  // Both buffers start all false: the inline one through its initializer, the heap one through
  // make_unique's value-initialization.
  bool inline_seen[kInlineFields] = {};
  std::unique_ptr<bool[]> heap_seen;
  bool* seen = inline_seen;
  if (shape.fields.size() > kInlineFields) {
    heap_seen = std::make_unique<bool[]>(shape.fields.size());
    seen = heap_seen.get();
  }
  std::string_view key;
  for (;;) {
    auto more = reader.next_member(key);
    if (!more) return more.take_error();
    if (!*more) break;
    // Linear match against the field names; an index equal to the field count means no match. The
    // key is compared before read_field or skip runs, since either may overwrite the storage it
    // views.
    size_t index = shape.fields.size();
    for (size_t i = 0; i < shape.fields.size(); ++i) {
      if (shape.fields[i].name == key) {
        index = i;
        break;
      }
    }
    if (index == shape.fields.size()) {
      if (shape.deny_unknown_fields) {
        std::vector<std::string_view> names;
        names.reserve(shape.fields.size());
        for (const RecordField& field : shape.fields) names.push_back(field.name);
        return reader.unknown_field(key, names);
      }
      // An unknown key is passed over only when the shape allows it, and its value is still
      // checked in full by skip.
      MORVEK_TRY(reader.skip());
      continue;
    }
    if (seen[index]) return reader.duplicate_field(shape.fields[index].name);
    seen[index] = true;
    MORVEK_TRY(read_field(index));
  }
  // Runs after the closing brace: a field never seen is an error unless it has a default, reported
  // at the position after the brace.
  for (size_t i = 0; i < shape.fields.size(); ++i) {
    if (!seen[i] && !shape.fields[i].has_default) {
      return reader.missing_field(shape.fields[i].name);
    }
  }
  return {};
}

Status read_array_form(Reader& reader, const RecordShape& shape,
                       const std::function<Status(size_t)>& read_field) {
  MORVEK_TRY(reader.begin_array());
  // Reads at most one element per field; index ends as the number of elements read.
  size_t index = 0;
  for (; index < shape.fields.size(); ++index) {
    auto more = reader.next_element();
    if (!more) return more.take_error();
    if (!*more) break;
    MORVEK_TRY(read_field(index));
  }
  if (index < shape.fields.size()) {
    // The array ended early: what is left must all have defaults.
    for (size_t i = index; i < shape.fields.size(); ++i) {
      // The reported length is the count actually read: with 3 fields and `[1]`, where the second
      // field has no default, this gives "invalid length 1".
      if (!shape.fields[i].has_default) return reader.invalid_length(index, with_elements(shape));
    }
    return {};
  }
  // Extra elements are skipped, still checked, and counted, so `[1,2,3]` for 2 fields reports
  // "invalid length 3" after the closing bracket.
  size_t total = index;
  for (;;) {
    auto more = reader.next_element();
    if (!more) return more.take_error();
    if (!*more) break;
    MORVEK_TRY(reader.skip());
    ++total;
  }
  if (total != shape.fields.size()) return reader.invalid_length(total, with_elements(shape));
  return {};
}

int index_of(std::span<const std::string_view> names, std::string_view name) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

Result<size_t> read_unit_variant(Reader& reader, std::string_view expected,
                                 std::span<const std::string_view> names) {
  auto kind = reader.peek();
  if (!kind) return kind.take_error();
  if (*kind == ValueKind::String) {
    // The string's start, taken after peek has skipped white space, so an unknown name is reported
    // where it begins rather than after it.
    const size_t at = reader.offset();
    auto name = reader.string();
    if (!name) return name.take_error();
    const int index = index_of(names, *name);
    if (index < 0) {
      return reader.error_at(
          "unknown variant `" + std::string(*name) + "`, expected " + expected_names(names), at);
    }
    return static_cast<size_t>(index);
  }
  if (*kind != ValueKind::Object) return reader.invalid_type(expected);
  MORVEK_TRY(reader.begin_object());
  std::string_view key;
  auto more = reader.next_member(key);
  if (!more) return more.take_error();
  const std::string single = std::string(expected) + " with a single member";
  // `{}` names no variant. A second member fails as length 2 whatever follows, and the single
  // member's value must be null.
  if (!*more) return reader.error("invalid length 0, expected " + single);
  const int index = index_of(names, key);
  if (index < 0) return reader.unknown_variant(key, names);
  MORVEK_TRY(reader.null());
  more = reader.next_member(key);
  if (!more) return more.take_error();
  if (*more) return reader.error("invalid length 2, expected " + single);
  return static_cast<size_t>(index);
}

Status read_record(Reader& reader, const RecordShape& shape,
                   const std::function<Status(size_t index)>& read_field) {
  auto kind = reader.peek();
  if (!kind) return kind.take_error();
  if (*kind == ValueKind::Object) return read_object_form(reader, shape, read_field);
  if (*kind == ValueKind::Array) return read_array_form(reader, shape, read_field);
  return reader.invalid_type(shape.expected);
}

}  // namespace morvek::core::json
