#pragma once

// The in-memory picture of one workbook at one moment. Plain values: copies
// are deep and nothing is shared between two snapshots.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "excel-parser/cell_map.h"

namespace morvek::excel {

struct EmptyCell {
  friend bool operator==(const EmptyCell&, const EmptyCell&) = default;
};
struct StringCell {
  std::string value;
  friend bool operator==(const StringCell&, const StringCell&) = default;
};
struct IntCell {
  int64_t value = 0;
  friend bool operator==(const IntCell&, const IntCell&) = default;
};
struct FloatCell {
  double value = 0;  // always finite
  friend bool operator==(const FloatCell&, const FloatCell&) = default;
};
struct BoolCell {
  bool value = false;
  friend bool operator==(const BoolCell&, const BoolCell&) = default;
};
// The error value by name: "Div0", "NA", "Name", "Null", "Num", "Ref", "Value", "GettingData".
struct ErrorCell {
  std::string value;
  friend bool operator==(const ErrorCell&, const ErrorCell&) = default;
};
// A date or date-time as the serial number in days of its workbook's date system.
struct DateTimeCell {
  double serial = 0;  // always finite
  bool is_1904 = false;
  friend bool operator==(const DateTimeCell&, const DateTimeCell&) = default;
};
// An elapsed time in days.
struct DurationCell {
  double value = 0;  // always finite
  friend bool operator==(const DurationCell&, const DurationCell&) = default;
};
// ISO 8601 texts kept exactly as the cell holds them.
struct DateTimeIsoCell {
  std::string value;
  friend bool operator==(const DateTimeIsoCell&, const DateTimeIsoCell&) = default;
};
struct DurationIsoCell {
  std::string value;
  friend bool operator==(const DurationIsoCell&, const DurationIsoCell&) = default;
};

// The alternatives stand in declaration order; the stored form and the
// comparison rely on that order.
using CellValue = std::variant<EmptyCell, StringCell, IntCell, FloatCell, BoolCell, ErrorCell,
                               DateTimeCell, DurationCell, DateTimeIsoCell, DurationIsoCell>;

// The variant names in declaration order, as the stored form writes them.
inline constexpr std::string_view kCellValueVariantNames[] = {
    "Empty", "String",   "Int",      "Float",       "Bool",
    "Error", "DateTime", "Duration", "DateTimeIso", "DurationIso"};

// One merged rectangle, 0-based and inclusive. Ordered by the four fields in turn.
struct MergedCellRange {
  uint32_t start_row = 0;
  uint32_t start_col = 0;
  uint32_t end_row = 0;
  uint32_t end_col = 0;

  friend auto operator<=>(const MergedCellRange&, const MergedCellRange&) = default;
};

enum class SheetVisibility : uint8_t { Visible, Hidden, VeryHidden };

struct VbaModule {
  std::string name;
  std::string code;
  friend bool operator==(const VbaModule&, const VbaModule&) = default;
};

struct SheetSnapshot {
  std::string name;
  CellMap<CellValue> cells;
  CellMap<std::string> formulas;
  CellMap<std::string> number_formats;
  std::vector<MergedCellRange> merged_cells;

  friend bool operator==(const SheetSnapshot&, const SheetSnapshot&) = default;
};

struct WorkbookMetadata {
  std::vector<std::string> sheet_names;  // the workbook's own order
  // Absent only in payloads written before the field existed; an absent map
  // stays distinguishable from an empty one.
  std::optional<std::map<std::string, SheetVisibility>> sheet_visibility;
  uint64_t cell_count = 0;
  std::vector<VbaModule> vba_modules;
  bool vba_modules_captured = false;

  friend bool operator==(const WorkbookMetadata&, const WorkbookMetadata&) = default;
};

struct WorkbookSnapshot {
  // Keyed by sheet name in byte order of the UTF-8 text (B < Z < a).
  std::map<std::string, SheetSnapshot> sheets;
  WorkbookMetadata metadata;

  friend bool operator==(const WorkbookSnapshot&, const WorkbookSnapshot&) = default;
};

std::string_view visibility_text(SheetVisibility visibility);
std::optional<SheetVisibility> parse_visibility_text(std::string_view text);

}  // namespace morvek::excel
