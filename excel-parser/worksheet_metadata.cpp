/*
 * Reads the metadata of a workbook's worksheets: which parts are worksheets and under which sheet
 * names, the number format each cell gets through its style, the merged ranges, the cells that
 * hold a value element, and whether a formula element appears. read_worksheet_metadata_plan reads
 * three things in turn: the workbook relationships, then the styles part they name and its
 * formats, then the sheet list of the workbook part. read_worksheet_part walks one worksheet and
 * hands each start tag to a WorksheetMetadataReader. Its State tracks the row, column, styles and
 * current cell, and charges cells and format text to the shared CaptureBudget. finish sorts what
 * was gathered, so it comes after the walk.
 */
#include "excel-parser/worksheet_metadata.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "excel-parser/cell_address.h"
#include "excel-parser/styles.h"
#include "excel-parser/workbook_relationships.h"
#include "excel-parser/xml_walk.h"

namespace morvek::excel {
namespace {

// These are matched with ends_with, so whatever precedes the suffix in a Type is accepted.
constexpr std::string_view kWorksheetTypeSuffix = "/worksheet";
constexpr std::string_view kStylesTypeSuffix = "/styles";

// Other covers every relationship that is neither a worksheet nor a styles part; its entry in
// by_id only reserves the Id.
enum class RelationshipKind : uint8_t { Other, Worksheet, Styles };

struct Relationship {
  RelationshipKind kind = RelationshipKind::Other;
  std::string part;
};

struct WorkbookRelationships {
  // Every Id of the part, so repeats are found whatever their type; only
  // worksheet and styles relationships carry a part.
  std::map<std::string, Relationship, std::less<>> by_id;
  // Each styles relationship assigns this, so the last one in the part wins; none leaves it empty.
  std::optional<std::string> styles_part;
};

// Fails on a relationship without Id or Type, and on a repeated Id. Worksheet and styles
// relationships also fail on an External mode, a missing Target, or a Target that does not
// resolve.
core::Result<WorkbookRelationships> read_relationships(const ZipArchive& package) {
  WorkbookRelationships relationships;
  MORVEK_TRY(
      walk_xml_part(package, kWorkbookRelationshipsPart,
                    [&](std::optional<std::string_view>, std::string_view name,
                        const XmlAttributeMap& attributes) -> core::Status {
                      if (name != "Relationship") return core::ok_status();
                      auto id = required_attribute(attributes, "Id");
                      if (!id) return id.take_error();
                      // The Id is claimed before its type is known, so a repeat is refused even
                      // between two relationships of other types. The entry stays of kind Other
                      // unless it is filled in at the end.
                      auto [entry, inserted] = relationships.by_id.try_emplace(std::string(*id));
                      if (!inserted)
                        return core::make_error("Duplicate relationship ID " + std::string(*id));

                      auto type = required_attribute(attributes, "Type");
                      if (!type) return type.take_error();
                      RelationshipKind kind = RelationshipKind::Other;
                      if (type->ends_with(kWorksheetTypeSuffix)) kind = RelationshipKind::Worksheet;
                      if (type->ends_with(kStylesTypeSuffix)) kind = RelationshipKind::Styles;
                      // Relationships of other types need no Target, so a malformed one of them
                      // passes.
                      if (kind == RelationshipKind::Other) return core::ok_status();

                      // Only the exact value marks a target outside the package; anything
                      // else is read as a part of it.
                      const std::string* mode = attributes.find("TargetMode");
                      if (mode != nullptr && *mode == "External") {
                        return core::make_error("External worksheet/style relationship");
                      }
                      auto target = required_attribute(attributes, "Target");
                      if (!target) return target.take_error();
                      auto part = resolve_relationship_target(*target);
                      if (!part) return part.take_error();

                      // A styles relationship is kept twice: under its Id, and as the part for
                      // read_styles_part.
                      if (kind == RelationshipKind::Styles) relationships.styles_part = *part;
                      entry->second = Relationship{kind, std::move(*part)};
                      return core::ok_status();
                    }));
  return relationships;
}

// Walks the sheet elements in document order, so the list keeps the workbook's sheet order. Names
// must be unique across all sheets, but parts only across worksheets.
core::Result<std::vector<WorksheetPart>> read_sheet_list(
    const ZipArchive& package, const WorkbookRelationships& relationships) {
  std::vector<WorksheetPart> sheets;
  std::set<std::string, std::less<>> names;
  std::set<std::string, std::less<>> parts;
  MORVEK_TRY(walk_xml_part(
      package, kWorkbookPart,
      [&](std::optional<std::string_view> parent, std::string_view name,
          const XmlAttributeMap& attributes) -> core::Status {
        if (name != "sheet" || parent != "sheets") return core::ok_status();
        auto sheet_name = required_attribute(attributes, "name");
        if (!sheet_name) return sheet_name.take_error();
        // The name is claimed before the id is looked at, so even a sheet that proves not to be a
        // worksheet takes its name. Two chart sheets both named "A" fail here.
        if (!names.emplace(*sheet_name).second) {
          return core::make_error("Duplicate sheet name " + std::string(*sheet_name));
        }
        auto id = required_attribute(attributes, "id");
        if (!id) return id.take_error();
        // Chart, dialog and macro sheets have relationships of other types,
        // and the styles relationship names no sheet at all: none of them
        // is a worksheet, so they have no metadata.
        const auto relationship = relationships.by_id.find(*id);
        // An id with no relationship at all is no error here; that sheet is just left out.
        if (relationship == relationships.by_id.end() ||
            relationship->second.kind != RelationshipKind::Worksheet) {
          return core::ok_status();
        }
        const std::string& part = relationship->second.part;
        // Each worksheet part may stand behind one sheet name only.
        if (!parts.emplace(part).second) {
          return core::make_error("Worksheet part " + part + " is used by more than one sheet");
        }
        sheets.push_back(WorksheetPart{std::string(*sheet_name), part});
        return core::ok_status();
      }));
  return sheets;
}

// The positions of the cells of one sheet, for the duplicate test. Cells
// nearly always come in ascending order, and then a new one only has to be
// compared with the greatest so far. The ascending ones are kept as runs of
// neighbouring cells of one row, so a dense sheet holds a run per row rather
// than a position per cell; a position that arrives out of order is looked
// up in the runs and in a set that holds only the out-of-order ones.
// Positions must be inside the grid.
class SeenPositions {
 public:
  // False when the position was seen before.
  bool insert(CellPosition position) {
    // Everything seen so far is at or below greatest_, so a position above it, or the first one,
    // cannot be a repeat.
    if (runs_.empty() || greatest_ < position) {
      // greatest_ is always the end of the last run. A cell directly to its right in the same row
      // extends that run, so A1, B1, C1 make one run: row 0, columns 0 to 2.
      if (!runs_.empty() && position.row == greatest_.row && position.col == greatest_.col + 1) {
        // position.col is below kMaxColumns, which is at most 2^14, so the increment never carries
        // into the first-column field.
        ++runs_.back();  // the last column is the low field
      } else {
        // The new key is above every key so far, because the position is above greatest_, so runs_
        // stays sorted.
        runs_.push_back(run_key(position.row, position.col, position.col));
      }
      greatest_ = position;
      return true;
    }
    // A position at or below greatest_ is a repeat when a run covers it. Otherwise it is new
    // exactly when the out-of-order set did not already hold it.
    if (in_runs(position)) return false;
    return out_of_order_.insert(position).second;
  }

