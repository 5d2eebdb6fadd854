/*
 * Reads a stored snapshot payload back into a WorkbookSnapshot with a pull-style JSON reader, one
 * function per level of the model. The top level hands "sheets" to read_sheets and "metadata" to
 * read_metadata, read_sheets hands each sheet to read_sheet, and read_sheet reads its cell maps
 * through read_cell_map with a reader for each value. A cell value is a tagged union: either the
 * bare string "Empty" or an object with one member whose key names the variant. Each level returns
 * the reader's first error with its position, and a snapshot is returned only when the whole
 * payload has been read. An earlier snapshot given in SnapshotReading only pre-sizes maps, and a
 * SkippedMembers listener there is told of the top-level members that are not read.
 */
#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/json_reader.h"
#include "core/json_record.h"
#include "core/json_typed.h"
#include "excel-parser/stored_snapshot.h"

namespace morvek::excel {
namespace {

using core::Result;
using core::Status;
using core::json::read_bool;
using core::json::read_f64;
using core::json::read_i64;
using core::json::read_list;
using core::json::read_string;
using core::json::read_string_list;
using core::json::read_u32;
using core::json::read_u64;
using core::json::Reader;
using core::json::RecordField;
using core::json::RecordShape;
using core::json::ValueKind;

// Words accepted for a SheetVisibility value, handed to read_unit_enum in read_visibility_entries.
constexpr std::array<std::string_view, 3> kVisibilityNames = {"visible", "hidden", "veryHidden"};

// Parses one half of a cell key the way an unsigned 32-bit decimal is read:
// an optional "+", then digits only, checked left to right.
const char* parse_key_part(std::string_view text, uint32_t& out) {
  // Each failure returns fixed message text rather than a status, so a caller reading many keys
  // can keep only the first.
  if (text.empty()) return "cannot parse integer from empty string";
  if (text.front() == '+') {
    text.remove_prefix(1);
    // A lone "+" has no digits, so it fails as a bad digit rather than as an empty string.
    if (text.empty()) return "invalid digit found in string";
  }
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return "invalid digit found in string";
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checked after every digit, so the value is at most 4294967295 before the next multiply, and
    // 4294967295 * 10 + 9 still fits in 64 bits. Example: "4294967296" passes nine digits and
    // fails on the tenth.
    if (value > std::numeric_limits<uint32_t>::max()) {
      return "number too large to fit in target type";
    }
  }
  out = static_cast<uint32_t>(value);
  return nullptr;
}

// Returns null on success, else the key's error text.
const char* parse_cell_key(std::string_view key, CellPosition& position) {
  // Keys are a few bytes long; one look at each finds both commas.
  size_t comma = std::string_view::npos;
  // Example: "12,3" gives row 12 and col 3; "12,3,4" fails at its second comma, and "123" fails
  // for want of any comma.
  for (size_t i = 0; i < key.size(); ++i) {
    if (key[i] != ',') continue;
    if (comma != std::string_view::npos) return "Invalid cell position key";
    comma = i;
  }
  if (comma == std::string_view::npos) return "Invalid cell position key";
  // When both halves are bad, the row's error is the one reported: "x,y" gives the row's invalid
  // digit.
  if (const char* e = parse_key_part(key.substr(0, comma), position.row)) return e;
  return parse_key_part(key.substr(comma + 1), position.col);
}

// The order here sets the index that read_record hands its callback: 0 is serial, 1 is is_1904.
constexpr RecordField kDateTimeFields[] = {{"serial"}, {"is_1904"}};
constexpr RecordShape kDateTimeShape{"struct variant CellValue::DateTime", kDateTimeFields};

Status read_date_time(Reader& r, CellValue& out) {
  DateTimeCell value;
  Status status = core::json::read_record(r, kDateTimeShape, [&](size_t i) -> Status {
    if (i == 0) {
      auto serial = read_f64(r);
      if (!serial) return serial.take_error();
      value.serial = *serial;
      return {};
    }
    auto flag = read_bool(r);
    if (!flag) return flag.take_error();
    value.is_1904 = *flag;
    return {};
  });
  if (!status) return status;
  // out is assigned only after both fields have been read, so a failed record leaves it as it was.
  out = value;
  return {};
}

// The index of a variant name in kCellValueVariantNames, or -1. Looked up by
// length first, then compared with the one name of that length that fits:
// this runs for every cell of a payload.
int variant_index(std::string_view name) {
  const auto is = [&](int index) {
    const std::string_view candidate = kCellValueVariantNames[index];
    return std::memcmp(name.data(), candidate.data(), candidate.size()) == 0 ? index : -1;
  };
  // Example: "Error" has length 5 and starts with 'E' but not "Em", so only index 5 is compared. A
  // misspelt "Flaot" reaches index 3, fails the compare and gives -1.
  switch (name.size()) {
    case 3:
      return is(2);  // Int
    case 4:
      return is(4);  // Bool
    case 5:
      if (name[0] == 'E') return name[1] == 'm' ? is(0) : is(5);  // Empty, Error
      return is(3);                                               // Float
    case 6:
      return is(1);  // String
    case 8:
      return name[1] == 'a' ? is(6) : is(7);  // DateTime, Duration
    case 11:
      return name[1] == 'a' ? is(8) : is(9);  // DateTimeIso, DurationIso
    default:
      return -1;
  }
}

// Reads a text into the string that keeps it. The text is built at its own
// size and moved in: assigning it to the empty string would round the
// capacity up, and a payload holds a million texts.
Status read_text_into(Reader& r, std::string& out) {
  auto text = r.string();
  if (!text) return text.take_error();
  out = std::string(*text);
  return {};
}

// Switches out to the Cell alternative first and reads the text straight into its value, so no
// temporary cell is built and moved.
template <class Cell>
Status read_text_cell(Reader& r, CellValue& out) {
  return read_text_into(r, out.emplace<Cell>().value);
}

// index comes from variant_index and is never negative here; the cases follow the positions in
// kCellValueVariantNames.
Status read_variant_payload(Reader& r, int index, CellValue& out) {
  switch (index) {
    case 0: {
      // In object form Empty must carry null, as in {"Empty":null}.
      MORVEK_TRY(r.null());
      out = EmptyCell{};
      return {};
    }
    case 1:
      return read_text_cell<StringCell>(r, out);
    case 5:
      return read_text_cell<ErrorCell>(r, out);
    case 8:
      return read_text_cell<DateTimeIsoCell>(r, out);
    case 9:
      return read_text_cell<DurationIsoCell>(r, out);
    case 2: {
      auto v = read_i64(r);
      if (!v) return v.take_error();
      out = IntCell{*v};
      return {};
    }
    case 3:
    // Float and Duration share one JSON form, a number, and differ only in the alternative that is
    // set.
    case 7: {
      auto v = read_f64(r);
      if (!v) return v.take_error();
      if (index == 3) {
        out = FloatCell{*v};
      } else {
        out = DurationCell{*v};
      }
      return {};
    }
    case 4: {
      auto v = read_bool(r);
      if (!v) return v.take_error();
      out = BoolCell{*v};
      return {};
    }
    // Only index 6, DateTime, is left. Its payload is a record rather than a single value.
    default:
      return read_date_time(r, out);
  }
}

// Reads one value into `out`, which holds it from then on: a value is built
// where it is kept, never moved there.
Status read_cell_value(Reader& r, CellValue& out) {
  auto kind = r.peek();
  if (!kind) return kind.take_error();
  // A bare string is the enum's unit form, which only "Empty" may take. Any other known name is
  // refused as needing data, and the error names the kind it needs.
  if (*kind == ValueKind::String) {
    // Taken before the string is consumed, so the error points at the name and not past it.
    const size_t at = r.offset();
    auto name = r.string();
    if (!name) return name.take_error();
    if (*name == "Empty") {
      out = EmptyCell{};
      return {};
    }
    const int index = variant_index(*name);
    if (index < 0) {
      return r.error_at("unknown variant `" + std::string(*name) + "`, expected " +
                            core::json::expected_names(kCellValueVariantNames),
                        at);
    }
    // DateTime carries a record, so it is called a struct variant; every other variant carries one
    // value.
    const char* expected = index == 6 ? "struct variant" : "newtype variant";
    return r.error_at(std::string("invalid type: unit variant, expected ") + expected, at);
  }
  // Any other kind, such as a number or an array, is refused outright.
  if (*kind != ValueKind::Object) return r.invalid_type("enum CellValue");
  MORVEK_TRY(r.begin_object());
  std::string_view key;
  auto more = r.next_member(key);
  if (!more) return more.take_error();
  // Example: {} reports length 0. {"Int":1,"Float":2} reports length 2 once the first payload has
  // been read, without looking at the second member's value.
  if (!*more) return r.error("invalid length 0, expected enum CellValue with a single member");
  const int index = variant_index(key);
  if (index < 0) {
    return r.error("unknown variant `" + std::string(key) + "`, expected " +
                   core::json::expected_names(kCellValueVariantNames));
  }
  MORVEK_TRY(read_variant_payload(r, index, out));
  more = r.next_member(key);
  if (!more) return more.take_error();
  if (*more) return r.error("invalid length 2, expected enum CellValue with a single member");
  return {};
}

// Reads a cell map, each value by `read_value(reader, out)` straight into
// its entry. The whole object is read before any key is judged, so a fault
// in a value is reported ahead of a bad key; of two entries at one position
// the later one wins.
template <class V, class ReadValue>
Result<CellMap<V>> read_cell_map(Reader& r, ReadValue read_value, size_t expected_size) {
  MORVEK_TRY(r.begin_object());
  typename CellMap<V>::Entries entries;
  // expected_size only spares regrowth; a wrong guess does not change the result.
  entries.reserve(expected_size);
  const char* key_error = nullptr;
  // Each value after a bad key overwrites this one.
  V unkept;  // the values read after a bad key, which are checked but not kept
  std::string_view key;
  for (;;) {
    auto more = r.next_member(key);
    if (!more) return more.take_error();
    if (!*more) break;
    CellPosition position;
    const char* e = parse_cell_key(key, position);
    // Only the first bad key's text is kept. From then on every value, even one under a good key,
    // goes to unkept, and entries stops growing.
    if (e != nullptr && key_error == nullptr) key_error = e;
    if (key_error == nullptr) {
      // emplace_back makes the entry first and the value is read into its second half in place; if
      // that read fails, the entries are dropped along with the error.
      MORVEK_TRY(read_value(r, entries.emplace_back(position, V()).second));
    } else {
      MORVEK_TRY(read_value(r, unkept));
    }
  }
  // Example: {"x":{"Int":1},"2,2":{"Bool":"no"}} fails with the Bool's type error and not with the
  // bad key "x".
  if (key_error != nullptr) return r.error(key_error);
  return CellMap<V>::from_entries(std::move(entries));
}

Result<std::vector<MergedCellRange>> read_merged_cells(Reader& r) {
  static constexpr RecordField kFields[] = {{"start_row"}, {"start_col"}, {"end_row"}, {"end_col"}};
  static constexpr RecordShape kShape{"struct MergedCellRange", kFields};
  return read_list(r, [](Reader& reader) -> Result<MergedCellRange> {
    MergedCellRange range;
    Status status = core::json::read_record(reader, kShape, [&](size_t i) -> Status {
      auto v = read_u32(reader);
      if (!v) return v.take_error();
      // Index i follows the order of kFields, so the two lists must stay in step.
      uint32_t* fields[] = {&range.start_row, &range.start_col, &range.end_row, &range.end_col};
      *fields[i] = *v;
      return {};
    });
    if (!status) return status.take_error();
    return range;
  });
}

// `similar`, when given, is the sheet of that name in a snapshot read before:
// each map is sized for as many entries as its counterpart holds.
Result<SheetSnapshot> read_sheet(Reader& r, const SheetSnapshot* similar) {
  static constexpr RecordField kFields[] = {
      {"name"}, {"cells"}, {"formulas"}, {"number_formats"}, {"merged_cells"}};
  static constexpr RecordShape kShape{"struct SheetSnapshot", kFields};
  SheetSnapshot sheet;
  // read_record hands over each field by its index in kFields, whatever order the payload gives
  // them in.
  Status status = core::json::read_record(r, kShape, [&](size_t i) -> Status {
    switch (i) {
      case 0: {
        return core::assign(read_string(r), sheet.name);
      }
      case 1: {
        // With no counterpart the map starts with no reservation.
        return core::assign(
            read_cell_map<CellValue>(r, read_cell_value, similar ? similar->cells.size() : 0),
            sheet.cells);
      }
      case 2:
      case 3: {
        const CellMap<std::string>* counterpart = nullptr;
        // Formulas (2) and number formats (3) are both text maps, so one path serves both and
        // picks its counterpart and its target by index.
        if (similar != nullptr)
          counterpart = i == 2 ? &similar->formulas : &similar->number_formats;
        auto texts =
            read_cell_map<std::string>(r, read_text_into, counterpart ? counterpart->size() : 0);
        if (!texts) return texts.take_error();
        (i == 2 ? sheet.formulas : sheet.number_formats) = std::move(*texts);
        return {};
      }
      default: {
        return core::assign(read_merged_cells(r), sheet.merged_cells);
      }
    }
  });
  if (!status) return status.take_error();
  return sheet;
}

Result<std::map<std::string, SheetSnapshot>> read_sheets(Reader& r,
                                                         const WorkbookSnapshot* similar) {
  MORVEK_TRY(r.begin_object());
  std::map<std::string, SheetSnapshot> sheets;
  std::string_view key;
  for (;;) {
    auto more = r.next_member(key);
    if (!more) return more.take_error();
    if (!*more) break;
    // name must be an owned copy before read_sheet moves the reader over the member's value.
    std::string name(key);
    const SheetSnapshot* counterpart = nullptr;
    if (similar != nullptr) {
      // A sheet with no namesake in similar is read without pre-sizing.
      auto it = similar->sheets.find(name);
      if (it != similar->sheets.end()) counterpart = &it->second;
    }
    auto sheet = read_sheet(r, counterpart);
    if (!sheet) return sheet.take_error();
    // A sheet name given twice keeps the later sheet.
    sheets.insert_or_assign(std::move(name), std::move(*sheet));
  }
  return sheets;
}

Result<std::map<std::string, SheetVisibility>> read_visibility_entries(Reader& r) {
  // A value that is not an object fails here with an error naming "a map", before begin_object is
  // tried.
  MORVEK_TRY(core::json::expect_object(r, "a map"));
  MORVEK_TRY(r.begin_object());
  std::map<std::string, SheetVisibility> map;
  std::string_view key;
  for (;;) {
    auto more = r.next_member(key);
    if (!more) return more.take_error();
    if (!*more) break;
    std::string name(key);
    auto visibility =
        core::json::read_unit_enum<SheetVisibility>(r, "enum SheetVisibility", kVisibilityNames);
    if (!visibility) return visibility.take_error();
    // A repeated sheet name keeps the later visibility.
    map.insert_or_assign(std::move(name), *visibility);
  }
  return map;
}

Result<std::vector<VbaModule>> read_vba_modules(Reader& r) {
  static constexpr RecordField kFields[] = {{"name"}, {"code"}};
  static constexpr RecordShape kShape{"struct VbaModule", kFields};
  return read_list(r, [](Reader& reader) -> Result<VbaModule> {
    VbaModule module;
    Status status = core::json::read_record(reader, kShape, [&](size_t i) -> Status {
      auto text = read_string(reader);
      if (!text) return text.take_error();
      (i == 0 ? module.name : module.code) = std::move(*text);
      return {};
    });
    if (!status) return status.take_error();
    return module;
  });
}

Result<WorkbookMetadata> read_metadata(Reader& r) {
  static constexpr RecordField kFields[] = {{"sheet_names"},
                                            {"sheet_visibility", true},
                                            {"cell_count"},
                                            {"vba_modules"},
                                            {"vba_modules_captured", true}};
  static constexpr RecordShape kShape{"struct WorkbookMetadata", kFields};
  WorkbookMetadata metadata;
  Status status = core::json::read_record(r, kShape, [&](size_t i) -> Status {
    switch (i) {
      case 0: {
        return core::assign(read_string_list(r), metadata.sheet_names);
      }
      case 1: {
        // A JSON null becomes an absent map, the same as the null the writer emits when there is
        // no visibility map.
        return core::assign(core::json::read_nullable(r, read_visibility_entries),
                            metadata.sheet_visibility);
      }
      case 2: {
        auto count = read_u64(r);
        if (!count) return count.take_error();
        metadata.cell_count = *count;
        return {};
      }
      case 3: {
        return core::assign(read_vba_modules(r), metadata.vba_modules);
      }
      default: {
        auto captured = read_bool(r);
        if (!captured) return captured.take_error();
        metadata.vba_modules_captured = *captured;
        return {};
      }
    }
  });
  if (!status) return status.take_error();
  return metadata;
}

// Only these two members are read. capture_format and recovery_source, which the writer also
// emits, are among those stepped over.
constexpr RecordField kTopLevelFields[] = {{"sheets"}, {"metadata"}};
constexpr RecordShape kTopLevelShape{"struct WorkbookSnapshot", kTopLevelFields};

// The top level's object form with the record rules of read_record (fields
// by name in any order, a field given twice refused, a missing one refused
// after the closing brace), telling `skipped` of every other member.
Status read_top_level_object(Reader& r, std::string_view payload,
                             const std::function<Status(size_t)>& read_field,
                             SkippedMembers& skipped) {
  // seen marks which of the two fields has been read, so that a repeat is refused and a missing
  // one is reported after the loop.
  MORVEK_TRY(r.begin_object());
  bool seen[std::size(kTopLevelFields)] = {};
  std::string_view key;
  for (;;) {
    auto more = r.next_member(key);
    if (!more) return more.take_error();
    if (!*more) break;
    size_t index = 0;
    while (index < std::size(kTopLevelFields) && kTopLevelFields[index].name != key) ++index;
    if (index < std::size(kTopLevelFields)) {
      if (seen[index]) return r.duplicate_field(kTopLevelFields[index].name);
      seen[index] = true;
      MORVEK_TRY(read_field(index));
      continue;
    }
    // The key's view lasts only until the next call on the reader.
    const std::string name(key);
    // The peek reports a missing or malformed value before any offset is taken; skip() then passes
    // over the whole value, and the span it covered is the text handed on.
    auto kind = r.peek();
    if (!kind) return kind.take_error();
    const size_t start = r.offset();
    MORVEK_TRY(r.skip());
    // The value text is a view into payload, so it outlives the reader's position; name is the
    // owned copy of the key.
    skipped.member(name, payload.substr(start, r.offset() - start));
  }
  // Example: a payload holding only "sheets" is refused for the missing "metadata", but only after
  // its closing brace has been read.
  for (size_t i = 0; i < std::size(kTopLevelFields); ++i) {
    if (!seen[i]) return r.missing_field(kTopLevelFields[i].name);
  }
  return {};
}

core::Result<WorkbookSnapshot> read_workbook_snapshot(std::string_view payload,
                                                      const SnapshotReading& reading) {
  Reader r(payload);
  WorkbookSnapshot snapshot;
  // Shared by every top-level path, so each fills the snapshot the same way: index 0 is sheets and
  // 1 is metadata.
  const auto read_field = [&](size_t i) -> Status {
    if (i == 0) {
      return core::assign(read_sheets(r, reading.similar), snapshot.sheets);
    }
    return core::assign(read_metadata(r), snapshot.metadata);
  };
  Status status;
  // With no listener the plain record reader is used, and the members it steps over go unreported.
  if (reading.skipped == nullptr) {
    status = core::json::read_record(r, kTopLevelShape, read_field);
  } else {
    auto kind = r.peek();
    if (!kind) return kind.take_error();
    // Only the object form needs its own loop. The array form has no keys to report, so the
    // listener is told once and read_record reads it.
    if (*kind == ValueKind::Object) {
      status = read_top_level_object(r, payload, read_field, *reading.skipped);
    } else {
      reading.skipped->array_form();
      status = core::json::read_record(r, kTopLevelShape, read_field);
    }
  }
  if (!status) return status.take_error();
  // Runs after the whole record has been read; if it fails, the snapshot already read is
  // discarded.
  MORVEK_TRY(r.finish());
  return snapshot;
}

}  // namespace

core::Result<WorkbookSnapshot> deserialize_workbook_snapshot(std::string_view payload) {
  // A default SnapshotReading has no listener and no pre-sizing.
  return read_workbook_snapshot(payload, SnapshotReading{});
}

core::Result<WorkbookSnapshot> deserialize_workbook_snapshot(std::string_view payload,
                                                             const SnapshotReading& reading) {
  return read_workbook_snapshot(payload, reading);
}

}  // namespace morvek::excel
