#include "excel-parser/workbook_reader.h"

#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "excel-parser/package_check_alongside.h"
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
    // later attribute is left to the workbook's own reading. A namespace
    // declaration (xmlns:date1904) binds a prefix and is no attribute.
    auto found = reader.first_attribute([](std::string_view name) {
      return !xml_is_namespace_declaration(name) && after_first_colon(name) == "date1904";
    });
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

// Takes one cell of the values pass into `cells`. `keeps_empty` says whether
// an empty value at a position is kept as empty text.
template <class KeepsEmpty>
core::Status take_value(const ReadCell& cell, const std::string& sheet, KeepsEmpty&& keeps_empty,
                        bool is_1904, CaptureBudget& budget, CellMapBuilder<CellValue>& cells) {
  // Charged before anything else, so text over the limit fails at once.
  if (const uint64_t length = charged_text_length(cell.value); length > 0) {
    MORVEK_TRY(charge_text_budget(budget, length));
  }
  std::optional<CellValue> value = convert(cell.value, is_1904);
  if (!value) {
    // The element held a value element that reads as empty, such as a
    // formula whose cached result is the empty text.
    if (!keeps_empty(cell.position)) return core::ok_status();
    value.emplace(StringCell{});
  }
  if (is_numeric(cell.value.kind) && !std::isfinite(cell.value.number)) {
    return non_finite(sheet, cell.position);
  }
  MORVEK_TRY(count_cell_against_limit(budget.stored_values, budget.limits.max_cells));
  cells.add(cell.position, std::move(*value));
  return core::ok_status();
}

// Judges empty values by the metadata read before: kept when the cell
// element held a value element; never kept without metadata.
struct KnownValueElements {
  const WorksheetMetadata* metadata;
  bool operator()(CellPosition position) const {
    return metadata != nullptr && metadata->has_value_element(position);
  }
};

// Room for the values the metadata saw, so the map is not moved as it grows.
void reserve_for(CellMapBuilder<CellValue>& cells, const WorksheetMetadata* metadata) {
  if (metadata != nullptr) cells.reserve(metadata->value_cells.size());
}