 private:
  // Row, first column and last column in one word, ordered as the runs are.
  static constexpr unsigned kColumnBits = 14;
  static_assert(kMaxColumns <= (uint32_t{1} << kColumnBits));
  static constexpr uint64_t kColumnMask = (uint64_t{1} << kColumnBits) - 1;
  static uint64_t run_key(uint32_t row, uint32_t first_col, uint32_t last_col) {
    // For example, row 2 with columns 3 to 5 gives 2<<28 | 3<<14 | 5, so comparing keys orders
    // runs by row and then by first column.
    return uint64_t{row} << (2 * kColumnBits) | uint64_t{first_col} << kColumnBits | last_col;
  }

  bool in_runs(CellPosition position) const {
    // The last run that starts at or before the position.
    const auto after = std::upper_bound(runs_.begin(), runs_.end(),
                                        run_key(position.row, position.col, kColumnMask));
    if (after == runs_.begin()) return false;
    const uint64_t run = *(after - 1);
    const auto row = static_cast<uint32_t>(run >> (2 * kColumnBits));
    const auto last_col = static_cast<uint32_t>(run & kColumnMask);
    return row == position.row && position.col <= last_col;
  }

  std::vector<uint64_t> runs_;
  std::set<CellPosition> out_of_order_;
  CellPosition greatest_;
};

// Joins prefix and detail into one error text, for example "Reversed merged range " followed by
// "B2:A1".
core::Error invalid_text(std::string_view prefix, std::string_view detail) {
  std::string message(prefix);
  message += detail;
  return core::make_error(std::move(message));
}

}  // namespace

// The walk of one worksheet: the row and column reached, the row and column styles, the positions
// seen, the cell opened last and whether its value element was met, and the metadata gathered.
// formats_ and budget_ are references, so both must outlive it.
class WorksheetMetadataReader::State {
 public:
  State(const FormatTable& formats, CaptureBudget& budget) : formats_(formats), budget_(budget) {}

