#include "excel-parser/understood_prefixes.h"

#include <algorithm>

namespace morvek::excel {

UnderstoodPrefixes::Prefix UnderstoodPrefixes::prefix_of(std::string_view name) {
  uint64_t head = 0;
  for (size_t k = 0; k < 8; ++k) {
    head = head << 8 | (k < name.size() ? static_cast<unsigned char>(name[k]) : 0u);
  }
  return {head, name};
}

bool UnderstoodPrefixes::understood_namespace(std::string_view namespace_name) const {
  return std::find(understood_namespaces_.begin(), understood_namespaces_.end(), namespace_name) !=
         understood_namespaces_.end();
}

void UnderstoodPrefixes::open_element() { opened_.push_back(bindings_.size()); }

void UnderstoodPrefixes::declare(std::string_view prefix, std::string_view namespace_name) {
  const bool understood = understood_namespace(namespace_name);
  // Unbound and bound to a namespace not understood read alike.
  if (!understood && index_.empty()) return;
  const Prefix key = prefix_of(prefix);
  auto at = index_.lower_bound(key);
  const bool bound = at != index_.end() && !index_.key_comp()(key, at->first);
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
    at = index_.emplace_hint(at, StoredPrefix{key.head, std::string(prefix)}, index);
  }
  bindings_.push_back({at, hidden, understood});
}

void UnderstoodPrefixes::declare_all(size_t count,
                                     const std::function<Declaration(size_t)>& declaration_at) {
  // Unbound and bound to a namespace not understood read alike, so with
  // nothing bound only an understood namespace can change an answer: many
  // foreign declarations then cost one pass, no sort and no room.
  bool any_understood = !index_.empty();
  for (size_t k = 0; k < count && !any_understood; ++k) {
    any_understood = understood_namespace(declaration_at(k).namespace_name);
  }
  if (!any_understood) return;
  // Each entry holds all the sort and the declaration need, so that
  // neither reaches back into the caller's scattered attributes. An
  // element's declarations sit in one start tag, which holds far fewer than
  // four thousand million bytes.
  order_.clear();
  for (size_t k = 0; k < count; ++k) {
    const Declaration declaration = declaration_at(k);
    order_.push_back({prefix_of(declaration.prefix).head, static_cast<uint32_t>(k), declaration});
  }
  std::sort(order_.begin(), order_.end(), [](const Ordered& left, const Ordered& right) {
    if (left.head != right.head) return left.head < right.head;
    const int bytes = left.declaration.prefix.compare(right.declaration.prefix);
    return bytes != 0 ? bytes < 0 : left.place < right.place;
  });
  for (const Ordered& entry : order_) {
    declare(entry.declaration.prefix, entry.declaration.namespace_name);
  }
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
  const auto at = index_.find(prefix_of(prefix));
  return at != index_.end() && bindings_[at->second].understood;
}

}  // namespace morvek::excel
