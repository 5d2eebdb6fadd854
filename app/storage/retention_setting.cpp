/*
 * Reads and writes the Retention setting's JSON and checks its ranges. read_retention looks at the
 * value's kind and passes it to the object reader or the array reader. Both readers use read_tag
 * to turn the tag's position in kKeepNames into a Keep, and read_count to read a 32-bit count. The
 * object reader holds back faults in "days" and "versions" until "keep" has chosen which of the
 * two counts. write_retention always writes the object form, and validate_retention applies the
 * ranges that reading leaves unchecked.
 */
#include "app/storage/retention_setting.h"

#include <array>
#include <limits>
#include <optional>

#include "core/json_typed.h"

namespace morvek::app {
namespace {

using core::Error;
using core::Result;
using core::Status;
using core::json::Reader;
using core::json::ValueKind;

// The order matches Keep's enumerators All, Days, Versions, so read_tag casts the found index to
// Keep and write_retention indexes by the Keep value.
constexpr std::array<std::string_view, 3> kKeepNames = {"all", "days", "versions"};
constexpr std::string_view kExpected = "internally tagged enum Retention";

// Called only for Days or Versions; any other value gives "versions".
std::string_view number_field(Retention::Keep keep) {
  return keep == Retention::Keep::Days ? "days" : "versions";
}

Result<Retention::Keep> read_tag(Reader& r) {
  auto kind = r.peek();
  if (!kind) return kind.take_error();
  if (*kind != ValueKind::String) return r.invalid_type("variant identifier");
  // The offset is taken before the string is read, so an unknown-variant fault points at the tag's
  // start.
  const size_t at = r.offset();
  auto tag = r.string();
  if (!tag) return tag.take_error();
  for (size_t i = 0; i < kKeepNames.size(); ++i) {
    if (*tag == kKeepNames[i]) return static_cast<Retention::Keep>(i);
  }
  return r.error_at("unknown variant `" + std::string(*tag) + "`, expected " +
                        core::json::expected_names(kKeepNames),
                    at);
}

// One number of the enum. A fault of the value itself (a wrong type, a
// number that does not fit) is handed back in `fault` with the value read
// past, since it matters only if the tag turns out to need this key; a fault
// of the JSON text ends the whole read.
Status read_count(Reader& r, uint32_t& count, std::optional<Error>& fault) {
  auto kind = r.peek();
  if (!kind) return kind.take_error();
  if (*kind != ValueKind::Number) {
    fault = r.invalid_type("u32");
    // The skip moves past the wrong-typed value, so the object reader can carry on with the next
    // key.
    return r.skip();
  }
  const size_t at = r.offset();
  auto number = r.number();
  if (!number) return number.take_error();
  // The number has already been read past, so a value that does not fit a u32 is only recorded in
  // fault and the read goes on.
  auto value =
      core::json::unsigned_value(r, *number, at, std::numeric_limits<uint32_t>::max(), "u32");
  if (!value) {
    fault = value.take_error();
    return {};
  }
  count = static_cast<uint32_t>(*value);
  return {};
}

// What the object form held under "days" or "versions".
struct CountField {
  bool present = false;
  uint32_t count = 0;
  std::optional<Error> fault;      // of the first occurrence's value
  std::optional<Error> duplicate;  // at the second occurrence
};

// Both counts are gathered before the tag is known, and the tag picks one only after the closing
// brace. For example, {"days":"x","keep":"versions","versions":5} gives Versions 5, because the
// fault under "days" is never looked at. A second "keep", by contrast, fails at once.
Result<Retention> read_object_form(Reader& r) {
  MORVEK_TRY(r.begin_object());
  std::optional<Retention::Keep> keep;
  CountField days;
  CountField versions;
  std::string_view key;
  for (;;) {
    auto more = r.next_member(key);
    if (!more) return more.take_error();
    if (!*more) break;
    if (key == "keep") {
      if (keep.has_value()) return r.duplicate_field("keep");
      auto tag = read_tag(r);
      if (!tag) return tag.take_error();
      keep = *tag;
      continue;
    }
    CountField* field = key == "days" ? &days : key == "versions" ? &versions : nullptr;
    if (field == nullptr) {
      MORVEK_TRY(r.skip());
      continue;
    }
    if (field->present) {
      // Only the first duplicate is kept; the first value read stays as the count.
      if (!field->duplicate.has_value()) field->duplicate = r.duplicate_field(key);
      MORVEK_TRY(r.skip());
      continue;
    }
    field->present = true;
    MORVEK_TRY(read_count(r, field->count, field->fault));
  }
  // The checks run in this order: missing keep, then All (which ignores both counts), missing
  // count, fault of the first value, then duplicate. So a bad first value is reported before a
  // later repeat of its key.
  if (!keep.has_value()) return r.missing_field("keep");
  if (*keep == Retention::Keep::All) return Retention::all();
  const CountField& field = *keep == Retention::Keep::Days ? days : versions;
  if (!field.present) return r.missing_field(number_field(*keep));
  if (field.fault.has_value()) return *field.fault;
  if (field.duplicate.has_value()) return *field.duplicate;
  return Retention{*keep, field.count};
}

// The array form is [tag] for All and [tag, number] otherwise. Extra elements are read through so
// that the fault can give the full length. For example, ["days",30,1] reports length 3 against "…
// with 2 elements".
Result<Retention> read_array_form(Reader& r) {
  MORVEK_TRY(r.begin_array());
  auto more = r.next_element();
  if (!more) return more.take_error();
  if (!*more) return r.invalid_length(0, std::string(kExpected));
  auto keep = read_tag(r);
  if (!keep) return keep.take_error();
  // The count stays 0 for All, as Retention's field requires.
  Retention retention{*keep, 0};
  size_t fields = 0;
  if (*keep != Retention::Keep::All) {
    const std::string expected = "struct variant Retention::" +
                                 std::string(*keep == Retention::Keep::Days ? "Days" : "Versions") +
                                 " with 1 element";
    more = r.next_element();
    if (!more) return more.take_error();
    if (!*more) return r.invalid_length(0, expected);
    std::optional<Error> fault;
    MORVEK_TRY(read_count(r, retention.count, fault));
    // Unlike in the object form, a bad number fails at once here, because the tag has already
    // asked for it.
    if (fault.has_value()) return *fault;
    fields = 1;
  }
  size_t extra = 0;
  for (;;) {
    more = r.next_element();
    if (!more) return more.take_error();
    if (!*more) break;
    MORVEK_TRY(r.skip());
    ++extra;
  }
  if (extra > 0) {
    // Counted with the tag, as the array holds it.
    const size_t expected = 1 + fields;
    return r.invalid_length(expected + extra, std::string(kExpected) + " with " +
                                                  std::to_string(expected) +
                                                  (expected == 1 ? " element" : " elements"));
  }
  return retention;
}

std::string choose_between(uint32_t max, std::string_view unit) {
  return "Choose between 1 and " + std::to_string(max) + " " + std::string(unit) +
         ". Nothing was changed.";
}

}  // namespace

Result<Retention> read_retention(Reader& reader) {
  auto kind = reader.peek();
  if (!kind) return kind.take_error();
  if (*kind == ValueKind::Object) return read_object_form(reader);
  if (*kind == ValueKind::Array) return read_array_form(reader);
  // A string, number, boolean or null is refused, with the enum named as what was expected.
  return reader.invalid_type(kExpected);
}

void write_retention(core::json::Writer& writer, const Retention& retention) {
  writer.begin_object();
  writer.key("keep");
  writer.string(kKeepNames[static_cast<size_t>(retention.keep)]);
  if (retention.keep != Retention::Keep::All) {
    writer.key(number_field(retention.keep));
    writer.unsigned_integer(retention.count);
  }
  writer.end_object();
}

std::string retention_log_text(const Retention& retention) {
  switch (retention.keep) {
    case Retention::Keep::All:
      return "All";
    case Retention::Keep::Days:
      return "Days { days: " + std::to_string(retention.count) + " }";
    case Retention::Keep::Versions:
      return "Versions { versions: " + std::to_string(retention.count) + " }";
  }
  // Reached only for a Keep value outside its three enumerators.
  return "All";
}

// Both ends of each range are inclusive. For example, Days 0 and Days 36501 are refused, while
// Days 1 through 36500 pass.
Status validate_retention(const Retention& retention) {
  switch (retention.keep) {
    case Retention::Keep::All:
      return {};
    case Retention::Keep::Days:
      if (retention.count < 1 || retention.count > kMaxRetentionDays) {
        return core::make_error(choose_between(kMaxRetentionDays, "days"));
      }
      return {};
    case Retention::Keep::Versions:
      if (retention.count < 1 || retention.count > kMaxRetentionVersions) {
        return core::make_error(choose_between(kMaxRetentionVersions, "snapshots"));
      }
      return {};
  }
  return {};
}

}  // namespace morvek::app