  core::Status on_start_tag(std::optional<std::string_view> parent, std::string_view name,
                            const XmlAttributeViews& attributes) {
    // Every element of a worksheet comes here: the names are compared
    // inline, the cell's first.
    const auto under = [&parent](std::string_view wanted) {
      // Only the direct parent is tested, so a c element counts only when it sits directly under
      // row.
      return parent && xml_names_equal(*parent, wanted);
    };
    using namespace std::string_view_literals;
    if (xml_names_equal(name, "c"sv))
      return under("row"sv) ? on_cell(attributes) : core::ok_status();
    // A v or f outside a c is ignored. Inside one, it belongs to the cell opened last.
    if (xml_names_equal(name, "v"sv)) {
      if (under("c"sv)) on_value();
      return core::ok_status();
    }
    if (xml_names_equal(name, "f"sv)) {
      if (under("c"sv)) on_formula();
      return core::ok_status();
    }
    if (xml_names_equal(name, "row"sv)) {
      return under("sheetData"sv) ? on_row(attributes) : core::ok_status();
    }
    if (xml_names_equal(name, "col"sv))
      return under("cols"sv) ? on_col(attributes) : core::ok_status();
    if (xml_names_equal(name, "mergeCell"sv)) {
      return under("mergeCells"sv) ? on_merge_cell(attributes) : core::ok_status();
    }
    return core::ok_status();
  }

  // Call once, after the walk. Merged ranges are sorted and repeats collapse to one; value cells
  // are sorted only when they arrived out of order.
  WorksheetMetadata finish() && {
    std::sort(metadata_.merged_cells.begin(), metadata_.merged_cells.end());
    metadata_.merged_cells.erase(
        std::unique(metadata_.merged_cells.begin(), metadata_.merged_cells.end()),
        metadata_.merged_cells.end());
    // Each cell is recorded at most once, so sorting is all that out-of-order
    // cells need.
    if (!values_ascending_) std::sort(metadata_.value_cells.begin(), metadata_.value_cells.end());
    metadata_.number_formats = CellMap<std::string>::from_entries(std::move(formats_found_));
    return std::move(metadata_);
  }

  // True only for the cell opened last, and only once its value element has been met; any earlier
  // cell gives false.
  bool value_element_seen(CellPosition position) const {
    return has_current_cell_ && current_value_recorded_ && current_cell_ == position;
  }