// The values and formulas of a sheet from one stream, with the formulas
// held back and replayed as read_sheet describes.
template <class KeepsEmpty>
core::Result<SheetCells> read_cells_and_formulas(SheetCellStream& stream, const CellReader& reader,
                                                 const std::string& sheet, bool with_formulas,
                                                 KeepsEmpty&& keeps_empty, bool is_1904,
                                                 CaptureBudget& budget,
                                                 CellMapBuilder<CellValue>& cells) {
  SheetCells result;
  HeldFormulas held;
  ReadCell cell;
  for (;;) {
    auto more = stream.next(cell);
    if (!more) return sheet_error("Failed to read sheet ", sheet, more.error());
    if (!*more) break;
    MORVEK_TRY(take_value(cell, sheet, keeps_empty, is_1904, budget, cells));
    if (cell.has_formula && !held.full()) {
      held.add(cell.position, cell.formula, budget);
      // A shared formula can give every cell of a sheet a long text: once
      // none of it can be kept, none of it is worked out either.
      if (held.full()) stream.drop_formulas();
    }
  }
  result.cells = std::move(cells).build();
  if (!with_formulas) return result;

  if (stream.formula_error()) {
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
  return read_cells_and_formulas(*stream, reader, sheet, with_formulas,
                                 KnownValueElements{metadata}, is_1904, budget, cells);
}

core::Result<SheetWithMetadata> read_sheet_with_metadata(
    const CellReader& reader, const std::string& sheet, const FormatTable& formats, bool is_1904,
    CaptureBudget& budget, std::optional<std::string>* metadata_failure) {
  WorksheetMetadataReader metadata(formats, budget);
  auto stream = reader.cells(sheet, CellStreamMode::ValuesAndFormulas, metadata);
  if (!stream) return sheet_error("Failed to read sheet ", sheet, stream.error());
  // An empty value is kept when its own cell element has shown a value
  // element by the cell's end. A value element can only be credited to a
  // cell later in a malformed part (one inside a stray c element after the
  // cell); the positions dropped are checked against the whole sheet's at
  // the end, and such a sheet is refused here, to be read the other way.
  std::vector<CellPosition> dropped;
  const auto keeps_empty = [&metadata, &dropped](CellPosition position) {
    if (metadata.value_element_seen(position)) return true;
    dropped.push_back(position);
    return false;
  };
  CellMapBuilder<CellValue> cells;
  auto read =
      read_cells_and_formulas(*stream, reader, sheet, true, keeps_empty, is_1904, budget, cells);
  if (!read) {
    if (metadata_failure != nullptr) *metadata_failure = stream->metadata_failure();
    return read.take_error();
  }
  SheetWithMetadata result{std::move(*read), std::move(metadata).finish()};
  for (const CellPosition position : dropped) {
    if (result.metadata.has_value_element(position)) {
      return core::make_error("A value element of sheet " + sheet +
                              " was credited to a cell after the cell ended");
    }
  }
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
    MORVEK_TRY(take_value(cell, sheet, KnownValueElements{metadata}, is_1904, budget, cells));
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

namespace {

void list_sheets(const CellReader& reader, WorkbookMetadata& workbook) {
  workbook.sheet_visibility.emplace();
  for (const ListedSheet& listed : reader.sheets()) {
    workbook.sheet_names.push_back(listed.name);
    (*workbook.sheet_visibility)[listed.name] = listed.visibility;
  }
}

void add_sheet(WorkbookSnapshot& snapshot, const std::string& name, SheetCells read,
               std::optional<WorksheetMetadata> metadata) {
  SheetSnapshot sheet;
  sheet.name = name;
  sheet.cells = std::move(read.cells);
  sheet.formulas = std::move(read.formulas);
  snapshot.metadata.cell_count += sheet.cells.size();
  if (metadata) {
    sheet.number_formats = std::move(metadata->number_formats);
    sheet.merged_cells = std::move(metadata->merged_cells);
  }
  snapshot.sheets.insert_or_assign(name, std::move(sheet));
}

// The steps in their order: the metadata of every worksheet, the VBA
// project, the cell reader, then the values and formulas sheet by sheet.
// The first failure met this way is the parse's.
core::Result<WorkbookSnapshot> parse_step_by_step(const ZipArchive& package, bool is_1904,
                                                  CaptureBudget& budget, CellReading reading) {
  auto metadata = read_worksheet_metadata(package, budget);
  if (!metadata) return metadata.take_error();

  VbaCapture vba = find_vba_project(package);

  auto reader = CellReader::open(package, reading);
  if (!reader) return prefixed("Failed to open Excel workbook: ", reader.error());

  WorkbookSnapshot snapshot;
  list_sheets(*reader, snapshot.metadata);
  for (const std::string& name : snapshot.metadata.sheet_names) {
    // Taken out of the map, so that its number formats and merged ranges
    // move into the snapshot instead of being copied.
    std::optional<WorksheetMetadata> sheet_metadata;
    if (auto node = metadata->extract(name)) sheet_metadata = std::move(node.mapped());
    auto read =
        read_sheet(*reader, name, sheet_metadata ? &*sheet_metadata : nullptr, is_1904, budget);
    if (!read) return read.take_error();
    add_sheet(snapshot, name, std::move(*read), std::move(sheet_metadata));
  }
  snapshot.metadata.vba_modules = std::move(vba.modules);
  snapshot.metadata.vba_modules_captured = vba.captured;
  return snapshot;
}

// The same snapshot with each worksheet read once for its metadata and its
// cells together. Read this way the checks, counts and charges are the same
// but come in another order, so a parse that succeeds succeeds alike with
// the same result (every counter only grows, and ends at the same total),
// while which failure comes first could differ: after a failure the answer
// is none, and the caller parses step by step instead.
//
// With one exception, which spares a workbook far over the cell limit a
// second reading: a failure of the metadata reader itself. The worksheets
// before it were read in full, with their metadata and without a failure,
// so step by step the metadata reader would meet this failure first, at the
// same tag, with the same cell count: whatever the cell reader charged on
// the way only adds to the text total, and a failure on the text limit is
// the one exception to the exception. The failure is then the answer.
core::Result<std::optional<WorkbookSnapshot>> parse_in_one_reading(
    const ZipArchive& package, const WorksheetMetadataPlan& plan, bool is_1904,
    CaptureBudget& budget, CellReading reading) {
  VbaCapture vba = find_vba_project(package);
  auto reader = CellReader::open(package, reading);
  if (!reader) return std::nullopt;

  std::map<std::string_view, std::string_view> worksheet_parts;
  for (const WorksheetPart& sheet : plan.sheets) worksheet_parts.emplace(sheet.name, sheet.part);

  WorkbookSnapshot snapshot;
  list_sheets(*reader, snapshot.metadata);
  size_t worksheets_read = 0;
  for (const std::string& name : snapshot.metadata.sheet_names) {
    const auto planned = worksheet_parts.find(name);
    if (planned == worksheet_parts.end()) {
      auto read = read_sheet(*reader, name, nullptr, is_1904, budget);
      if (!read) return std::nullopt;
      add_sheet(snapshot, name, std::move(*read), std::nullopt);
      continue;
    }
    // Both readers find a sheet's part alike; should they ever differ, the
    // metadata would not be that of the part read for the cells.
    auto part = reader->worksheet_part(name);
    if (!part || *part != planned->second) return std::nullopt;
    std::optional<std::string> metadata_failure;
    auto read =
        read_sheet_with_metadata(*reader, name, plan.formats, is_1904, budget, &metadata_failure);
    if (!read) {
      if (metadata_failure && budget.text_bytes <= budget.limits.max_text_bytes) {
        return core::make_error(std::move(*metadata_failure));
      }
      return std::nullopt;
    }
    ++worksheets_read;
    add_sheet(snapshot, name, std::move(read->cells), std::move(read->metadata));
  }
  // Every worksheet of the plan must have been read, as the metadata reader
  // would have read it.
  if (worksheets_read != plan.sheets.size()) return std::nullopt;
  snapshot.metadata.vba_modules = std::move(vba.modules);
  snapshot.metadata.vba_modules_captured = vba.captured;
  return snapshot;
}

using SettleCheck = std::function<core::Status()>;

// Everything after the package check, over the checked package. Before the
// steps read the package again after a failure of the one reading,
// `settle_check` waits for a check still running beside this reading and
// gives its failure: the steps then see the package as the check left it,
// and a failed check ends the parse at once.
core::Result<WorkbookSnapshot> read_checked_package(const ZipArchive& package,
                                                    const CaptureLimits& limits,
                                                    CellReading reading,
                                                    const SettleCheck& settle_check) {
  auto is_1904 = read_date_system(package);
  if (!is_1904) return is_1904.take_error();

  {
    CaptureBudget budget{limits};
    // The first steps of the metadata read: their failures come first
    // whichever way the worksheets are read.
    auto plan = read_worksheet_metadata_plan(package, budget);
    if (!plan) return plan.take_error();
    auto snapshot = parse_in_one_reading(package, *plan, *is_1904, budget, reading);
    if (!snapshot) return snapshot.take_error();
    if (*snapshot) return std::move(**snapshot);
  }
  MORVEK_TRY(settle_check());
  CaptureBudget budget{limits};
  return parse_step_by_step(package, *is_1904, budget, reading);
}

core::Result<WorkbookSnapshot> parse_checked_package(std::string_view bytes,
                                                     const CaptureLimits& limits,
                                                     const ParseOptions& options) {
  auto package = open_package_checked(bytes, limits, options.max_kept_bytes);
  if (!package) return package.take_error();
  return read_checked_package(*package, limits, options.reading, [] { return core::ok_status(); });
}

// The same answer with the package check beside the reading. The check's
// failure, or what it threw, is the answer whatever the reading found; the
// reading's answer, failure or snapshot, counts only once the check has
// passed the package. Should a part the check let go have failed under a
// reader that had begun with the check's pieces, the reading is done again
// over the checked package, as the check before the reading would have had
// it done.
core::Result<WorkbookSnapshot> parse_with_check_alongside(std::string_view bytes,
                                                          const CaptureLimits& limits,
                                                          const ParseOptions& options) {
  auto started =
      PackageCheckAlongside::start(bytes, limits, options.max_kept_bytes, options.check_parts);
  if (!started) return started.take_error();
  PackageCheckAlongside& check = **started;
  const SettleCheck settle = [&check] { return check.finish(); };
  auto read = run_guarded(
      [&] { return read_checked_package(check.package(), limits, options.reading, settle); });
  MORVEK_TRY(check.finish());
  if (check.package().kept_entries().reading_to_redo()) {
    return read_checked_package(check.package(), limits, options.reading, settle);
  }
  return read;
}

}  // namespace

core::Result<WorkbookSnapshot> parse_workbook_step_by_step(std::string_view bytes,
                                                           const CaptureLimits& limits,
                                                           CellReading reading) {
  MORVEK_TRY(check_file_size_limit(bytes.size(), limits));
  return run_guarded([&]() -> core::Result<WorkbookSnapshot> {
    auto package = open_package_checked(bytes, limits);
    if (!package) return package.take_error();
    auto is_1904 = read_date_system(*package);
    if (!is_1904) return is_1904.take_error();
    CaptureBudget budget{limits};
    return parse_step_by_step(*package, *is_1904, budget, reading);
  });
}

core::Result<WorkbookSnapshot> parse_workbook(std::string_view bytes) {
  return parse_workbook(bytes, CaptureLimits{});
}

core::Result<WorkbookSnapshot> parse_workbook(std::string_view bytes, const CaptureLimits& limits) {
  return parse_workbook(bytes, limits, ParseOptions{});
}

core::Result<WorkbookSnapshot> parse_workbook(std::string_view bytes, const CaptureLimits& limits,
                                              const ParseOptions& options) {
  MORVEK_TRY(check_file_size_limit(bytes.size(), limits));
  return run_guarded([&] {
    return options.check_alongside ? parse_with_check_alongside(bytes, limits, options)
                                   : parse_checked_package(bytes, limits, options);
  });
}

}  // namespace morvek::excel
