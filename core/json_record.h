#pragma once

// Reading a record (a struct) from JSON with the standard rules: members by
// name in any order, unknown members skipped, a member given twice refused,
// a missing required member refused; or the record given as an array of its
// members in declaration order, where missing trailing members are refused
// unless they have a default.

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

#include "core/json_reader.h"
#include "core/result.h"

namespace morvek::core::json {

struct RecordField {
  std::string_view name;
  bool has_default = false;  // may be left out; the caller's default stands
};

struct RecordShape {
  std::string_view expected;  // e.g. "struct SheetSnapshot"
  std::span<const RecordField> fields;
  // A member whose name is not a field is refused ("unknown field `x`,
  // expected ...") instead of skipped: for top-level records whose every key
  // has a meaning, so a file of another shape is not half-read.
  bool deny_unknown_fields = false;
};

// Calls read_field(i) with the reader positioned at the value of field i.
// A field with a default that is never given is simply not read.
Status read_record(Reader& reader, const RecordShape& shape,
                   const std::function<Status(size_t index)>& read_field);

// Reads a value of an enum whose variants carry no data, given either as the
// variant's name ("Active") or as a one-member object whose value is null
// ({"Active": null}). Names are matched exactly. Returns the index of the name
// in `names`. Faults: "unknown variant `x`, expected ...", "invalid type: ...,
// expected <expected>" (e.g. "enum NodeState") for any other value.
Result<size_t> read_unit_variant(Reader& reader, std::string_view expected,
                                 std::span<const std::string_view> names);

}  // namespace morvek::core::json