  // A col without style changes nothing and needs no min or max. With a style, min and max are
  // 1-based and inclusive: min 2, max 4, style 7 sets indexes 1 to 3 (B to D) to 7. A later col
  // overwrites an earlier one over the same columns.
  core::Status on_col(const XmlAttributeViews& attributes) {
    auto style = optional_u32_attribute(attributes, "style");
    if (!style) return style.take_error();
    if (!*style) return core::ok_status();
    auto min = optional_u32_attribute(attributes, "min");
    if (!min) return min.take_error();
    if (!*min) return core::make_error("Missing column min");
    auto max = optional_u32_attribute(attributes, "max");
    if (!max) return max.take_error();
    if (!*max) return core::make_error("Missing column max");
    if (**max > kMaxColumns || **min == 0 || **min > **max) {
      return core::make_error("Invalid column range");
    }
    // This counts styled col elements, not columns; each one may fill up to kMaxColumns entries.
    if (++styled_cols_ > kMaxColumns) return core::make_error("Too many column definitions");
    if (!column_styles_) {
      column_styles_ = std::make_unique<std::optional<uint32_t>[]>(kMaxColumns);
    }
    std::fill(column_styles_.get() + (**min - 1), column_styles_.get() + **max, **style);
    return core::ok_status();
  }

  core::Status on_row(const XmlAttributeViews& attributes) {
    auto r = optional_u32_attribute(attributes, "r");
    if (!r) return r.take_error();
    // Without r the row follows the previous one; a row already past the
    // grid has ended the read, so the increment cannot wrap.
    row_number_ = r->value_or(row_number_ + 1);
    // Row numbers need not rise, so a reused row is only caught when one of its cells repeats.
    if (row_number_ < 1 || row_number_ > kMaxRows) return core::make_error("Invalid row");
    // Each row starts its cells without r at column A.
    next_column_ = 0;
    auto custom_format = optional_bool_attribute(attributes, "customFormat");
    if (!custom_format) return custom_format.take_error();
    // The style is cleared for every row. A row style applies only when customFormat is true, and
    // even then s may be absent, which leaves none.
    row_style_.reset();
    if (custom_format->value_or(false)) {
      auto s = optional_u32_attribute(attributes, "s");
      if (!s) return s.take_error();
      row_style_ = *s;
    }
    return core::ok_status();
  }

  core::Status on_cell(const XmlAttributeViews& attributes) {
    CellPosition position;
    // A cell with r goes where r says, whatever the running column. A cell without r follows the
    // previous cell of the row.
    if (const std::optional<std::string_view> r = attributes.find("r")) {
      auto parsed = parse_cell_address(*r);
      if (!parsed) return parsed.take_error();
      position = *parsed;
    } else {
      auto inferred = next_position();
      if (!inferred) return inferred.take_error();
      position = *inferred;
    }
    MORVEK_TRY(check_cell_place(position));
    auto s = optional_u32_attribute(attributes, "s");
    if (!s) return s.take_error();
    return on_cell_style(position, *s);
  }

  // The cell goes into the current row at next_column_. For row 3 with next_column_ 2 this gives
  // {2, 2}, which is C3.
  core::Result<CellPosition> next_position() const {
    // A cell under a row that was never numbered (row 0) lies above the
    // grid, as does one after XFD.
    if (row_number_ == 0 || next_column_ >= kMaxColumns) {
      return core::make_error("Cell outside worksheet bounds");
    }
    return CellPosition{row_number_ - 1, next_column_};
  }

  // For callers that already hold the position: the same checks and styling as on_cell, without
  // reading r.
  core::Status on_cell_at(CellPosition position, std::optional<uint32_t> s) {
    MORVEK_TRY(check_cell_place(position));
    return on_cell_style(position, s);
  }

  // Bounds come first, so seen_ only ever gets positions inside the grid, as SeenPositions
  // requires. The cell is then counted against max_cells before the duplicate test.
  core::Status check_cell_place(CellPosition position) {
    if (position.col >= kMaxColumns || position.row >= kMaxRows) {
      return core::make_error("Cell outside worksheet bounds");
    }
    MORVEK_TRY(count_cell_against_limit(budget_.metadata_cells, budget_.limits.max_cells));
    if (!seen_.insert(position)) {
      // The message is 1-based: position {0, 1} reads row 1, column 2.
      return core::make_error("Duplicate cell at row " + std::to_string(position.row + 1) +
                              ", column " + std::to_string(position.col + 1));
    }
    return core::ok_status();
  }

