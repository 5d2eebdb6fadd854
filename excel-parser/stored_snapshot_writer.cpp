/*
 * Writes a stored snapshot as compact JSON through core::json::Writer, with one fixed member order
 * at every level, in the form that stored_snapshot_reader.cpp reads back. write_stored_snapshot
 * drives the whole document through write_sheet and write_metadata, which use write_cell_key,
 * CellValueWriter and write_text_map for each map entry. Failures are not checked call by call:
 * the writer's status is read once, after the last call. One drive serves both outputs; the only
 * difference is whether the writer gathers the text or streams it.
 */
#include <charconv>

#include "core/json_typed.h"
#include "core/json_writer.h"
#include "excel-parser/stored_snapshot.h"

namespace morvek::excel {
namespace {

using core::json::Writer;

// "row,col" in plain decimal: the stored key of a cell.
void write_cell_key(Writer& w, CellPosition position) {
  // 24 bytes holds two 10-digit uint32 values and the comma. The row is capped at buffer + 10, the
  // most digits a uint32 has, which leaves room for the rest. Example: row 3, col 12 gives "3,12".
  char buffer[24];
  char* end = std::to_chars(buffer, buffer + 10, position.row).ptr;
  *end++ = ',';
  end = std::to_chars(end, buffer + sizeof(buffer), position.col).ptr;
  // The key holds only digits and one comma, so it goes in through plain_key.
  w.plain_key(std::string_view(buffer, static_cast<size_t>(end - buffer)));
}

// A visitor over CellValue that writes each alternative as the reader expects it: {"Tag":payload},
// except Empty, which is the bare string "Empty".
struct CellValueWriter {
  Writer& w;

