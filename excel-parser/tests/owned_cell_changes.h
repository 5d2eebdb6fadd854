#pragma once

// The changed cells of a comparison, each copied out of the two snapshots
// into a value the test can keep and compare after the walk has ended.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "excel-parser/snapshot_diff.h"

namespace morvek::excel::testing {

// One changed position with all six sides, whether or not they took part in
// the difference.
struct OwnedCellChange {
  std::string sheet;
  uint32_t row = 0;
  uint32_t col = 0;
  std::optional<CellValue> old_value;
  std::optional<CellValue> new_value;
  std::optional<std::string> old_formula;
  std::optional<std::string> new_formula;
  std::optional<std::string> old_format;
  std::optional<std::string> new_format;
  friend bool operator==(const OwnedCellChange&, const OwnedCellChange&) = default;
};

template <class T>
std::optional<T> owned_copy(const T* side) {
  return side != nullptr ? std::optional<T>(*side) : std::nullopt;
}

// In the order for_each_changed_cell hands them over.
inline std::vector<OwnedCellChange> owned_cell_changes(const WorkbookSnapshot& a,
                                                       const WorkbookSnapshot& b) {
  std::vector<OwnedCellChange> changes;
  for_each_changed_cell(a, b, [&changes](const ChangedCell& cell) {
    changes.push_back(OwnedCellChange{std::string(cell.sheet), cell.row, cell.col,
                                      owned_copy(cell.old_value), owned_copy(cell.new_value),
                                      owned_copy(cell.old_formula), owned_copy(cell.new_formula),
                                      owned_copy(cell.old_format), owned_copy(cell.new_format)});
  });
  return changes;
}

}  // namespace morvek::excel::testing