  core::Status on_cell_style(CellPosition position, std::optional<uint32_t> s) {
    // Only the column carries over. After r="E5" inside row 3, a cell without r lands at F3,
    // because the row is still taken from row_number_.
    next_column_ = position.col + 1;

    // column_styles_ is null when no styled col was met. effective_cell_style receives that
    // together with the cell's own s and the row style.
    const uint32_t style = effective_cell_style(s, row_style_, column_styles_.get(), position.col);
    // A style index past the format table is refused, not defaulted.
    if (style >= formats_.size()) {
      return core::make_error("Missing cell style " + std::to_string(style));
    }
    // Only styles with a format text are recorded, and the text's size is charged to the budget
    // before the text is kept.
    if (const FormatText& format = formats_[style]) {
      MORVEK_TRY(charge_text_budget(budget_, format->size()));
      formats_found_.emplace_back(position, *format);
    }

    // Opening a cell clears the value flag, so a v met later is tied to this cell.
    current_cell_ = position;
    has_current_cell_ = true;
    current_value_recorded_ = false;
    return core::ok_status();
  }

  // Any f under a c sets this, even an empty one, and it stays set for the rest of the walk.
  void on_formula() { metadata_.has_formulas = true; }

  // Only the first v of a cell is recorded, and only after some cell has been opened. Because
  // seen_ refuses repeated cells, value_cells holds no position twice.
  void on_value() {
    if (!has_current_cell_ || current_value_recorded_) return;
    current_value_recorded_ = true;
    auto& values = metadata_.value_cells;
    // One cell that is not above the last one, such as B2 after C2, is enough to make finish sort.
    if (!values.empty() && !(values.back() < current_cell_)) values_ascending_ = false;
    values.push_back(current_cell_);
  }

  // "A1:C3" gives start A1 and end C3. A ref without a colon, such as "B2", is the one-cell range
  // B2:B2.
  core::Status on_merge_cell(const XmlAttributeViews& attributes) {
    auto ref = required_attribute(attributes, "ref");
    if (!ref) return ref.take_error();
    const size_t colon = ref->find(':');
    const std::string_view first = ref->substr(0, colon);
    const std::string_view second = colon == std::string_view::npos ? *ref : ref->substr(colon + 1);
    auto start = parse_cell_address(first);
    if (!start) return start.take_error();
    auto end = parse_cell_address(second);
    if (!end) return end.take_error();
    // A range whose end lies above or to the left of its start is refused; equal corners pass.
    if (end->row < start->row || end->col < start->col) {
      return invalid_text("Reversed merged range ", *ref);
    }
    // Each merged range counts as one cell against the same limit as the cells themselves.
    MORVEK_TRY(count_cell_against_limit(budget_.metadata_cells, budget_.limits.max_cells));
    metadata_.merged_cells.push_back(MergedCellRange{start->row, start->col, end->row, end->col});
    return core::ok_status();
  }

 private:
  const FormatTable& formats_;
  CaptureBudget& budget_;
  WorksheetMetadata metadata_;

