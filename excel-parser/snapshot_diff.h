#pragma once

// The typed comparison of two workbook snapshots: A, the older one, against
// B, the newer one. A pure computation: no files, no locks, no failure.
// The sheet-level differences come back as values that own their texts; the
// changed cells, which can run to millions, are handed one at a time to a
// visitor and point into the two snapshots, so the snapshots must outlive
// the walk.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "excel-parser/snapshot.h"

namespace morvek::excel {

enum class ChangeType : uint8_t { Added = 0, Removed = 1 };

struct MergedCellChange {
  std::string sheet;
  MergedCellRange range;
  ChangeType change_type = ChangeType::Added;
  friend bool operator==(const MergedCellChange&, const MergedCellChange&) = default;
};

// Both whole sheet_names lists, added and removed sheets included.
struct SheetOrderChange {
  std::vector<std::string> old_order;
  std::vector<std::string> new_order;
  friend bool operator==(const SheetOrderChange&, const SheetOrderChange&) = default;
};

struct VbaModuleChange {
  std::string name;
  std::optional<std::string> old_code;  // absent when A has no module of that name
  std::optional<std::string> new_code;  // absent when B has none
  friend bool operator==(const VbaModuleChange&, const VbaModuleChange&) = default;
};

struct SheetVisibilityChange {
  std::string sheet;
  SheetVisibility old_state = SheetVisibility::Visible;
  SheetVisibility new_state = SheetVisibility::Visible;
  friend bool operator==(const SheetVisibilityChange&, const SheetVisibilityChange&) = default;
};

struct WorkbookDiff {
  std::vector<std::string> added_sheets;    // name order
  std::vector<std::string> removed_sheets;  // name order
  // Per shared sheet in name order: its removed ranges, then its added ones,
  // each in range order.
  std::vector<MergedCellChange> merged_cell_changes;
  std::optional<SheetOrderChange> sheet_order_change;
  // Absent when the two sides cannot be compared; empty when compared and equal.
  std::optional<std::vector<VbaModuleChange>> vba_changes;
  std::optional<std::vector<SheetVisibilityChange>> sheet_visibility_changes;
  friend bool operator==(const WorkbookDiff&, const WorkbookDiff&) = default;
};

// Everything the comparison finds but the changed cells, which
// for_each_changed_cell walks.
WorkbookDiff diff_snapshots(const WorkbookSnapshot& a, const WorkbookSnapshot& b);

// One differing position as the comparison meets it: the six entries, each
// null where that side has none. It points into the two snapshots and lives
// only as long as the call it is handed to.
struct ChangedCell {
  std::string_view sheet;
  uint32_t row = 0;
  uint32_t col = 0;
  const CellValue* old_value = nullptr;
  const CellValue* new_value = nullptr;
  const std::string* old_formula = nullptr;
  const std::string* new_formula = nullptr;
  const std::string* old_format = nullptr;
  const std::string* new_format = nullptr;
};

// Hands every differing position of every shared sheet to `visit`: shared
// sheets in name order, positions in position order within a sheet. Nothing
// is copied: a report can write a million changed cells out as it meets them
// instead of holding them as values.
void for_each_changed_cell(const WorkbookSnapshot& a, const WorkbookSnapshot& b,
                           const std::function<void(const ChangedCell&)>& visit);

// Compared only when both sides captured their modules and neither holds two
// modules of one name.
std::optional<std::vector<VbaModuleChange>> diff_vba_modules(const WorkbookSnapshot& a,
                                                             const WorkbookSnapshot& b);

// Compared only when both sides have a visibility map naming exactly their
// own sheets.
std::optional<std::vector<SheetVisibilityChange>> diff_sheet_visibility(const WorkbookSnapshot& a,
                                                                        const WorkbookSnapshot& b);

// Equal only as the same variant with the same payload: Int 1 and Float 1.0
// differ; floats compare as numbers (0.0 equals -0.0); a DateTime also needs
// the same date system.
bool cell_values_equal(const CellValue& a, const CellValue& b);

}  // namespace morvek::excel
