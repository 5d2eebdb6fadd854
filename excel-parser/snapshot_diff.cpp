#include "excel-parser/snapshot_diff.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <string_view>

namespace morvek::excel {
namespace {

// A position as one number that orders as the position does: row, then column.
constexpr uint64_t position_key(CellPosition position) {
  return (uint64_t{position.row} << 32) | position.col;
}

// The key an exhausted cursor offers: no position is ordered after it, though
// the last possible position shares it, so it alone never ends the walk.
constexpr uint64_t kPastTheEnd = ~uint64_t{0};

// Walks one sorted per-cell map alongside the others: the comparison visits
// every position that any of the six maps holds, in position order, by always
// stepping to the smallest head. No set of positions is ever built.
template <class V>
class Cursor {
 public:
  explicit Cursor(const CellMap<V>& map) : it_(map.begin()), end_(map.end()) {}

  bool done() const { return it_ == end_; }
  // This map's next position, or kPastTheEnd once it has none.
  uint64_t head() const { return it_ == end_ ? kPastTheEnd : position_key(it_->first); }

  // The entry at `key`, stepping past it; null when this map has none there.
  const V* take(uint64_t key) {
    if (it_ == end_ || position_key(it_->first) != key) return nullptr;
    return &(it_++)->second;
  }

 private:
  typename CellMap<V>::const_iterator it_;
  typename CellMap<V>::const_iterator end_;
};

bool texts_differ(const std::string* a, const std::string* b) {
  if ((a == nullptr) != (b == nullptr)) return true;
  return a != nullptr && *a != *b;
}

void diff_cells(std::string_view name, const SheetSnapshot& a, const SheetSnapshot& b,
                const std::function<void(const ChangedCell&)>& visit) {
  Cursor<CellValue> old_values(a.cells);
  Cursor<CellValue> new_values(b.cells);
  Cursor<std::string> old_formulas(a.formulas);
  Cursor<std::string> new_formulas(b.formulas);
  Cursor<std::string> old_formats(a.number_formats);
  Cursor<std::string> new_formats(b.number_formats);
  for (;;) {
    const uint64_t at = std::min({old_values.head(), new_values.head(), old_formulas.head(),
                                  new_formulas.head(), old_formats.head(), new_formats.head()});
    if (at == kPastTheEnd && old_values.done() && new_values.done() && old_formulas.done() &&
        new_formulas.done() && old_formats.done() && new_formats.done()) {
      return;
    }
    const ChangedCell cell{name,
                           static_cast<uint32_t>(at >> 32),
                           static_cast<uint32_t>(at),
                           old_values.take(at),
                           new_values.take(at),
                           old_formulas.take(at),
                           new_formulas.take(at),
                           old_formats.take(at),
                           new_formats.take(at)};
    const bool values_differ =
        (cell.old_value == nullptr) != (cell.new_value == nullptr) ||
        (cell.old_value != nullptr && !cell_values_equal(*cell.old_value, *cell.new_value));
    if (values_differ || texts_differ(cell.old_formula, cell.new_formula) ||
        texts_differ(cell.old_format, cell.new_format)) {
      visit(cell);
    }
  }
}

std::vector<MergedCellRange> range_set(std::vector<MergedCellRange> ranges) {
  std::sort(ranges.begin(), ranges.end());
  ranges.erase(std::unique(ranges.begin(), ranges.end()), ranges.end());
  return ranges;
}

void diff_merged_cells(const std::string& name, const SheetSnapshot& a, const SheetSnapshot& b,
                       std::vector<MergedCellChange>& out) {
  const std::vector<MergedCellRange> old_ranges = range_set(a.merged_cells);
  const std::vector<MergedCellRange> new_ranges = range_set(b.merged_cells);
  std::vector<MergedCellRange> only;
  std::set_difference(old_ranges.begin(), old_ranges.end(), new_ranges.begin(), new_ranges.end(),
                      std::back_inserter(only));
  for (const MergedCellRange& range : only) {
    out.push_back(MergedCellChange{name, range, ChangeType::Removed});
  }
  only.clear();
  std::set_difference(new_ranges.begin(), new_ranges.end(), old_ranges.begin(), old_ranges.end(),
                      std::back_inserter(only));
  for (const MergedCellRange& range : only) {
    out.push_back(MergedCellChange{name, range, ChangeType::Added});
  }
}

// True when `names` lists every sheet of the snapshot exactly once.
bool names_every_sheet_once(const std::vector<std::string>& names,
                            const std::map<std::string, SheetSnapshot>& sheets) {
  if (names.size() != sheets.size()) return false;
  std::vector<std::string_view> sorted(names.begin(), names.end());
  std::sort(sorted.begin(), sorted.end());
  // The keys are distinct and sorted, so equal sequences also rule out a
  // name listed twice.
  return std::equal(sorted.begin(), sorted.end(), sheets.begin(),
                    [](std::string_view name, const auto& entry) { return name == entry.first; });
}

std::vector<std::string_view> shared_in_order(const std::vector<std::string>& names,
                                              const std::map<std::string, SheetSnapshot>& other) {
  std::vector<std::string_view> out;
  for (const std::string& name : names) {
    if (other.contains(name)) out.push_back(name);
  }
  return out;
}

std::optional<SheetOrderChange> diff_sheet_order(const WorkbookSnapshot& a,
                                                 const WorkbookSnapshot& b) {
  const std::vector<std::string>& old_names = a.metadata.sheet_names;
  const std::vector<std::string>& new_names = b.metadata.sheet_names;
  if (!names_every_sheet_once(old_names, a.sheets) ||
      !names_every_sheet_once(new_names, b.sheets)) {
    return std::nullopt;
  }
  if (shared_in_order(old_names, b.sheets) == shared_in_order(new_names, a.sheets)) {
    return std::nullopt;
  }
  return SheetOrderChange{old_names, new_names};
}

// Module name to code, or nothing when a name occurs twice.
std::optional<std::map<std::string_view, const std::string*>> modules_by_name(
    const std::vector<VbaModule>& modules) {
  std::map<std::string_view, const std::string*> by_name;
  for (const VbaModule& module : modules) by_name.emplace(module.name, &module.code);
  if (by_name.size() != modules.size()) return std::nullopt;
  return by_name;
}

template <class V>
bool keys_equal(const std::map<std::string, V>& visibility,
                const std::map<std::string, SheetSnapshot>& sheets) {
  return visibility.size() == sheets.size() &&
         std::equal(visibility.begin(), visibility.end(), sheets.begin(),
                    [](const auto& x, const auto& y) { return x.first == y.first; });
}

// A sheet both snapshots hold.
struct SharedSheet {
  const std::string* name;  // the key; a stored sheet's own name may differ
  const SheetSnapshot* old_sheet;
  const SheetSnapshot* new_sheet;
};

// The shared sheets in name order; `diff`, when given, also gets the added
// and removed ones.
std::vector<SharedSheet> sheets_of(const WorkbookSnapshot& a, const WorkbookSnapshot& b,
                                   WorkbookDiff* diff) {
  std::vector<SharedSheet> shared;
  auto old_it = a.sheets.begin();
  auto new_it = b.sheets.begin();
  while (old_it != a.sheets.end() || new_it != b.sheets.end()) {
    if (new_it == b.sheets.end() || (old_it != a.sheets.end() && old_it->first < new_it->first)) {
      if (diff != nullptr) diff->removed_sheets.push_back(old_it->first);
      ++old_it;
    } else if (old_it == a.sheets.end() || new_it->first < old_it->first) {
      if (diff != nullptr) diff->added_sheets.push_back(new_it->first);
      ++new_it;
    } else {
      shared.push_back(SharedSheet{&old_it->first, &old_it->second, &new_it->second});
      ++old_it;
      ++new_it;
    }
  }
  return shared;
}

}  // namespace

bool cell_values_equal(const CellValue& a, const CellValue& b) {
  // The payload types compare member by member, floats as numbers, and a
  // variant never equals another alternative, which is the rule exactly.
  return a == b;
}

std::optional<std::vector<VbaModuleChange>> diff_vba_modules(const WorkbookSnapshot& a,
                                                             const WorkbookSnapshot& b) {
  if (!a.metadata.vba_modules_captured || !b.metadata.vba_modules_captured) return std::nullopt;
  const auto old_modules = modules_by_name(a.metadata.vba_modules);
  const auto new_modules = modules_by_name(b.metadata.vba_modules);
  if (!old_modules || !new_modules) return std::nullopt;
  std::vector<VbaModuleChange> changes;
  auto old_it = old_modules->begin();
  auto new_it = new_modules->begin();
  while (old_it != old_modules->end() || new_it != new_modules->end()) {
    if (new_it == new_modules->end() ||
        (old_it != old_modules->end() && old_it->first < new_it->first)) {
      changes.push_back(VbaModuleChange{std::string(old_it->first), *old_it->second, std::nullopt});
      ++old_it;
    } else if (old_it == old_modules->end() || new_it->first < old_it->first) {
      changes.push_back(VbaModuleChange{std::string(new_it->first), std::nullopt, *new_it->second});
      ++new_it;
    } else {
      if (*old_it->second != *new_it->second) {
        changes.push_back(
            VbaModuleChange{std::string(old_it->first), *old_it->second, *new_it->second});
      }
      ++old_it;
      ++new_it;
    }
  }
  return changes;
}

std::optional<std::vector<SheetVisibilityChange>> diff_sheet_visibility(const WorkbookSnapshot& a,
                                                                        const WorkbookSnapshot& b) {
  const auto& old_states = a.metadata.sheet_visibility;
  const auto& new_states = b.metadata.sheet_visibility;
  if (!old_states || !new_states) return std::nullopt;
  if (!keys_equal(*old_states, a.sheets) || !keys_equal(*new_states, b.sheets)) return std::nullopt;
  std::vector<SheetVisibilityChange> changes;
  for (const auto& [sheet, old_state] : *old_states) {
    auto it = new_states->find(sheet);
    if (it != new_states->end() && it->second != old_state) {
      changes.push_back(SheetVisibilityChange{sheet, old_state, it->second});
    }
  }
  return changes;
}

WorkbookDiff diff_snapshots(const WorkbookSnapshot& a, const WorkbookSnapshot& b) {
  WorkbookDiff diff;
  for (const SharedSheet& sheet : sheets_of(a, b, &diff)) {
    diff_merged_cells(*sheet.name, *sheet.old_sheet, *sheet.new_sheet, diff.merged_cell_changes);
  }
  diff.sheet_order_change = diff_sheet_order(a, b);
  diff.vba_changes = diff_vba_modules(a, b);
  diff.sheet_visibility_changes = diff_sheet_visibility(a, b);
  return diff;
}

void for_each_changed_cell(const WorkbookSnapshot& a, const WorkbookSnapshot& b,
                           const std::function<void(const ChangedCell&)>& visit) {
  for (const SharedSheet& sheet : sheets_of(a, b, nullptr)) {
    diff_cells(*sheet.name, *sheet.old_sheet, *sheet.new_sheet, visit);
  }
}

}  // namespace morvek::excel