  uint32_t row_number_ = 0;  // 1-based; 0 before the first row
  // The 0-based column for the next cell that has no r.
  uint32_t next_column_ = 0;
  std::optional<uint32_t> row_style_;
  // One entry per column, made only for a sheet with a styled col element.
  std::unique_ptr<std::optional<uint32_t>[]> column_styles_;
  uint32_t styled_cols_ = 0;
  SeenPositions seen_;
  // current_cell_ means something only while has_current_cell_ is true.
  CellPosition current_cell_;
  bool has_current_cell_ = false;
  bool current_value_recorded_ = false;
  // This starts true and turns false for good once a value cell arrives out of order.
  bool values_ascending_ = true;
  // Cell and format text pairs, in the order the cells arrived.
  CellMap<std::string>::Entries formats_found_;
};

// The reader owns its State through a unique_ptr. A moved-from reader holds none and must not be
// used again.
WorksheetMetadataReader::WorksheetMetadataReader(const FormatTable& formats, CaptureBudget& budget)
    : state_(std::make_unique<State>(formats, budget)) {}
WorksheetMetadataReader::~WorksheetMetadataReader() = default;
WorksheetMetadataReader::WorksheetMetadataReader(WorksheetMetadataReader&&) noexcept = default;

core::Status WorksheetMetadataReader::on_start_tag(std::optional<std::string_view> parent,
                                                   std::string_view name,
                                                   const XmlAttributeViews& attributes) {
  return state_->on_start_tag(parent, name, attributes);
}

bool WorksheetMetadataReader::value_element_seen(CellPosition position) const {
  return state_->value_element_seen(position);
}

core::Status WorksheetMetadataReader::on_row(const XmlAttributeViews& attributes) {
  return state_->on_row(attributes);
}
core::Status WorksheetMetadataReader::on_col(const XmlAttributeViews& attributes) {
  return state_->on_col(attributes);
}
core::Status WorksheetMetadataReader::on_merge_cell(const XmlAttributeViews& attributes) {
  return state_->on_merge_cell(attributes);
}
core::Status WorksheetMetadataReader::on_cell_at(CellPosition position, std::optional<uint32_t> s) {
  return state_->on_cell_at(position, s);
}
void WorksheetMetadataReader::on_value() { state_->on_value(); }
void WorksheetMetadataReader::on_formula() { state_->on_formula(); }

WorksheetMetadata WorksheetMetadataReader::finish() && { return std::move(*state_).finish(); }

// finish sorts value_cells, which this binary search needs; use it only on metadata that came from
// finish.
bool WorksheetMetadata::has_value_element(CellPosition position) const {
  return std::binary_search(value_cells.begin(), value_cells.end(), position);
}

// Relationships, then styles (which are charged to the budget), then formats, then the sheet list.
// The first failure is returned, and charges made before it stay in the budget.
core::Result<WorksheetMetadataPlan> read_worksheet_metadata_plan(const ZipArchive& package,
                                                                 CaptureBudget& budget) {
  auto relationships = read_relationships(package);
  if (!relationships) return relationships.take_error();

  // styles_part may be empty when no styles relationship was found.
  auto styles = read_styles_part(package, relationships->styles_part, budget);
  if (!styles) return styles.take_error();
  auto formats = resolve_cell_formats(*styles);
  if (!formats) return formats.take_error();

  auto sheets = read_sheet_list(package, *relationships);
  if (!sheets) return sheets.take_error();
  return WorksheetMetadataPlan{std::move(*formats), std::move(*sheets)};
}

// Walks one worksheet part. It returns that part's metadata, or the first failure the walk or the
// reader met.
core::Result<WorksheetMetadata> read_worksheet_part(const ZipArchive& package,
                                                    std::string_view part,
                                                    const FormatTable& formats,
                                                    CaptureBudget& budget) {
  WorksheetMetadataReader reader(formats, budget);
  // Worksheets hold millions of elements: their attributes are looked at
  // as views, never copied.
  MORVEK_TRY(walk_xml_part_with_views(
      package, part,
      [&reader](std::optional<std::string_view> parent, std::string_view name,
                const XmlAttributeViews& attributes) {
        return reader.on_start_tag(parent, name, attributes);
      }));
  return std::move(reader).finish();
}

// Sheets are read in workbook order and share one budget, so the cell limit covers them all, and
// the first failing sheet ends the read. Names are unique by read_sheet_list, so no emplace is
// dropped.
core::Result<WorksheetMetadataMap> read_worksheet_metadata(const ZipArchive& package,
                                                           CaptureBudget& budget) {
  auto plan = read_worksheet_metadata_plan(package, budget);
  if (!plan) return plan.take_error();
  WorksheetMetadataMap result;
  for (WorksheetPart& sheet : plan->sheets) {
    auto metadata = read_worksheet_part(package, sheet.part, plan->formats, budget);
    if (!metadata) return metadata.take_error();
    result.emplace(std::move(sheet.name), std::move(*metadata));
  }
  return result;
}

}  // namespace morvek::excel