  // Opens the one-member object and writes the tag as its key; each caller writes the payload and
  // closes the object itself.
  void tagged(std::string_view tag) {
    w.begin_object();
    w.plain_key(tag);
  }
  // The reader also accepts {"Empty":null}, but only this bare form is written, so equal snapshots
  // keep identical bytes.
  void operator()(const EmptyCell&) { w.string("Empty"); }
  void operator()(const StringCell& v) {
    tagged("String");
    w.string(v.value);
    w.end_object();
  }
  void operator()(const IntCell& v) {
    tagged("Int");
    w.integer(v.value);
    w.end_object();
  }
  void operator()(const FloatCell& v) {
    tagged("Float");
    w.floating(v.value);
    w.end_object();
  }
  void operator()(const BoolCell& v) {
    tagged("Bool");
    w.boolean(v.value);
    w.end_object();
  }
  void operator()(const ErrorCell& v) {
    tagged("Error");
    w.string(v.value);
    w.end_object();
  }
  // Two end_object calls: the first closes the inner serial and is_1904 record, the second closes
  // the tag object. The keys follow the reader's field order, serial first.
  void operator()(const DateTimeCell& v) {
    tagged("DateTime");
    w.begin_object();
    w.key("serial");
    w.floating(v.serial);
    w.key("is_1904");
    w.boolean(v.is_1904);
    w.end_object();
    w.end_object();
  }
  void operator()(const DurationCell& v) {
    tagged("Duration");
    w.floating(v.value);
    w.end_object();
  }
  void operator()(const DateTimeIsoCell& v) {
    tagged("DateTimeIso");
    w.string(v.value);
    w.end_object();
  }
  void operator()(const DurationIsoCell& v) {
    tagged("DurationIso");
    w.string(v.value);
    w.end_object();
  }
};

// Entries go out in the map's own iteration order, which therefore fixes the byte order of the
// stored text.
void write_text_map(Writer& w, const CellMap<std::string>& map) {
  w.begin_object();
  for (const auto& [position, text] : map) {
    write_cell_key(w, position);
    w.string(text);
  }
  w.end_object();
}

// The member order name, cells, formulas, number_formats, merged_cells is what the stored bytes
// depend on, even though the reader takes the fields in any order.
void write_sheet(Writer& w, const SheetSnapshot& sheet) {
  w.begin_object();
  w.key("name");
  w.string(sheet.name);
  w.key("cells");
  w.begin_object();
  CellValueWriter value_writer{w};
  for (const auto& [position, value] : sheet.cells) {
    write_cell_key(w, position);
    std::visit(value_writer, value);
  }
  w.end_object();
  w.key("formulas");
  write_text_map(w, sheet.formulas);
  w.key("number_formats");
  write_text_map(w, sheet.number_formats);
  w.key("merged_cells");
  w.begin_array();
  for (const MergedCellRange& range : sheet.merged_cells) write_merged_cell_range(w, range);
  w.end_array();
  w.end_object();
}

void write_metadata(Writer& w, const WorkbookMetadata& metadata) {
  w.begin_object();
  w.key("sheet_names");
  core::json::write_string_list(w, metadata.sheet_names);
  w.key("sheet_visibility");
  // An absent visibility map is written as null rather than left out, and the reader turns null
  // back into an absent map.
  if (metadata.sheet_visibility) {
    w.begin_object();
    for (const auto& [name, visibility] : *metadata.sheet_visibility) {
      w.key(name);
      w.string(visibility_text(visibility));
    }
    w.end_object();
  } else {
    w.null();
  }
  w.key("cell_count");
  w.unsigned_integer(metadata.cell_count);
  w.key("vba_modules");
  w.begin_array();
  for (const VbaModule& module : metadata.vba_modules) {
    w.begin_object();
    w.key("name");
    w.string(module.name);
    w.key("code");
    w.string(module.code);
    w.end_object();
  }
  w.end_array();
  w.key("vba_modules_captured");
  w.boolean(metadata.vba_modules_captured);
  w.end_object();
}

}  // namespace

void write_merged_cell_range(Writer& w, const MergedCellRange& range) {
  w.begin_object();
  w.key("start_row");
  w.unsigned_integer(range.start_row);
  w.key("start_col");
  w.unsigned_integer(range.start_col);
  w.key("end_row");
  w.unsigned_integer(range.end_row);
  w.key("end_col");
  w.unsigned_integer(range.end_col);
  w.end_object();
}

namespace {

void write_stored_snapshot(Writer& w, uint32_t capture_format, const WorkbookSnapshot& snapshot,
                           const std::optional<RecoverySource>& source) {
  w.begin_object();
  w.key("capture_format");
  // capture_format comes first, and it is one of the members the snapshot reader steps over.
  w.unsigned_integer(capture_format);
  w.key("sheets");
  w.begin_object();
  // The sheets are iterated in key order, so they go out sorted by name.
  for (const auto& [name, sheet] : snapshot.sheets) {
    w.key(name);
    write_sheet(w, sheet);
  }
  w.end_object();
  w.key("metadata");
  write_metadata(w, snapshot.metadata);
  // With no source the member is left out entirely rather than written as null.
  if (source) {
    w.key("recovery_source");
    w.begin_object();
    w.key("content_hash");
    w.string(source->content_hash);
    w.key("extension");
    w.string(source->extension);
    w.end_object();
  }
  w.end_object();
}

}  // namespace

core::Result<std::string> serialize_stored_snapshot(uint32_t capture_format,
                                                    const WorkbookSnapshot& snapshot,
                                                    const std::optional<RecoverySource>& source) {
  Writer w(core::json::Layout::Compact);
  write_stored_snapshot(w, capture_format, snapshot, source);
  // Checked only after the whole document has been written; on failure the partial text is dropped
  // with the writer.
  MORVEK_TRY(w.status());
  return w.take();
}

core::Status stream_stored_snapshot(uint32_t capture_format, const WorkbookSnapshot& snapshot,
                                    const std::optional<RecoverySource>& source,
                                    std::function<void(std::string_view)> sink,
                                    size_t piece_bytes) {
  Writer w(core::json::Layout::Compact);
  // Set before any writing, so every piece goes to sink as soon as it fills.
  w.stream_to(std::move(sink), piece_bytes);
  write_stored_snapshot(w, capture_format, snapshot, source);
  // flush() sends the last partial piece. The status is returned even when pieces have already
  // gone out.
  w.flush();
  return w.status();
}

core::Result<std::string> serialize_stored_snapshot(const StoredSnapshot& stored) {
  return serialize_stored_snapshot(stored.capture_format, stored.snapshot, stored.recovery_source);
}

}  // namespace morvek::excel
