#include "excel-parser/workbook_reader.h"

#include <cmath>
#include <optional>

#include "excel-parser/workbook_relationships.h"
#include "excel-parser/workbook_vba.h"
#include "excel-parser/xml_reader.h"

namespace morvek::excel {
namespace {

// The local name as the date-system read takes it: after the first ':'.
std::string_view after_first_colon(std::string_view qualified) {
  const size_t colon = qualified.find(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

core::Error prefixed(std::string_view prefix, std::string_view detail) {
  std::string message(prefix);
  message += detail;
  return core::make_error(std::move(message));
}

core::Error sheet_error(std::string_view prefix, const std::string& sheet,
                        std::string_view detail) {
  std::string message(prefix);
  message += sheet;
  message += ": ";
  message += detail;
  return core::make_error(std::move(message));
}

uint64_t charged_text_length(const ReadValue& value) {
  switch (value.kind) {
    case ReadValueKind::String:
    case ReadValueKind::Error:
    case ReadValueKind::DateTimeIso:
    case ReadValueKind::DurationIso:
      return value.text.size();
    default:
      return 0;
  }
}

// The stored value; none for an empty cell.
std::optional<CellValue> convert(const ReadValue& value, bool is_1904) {
  switch (value.kind) {
    case ReadValueKind::Empty:
      return std::nullopt;
    case ReadValueKind::Int:
      return CellValue(IntCell{value.integer});
    case ReadValueKind::Float:
      return CellValue(FloatCell{value.number});
    case ReadValueKind::String:
      return CellValue(StringCell{std::string(value.text)});
    case ReadValueKind::Bool:
      return CellValue(BoolCell{value.boolean});
    case ReadValueKind::Error:
      return CellValue(ErrorCell{std::string(value.text)});
    case ReadValueKind::DateTime:
      return CellValue(DateTimeCell{value.number, is_1904});
    case ReadValueKind::Duration:
      return CellValue(DurationCell{value.number});
    case ReadValueKind::DateTimeIso:
      return CellValue(DateTimeIsoCell{std::string(value.text)});
    case ReadValueKind::DurationIso:
      return CellValue(DurationIsoCell{std::string(value.text)});
  }
  return std::nullopt;
}

bool is_numeric(ReadValueKind kind) {
  return kind == ReadValueKind::Float || kind == ReadValueKind::DateTime ||
         kind == ReadValueKind::Duration;
}

core::Error non_finite(const std::string& sheet, CellPosition position) {
  return core::make_error("Non-finite numeric value in sheet " + sheet + " at row " +
                          std::to_string(uint64_t{position.row} + 1) + ", column " +
                          std::to_string(uint64_t{position.col} + 1));
}

core::Result<WorkbookSnapshot> parse_checked_package(std::string_view bytes,
                                                     const CaptureLimits& limits) {
  auto package = open_package_checked(bytes, limits);
  if (!package) return package.take_error();
  CaptureBudget budget{limits};

  auto is_1904 = read_date_system(*package);
  if (!is_1904) return is_1904.take_error();

  auto metadata = read_worksheet_metadata(*package, budget);
  if (!metadata) return metadata.take_error();

  VbaCapture vba = find_vba_project(*package);

  auto reader = CellReader::open(*package);
  if (!reader) return prefixed("Failed to open Excel workbook: ", reader.error());

  WorkbookSnapshot snapshot;
  WorkbookMetadata& workbook = snapshot.metadata;
  workbook.sheet_visibility.emplace();
  for (const ListedSheet& listed : reader->sheets()) {
    workbook.sheet_names.push_back(listed.name);
    (*workbook.sheet_visibility)[listed.name] = listed.visibility;
  }

  for (const std::string& name : workbook.sheet_names) {
    // Taken out of the map, so that its number formats and merged ranges
    // move into the snapshot instead of being copied.
    std::optional<WorksheetMetadata> sheet_metadata;
    if (auto node = metadata->extract(name)) sheet_metadata = std::move(node.mapped());
    const WorksheetMetadata* known = sheet_metadata ? &*sheet_metadata : nullptr;

    SheetSnapshot sheet;
    sheet.name = name;
    auto read = read_sheet(*reader, name, known, *is_1904, budget);
    if (!read) return read.take_error();
    sheet.cells = std::move(read->cells);
    sheet.formulas = std::move(read->formulas);
    workbook.cell_count += sheet.cells.size();
    if (sheet_metadata) {
      sheet.number_formats = std::move(sheet_metadata->number_formats);
      sheet.merged_cells = std::move(sheet_metadata->merged_cells);
    }
    snapshot.sheets.insert_or_assign(name, std::move(sheet));
  }

  workbook.vba_modules = std::move(vba.modules);
  workbook.vba_modules_captured = vba.captured;
  return snapshot;
}

}  // namespace

core::Result<bool> read_date_system(const ZipArchive& package) {
  auto source = package.open_entry(kWorkbookPart);
  if (!source) return prefixed("Failed to read workbook properties: ", source.error());
  XmlReader reader(**source);
  for (;;) {
    auto event = reader.next();
    if (!event) return prefixed("Invalid workbook properties: ", event.error());
    if (*event == XmlEventKind::EndOfInput) return false;
    if (*event != XmlEventKind::StartTag || after_first_colon(reader.name()) != "workbookPr") {
      continue;
    }
    // Only the first workbookPr counts; the rest of the part is not read. Its
    // attributes are read in order up to the first date1904, so a fault in a
    // later attribute is left to the workbook's own reading.
    auto found = reader.first_attribute(
        [](std::string_view name) { return after_first_colon(name) == "date1904"; });
    if (!found) return prefixed("Invalid workbook property: ", found.error());
    if (const XmlRawAttribute* attribute = *found) {
      auto value = unescape_xml_value(attribute->raw_value);
      if (!value) return prefixed("Invalid date system: ", value.error());
      if (*value == "true" || *value == "1") return true;
      if (*value == "false" || *value == "0") return false;
      return core::make_error("Invalid workbook date1904 property");
    }
    return false;
  }
}

namespace {

// Formulas met while the values of a sheet are read, held back in document
// order so that they are counted and charged after the values, formula by
// formula, as a pass of their own would.
class HeldFormulas {
 public:
  void add(CellPosition position, std::string_view text, const CaptureBudget& budget) {
    if (text.empty() || past_text_limit_) return;
    formulas_.add(position, std::string(text));
    held_text_ += text.size();
    // The charges can only grow from here, so once the values already
    // charged and the text held pass the limit, replaying what is held is
    // sure to fail; nothing more is kept.
    if (budget.text_bytes > budget.limits.max_text_bytes ||
        held_text_ > budget.limits.max_text_bytes - budget.text_bytes) {
      past_text_limit_ = true;
    }
  }

  // Nothing more would be kept: the replay is sure to fail on what is held.
  bool full() const { return past_text_limit_; }

  // The counting and charging of the formulas pass, in its order.
  core::Result<CellMap<std::string>> replay(CaptureBudget& budget) && {
    for (const auto& [position, text] : formulas_.entries()) {
      MORVEK_TRY(count_cell_against_limit(budget.stored_formulas, budget.limits.max_cells));
      MORVEK_TRY(charge_text_budget(budget, text.size()));
    }
    return std::move(formulas_).build();
  }

 private:
  CellMapBuilder<std::string> formulas_;
  uint64_t held_text_ = 0;
  bool past_text_limit_ = false;
};

// Takes one cell of the values pass into `cells`.
core::Status take_value(const ReadCell& cell, const std::string& sheet,
                        const WorksheetMetadata* metadata, bool is_1904, CaptureBudget& budget,
                        CellMapBuilder<CellValue>& cells) {
  // Charged before anything else, so text over the limit fails at once.
  if (const uint64_t length = charged_text_length(cell.value); length > 0) {
    MORVEK_TRY(charge_text_budget(budget, length));
  }
  std::optional<CellValue> value = convert(cell.value, is_1904);
  if (!value) {
    // The element held a value element that reads as empty, such as a
    // formula whose cached result is the empty text.
    if (metadata == nullptr || !metadata->has_value_element(cell.position)) {
      return core::ok_status();
    }
    value.emplace(StringCell{});
  }
  if (is_numeric(cell.value.kind) && !std::isfinite(cell.value.number)) {
    return non_finite(sheet, cell.position);
  }
  MORVEK_TRY(count_cell_against_limit(budget.stored_values, budget.limits.max_cells));
  cells.add(cell.position, std::move(*value));
  return core::ok_status();
}

// Room for the values the metadata saw, so the map is not moved as it grows.
void reserve_for(CellMapBuilder<CellValue>& cells, const WorksheetMetadata* metadata) {
  if (metadata != nullptr) cells.reserve(metadata->value_cells.size());
}

}  // namespace

core::Result<SheetCells> read_sheet(const CellReader& reader, const std::string& sheet,
                                    const WorksheetMetadata* metadata, bool is_1904,
                                    CaptureBudget& budget) {
  const bool with_formulas = metadata == nullptr || metadata->has_formulas;
  SheetCells result;
  auto stream = reader.cells(
      sheet, with_formulas ? CellStreamMode::ValuesAndFormulas : CellStreamMode::Values);
  if (!stream) {
    // Not a worksheet: no values, and the formulas would meet the same.
    if (is_not_worksheet_error(stream.error())) return result;
    return sheet_error("Failed to read sheet ", sheet, stream.error());
  }
  CellMapBuilder<CellValue> cells;
  reserve_for(cells, metadata);
  HeldFormulas held;
  ReadCell cell;
  for (;;) {
    auto more = stream->next(cell);
    if (!more) return sheet_error("Failed to read sheet ", sheet, more.error());
    if (!*more) break;
    MORVEK_TRY(take_value(cell, sheet, metadata, is_1904, budget, cells));
    if (cell.has_formula && !held.full()) {
      held.add(cell.position, cell.formula, budget);
      // A shared formula can give every cell of a sheet a long text: once
      // none of it can be kept, none of it is worked out either.
      if (held.full()) stream->drop_formulas();
    }
  }
  result.cells = std::move(cells).build();
  if (!with_formulas) return result;

  if (stream->formula_error()) {
    auto formulas = read_sheet_formulas(reader, sheet, budget);
    if (!formulas) return formulas.take_error();
    result.formulas = std::move(*formulas);
    return result;
  }
  auto formulas = std::move(held).replay(budget);
  if (!formulas) return formulas.take_error();
  result.formulas = std::move(*formulas);
  return result;
}

core::Result<CellMap<CellValue>> read_sheet_values(const CellReader& reader,
                                                   const std::string& sheet,
                                                   const WorksheetMetadata* metadata, bool is_1904,
                                                   CaptureBudget& budget) {
  CellMapBuilder<CellValue> cells;
  auto stream = reader.cells(sheet, CellStreamMode::Values);
  if (!stream) {
    if (is_not_worksheet_error(stream.error())) return CellMap<CellValue>();
    return sheet_error("Failed to read sheet ", sheet, stream.error());
  }
  reserve_for(cells, metadata);
  ReadCell cell;
  for (;;) {
    auto more = stream->next(cell);
    if (!more) return sheet_error("Failed to read sheet ", sheet, more.error());
    if (!*more) return std::move(cells).build();
    MORVEK_TRY(take_value(cell, sheet, metadata, is_1904, budget, cells));
  }
}

core::Result<CellMap<std::string>> read_sheet_formulas(const CellReader& reader,
                                                       const std::string& sheet,
                                                       CaptureBudget& budget) {
  CellMapBuilder<std::string> formulas;
  auto stream = reader.cells(sheet, CellStreamMode::Formulas);
  if (!stream) {
    if (is_not_worksheet_error(stream.error())) return CellMap<std::string>();
    return sheet_error("Failed to read formulas in sheet ", sheet, stream.error());
  }
  ReadCell cell;
  for (;;) {
    auto more = stream->next(cell);
    if (!more) return sheet_error("Failed to read formulas in sheet ", sheet, more.error());
    if (!*more) return std::move(formulas).build();
    if (cell.formula.empty()) continue;
    MORVEK_TRY(count_cell_against_limit(budget.stored_formulas, budget.limits.max_cells));
    MORVEK_TRY(charge_text_budget(budget, cell.formula.size()));
    formulas.add(cell.position, std::string(cell.formula));
  }
}

core::Result<WorkbookSnapshot> parse_workbook(std::string_view bytes) {
  return parse_workbook(bytes, CaptureLimits{});
}

core::Result<WorkbookSnapshot> parse_workbook(std::string_view bytes, const CaptureLimits& limits) {
  MORVEK_TRY(check_file_size_limit(bytes.size(), limits));
  return run_guarded([&] { return parse_checked_package(bytes, limits); });
}

}  // namespace morvek::excel
