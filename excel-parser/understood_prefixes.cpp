#include "excel-parser/understood_prefixes.h"

#include <algorithm>
#include <functional>

namespace morvek::excel {
namespace {

// The table is kept at most half full, so that probes stay short.
constexpr size_t kFirstTableSize = 16;

}  // namespace

void UnderstoodPrefixes::open_element() { opened_.push_back(bindings_.size()); }

void UnderstoodPrefixes::declare(std::string_view prefix, std::string_view namespace_name) {
  const bool understood = std::find(understood_namespaces_.begin(), understood_namespaces_.end(),
                                    namespace_name) != understood_namespaces_.end();
  // Unbound and bound to a namespace not understood read alike.
  if (!understood && in_table_ == 0) return;
  const size_t hash = std::hash<std::string_view>{}(prefix);
  size_t slot = slot_of(prefix, hash);
  const uint32_t hidden = table_.empty() ? kNone : table_[slot].binding;
  const bool was_understood = hidden != kNone && bindings_[hidden].understood;
  if (understood == was_understood) return;  // the answer stays as it is

  if (hidden == kNone && (in_table_ + 1) * 2 > table_.size()) {
    grow_table();
    slot = slot_of(prefix, hash);
  }
  // A part holds far fewer than four thousand million declarations: its
  // size is limited well below that.
  const auto index = static_cast<uint32_t>(bindings_.size());
  bindings_.push_back({names_.size(), prefix.size(), hash, hidden, understood});
  names_.append(prefix);
  if (hidden == kNone) ++in_table_;
  table_[slot] = {index, static_cast<uint32_t>(hash)};
}

void UnderstoodPrefixes::close_element() {
  if (opened_.empty()) return;
  const size_t keep = opened_.back();
  opened_.pop_back();
  while (bindings_.size() > keep) {
    const Binding& binding = bindings_.back();
    const size_t slot = slot_of(name_of(binding), binding.hash);
    if (binding.hidden != kNone) {
      table_[slot].binding = binding.hidden;
    } else {
      remove_slot(slot);
    }
    names_.resize(binding.name_at);
    bindings_.pop_back();
  }
}

bool UnderstoodPrefixes::understood(std::string_view prefix) const {
  if (table_.empty()) return false;
  const uint32_t index = table_[slot_of(prefix, std::hash<std::string_view>{}(prefix))].binding;
  return index != kNone && bindings_[index].understood;
}

size_t UnderstoodPrefixes::slot_of(std::string_view prefix, size_t hash) const {
  if (table_.empty()) return 0;
  const size_t mask = table_.size() - 1;
  const auto short_hash = static_cast<uint32_t>(hash);
  for (size_t slot = short_hash & mask;; slot = (slot + 1) & mask) {
    const Slot& at = table_[slot];
    if (at.binding == kNone) return slot;
    ++name_comparisons_;
    if (at.hash == short_hash && name_of(bindings_[at.binding]) == prefix) return slot;
  }
}

void UnderstoodPrefixes::grow_table() {
  std::vector<Slot> old = std::move(table_);
  table_.assign(std::max(kFirstTableSize, old.size() * 2), Slot{});
  const size_t mask = table_.size() - 1;
  for (const Slot& moved : old) {
    if (moved.binding == kNone) continue;
    size_t slot = moved.hash & mask;
    while (table_[slot].binding != kNone) slot = (slot + 1) & mask;
    table_[slot] = moved;
  }
}

// Empties a slot and moves up the entries after it that probed past it, so
// that every entry stays reachable from its home slot.
void UnderstoodPrefixes::remove_slot(size_t slot) {
  const size_t mask = table_.size() - 1;
  size_t hole = slot;
  for (size_t next = (hole + 1) & mask; table_[next].binding != kNone; next = (next + 1) & mask) {
    const size_t home = table_[next].hash & mask;
    // The entry may fill the hole when its home does not lie in (hole, next].
    const bool home_after_hole =
        hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
    if (home_after_hole) continue;
    table_[hole] = table_[next];
    hole = next;
  }
  table_[hole] = Slot{};
  --in_table_;
}

}  // namespace morvek::excel
