#include "excel-parser/understood_prefixes.h"

#include <algorithm>

namespace morvek::excel {

void UnderstoodPrefixes::open_element() { opened_.push_back(bindings_.size()); }

void UnderstoodPrefixes::declare(std::string_view prefix, std::string_view namespace_name) {
  const bool understood = std::find(understood_namespaces_.begin(), understood_namespaces_.end(),
                                    namespace_name) != understood_namespaces_.end();
  // Unbound and bound to a namespace not understood read alike.
  if (!understood && index_.empty()) return;
  auto at = index_.lower_bound(prefix);
  const bool bound = at != index_.end() && !index_.key_comp()(prefix, at->first);
  const uint32_t hidden = bound ? at->second : kNone;
  const bool was_understood = bound && bindings_[hidden].understood;
  if (understood == was_understood) return;  // the answer stays as it is

  // A part holds far fewer than four thousand million declarations: its
  // size is limited well below that.
  const auto index = static_cast<uint32_t>(bindings_.size());
  if (bound) {
    at->second = index;
  } else {
    // `at` is where the prefix belongs, so placing it there looks at no
    // more than its neighbours.
    at = index_.emplace_hint(at, prefix, index);
  }
  bindings_.push_back({at, hidden, understood});
}

void UnderstoodPrefixes::close_element() {
  if (opened_.empty()) return;
  const size_t keep = opened_.back();
  opened_.pop_back();
  while (bindings_.size() > keep) {
    const Binding& binding = bindings_.back();
    if (binding.hidden != kNone) {
      binding.entry->second = binding.hidden;
    } else {
      index_.erase(binding.entry);
    }
    bindings_.pop_back();
  }
}

bool UnderstoodPrefixes::understood(std::string_view prefix) const {
  if (index_.empty()) return false;
  const auto at = index_.find(prefix);
  return at != index_.end() && bindings_[at->second].understood;
}

}  // namespace morvek::excel
