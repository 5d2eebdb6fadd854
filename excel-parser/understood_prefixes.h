#pragma once

// The namespace prefixes in scope at a point of a part, as a reader that
// understands only some namespaces needs them: for each prefix, whether its
// innermost binding names one of those namespaces. A prefix that no
// declaration binds is not understood.
//
// Only what changes that answer is kept: a declaration that binds a prefix
// as it already stands (a namespace the reader does not understand for an
// unbound prefix, or the same kind as the binding it hides) costs nothing,
// and the others are indexed by prefix, so a look-up costs the same however
// many declarations are in scope.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvek::excel {

class UnderstoodPrefixes {
 public:
  explicit UnderstoodPrefixes(std::span<const std::string_view> understood_namespaces)
      : understood_namespaces_(understood_namespaces) {}

  // The declarations of an element come between its open_element and the
  // next open_element; close_element drops those of the innermost open one.
  void open_element();
  void declare(std::string_view prefix, std::string_view namespace_name);
  void close_element();

  // True when the innermost binding of `prefix` names an understood namespace.
  bool understood(std::string_view prefix) const;

  // How many stored prefixes the look-ups and declarations have looked at
  // so far: their cost, for tests. Counting
  // makes a look-up a write, so one scope serves one thread at a time.
  uint64_t name_comparisons() const { return name_comparisons_; }
  // How many bindings are kept right now: the memory in use, for tests.
  size_t kept_bindings() const { return bindings_.size(); }

 private:
  static constexpr uint32_t kNone = 0xFFFF'FFFF;

  // A binding that changed the answer for its prefix, innermost last.
  struct Binding {
    size_t name_at;  // in names_
    size_t name_size;
    size_t hash;
    uint32_t hidden;  // the binding it hides, or kNone
    bool understood;
  };

  std::string_view name_of(const Binding& binding) const {
    return std::string_view(names_).substr(binding.name_at, binding.name_size);
  }
  // The slot of the table that holds the innermost binding of `prefix`, or
  // the empty slot where it would go.
  size_t slot_of(std::string_view prefix, size_t hash) const;
  void grow_table();
  void remove_slot(size_t slot);

  std::span<const std::string_view> understood_namespaces_;
  std::string names_;              // the prefixes of bindings_, one after another
  std::vector<Binding> bindings_;  // in document order, innermost last
  std::vector<size_t> opened_;     // per open element: bindings_ before its own
  // Open addressing with linear probing: per slot, the index in bindings_
  // of the innermost binding of one prefix (kNone for an empty slot) and
  // the low bits of the prefix's hash, where its probe begins, so that a
  // probe past another prefix mostly settles without a look at its binding.
  struct Slot {
    uint32_t binding = kNone;
    uint32_t hash = 0;
  };
  std::vector<Slot> table_;
  size_t in_table_ = 0;
  mutable uint64_t name_comparisons_ = 0;
};

}  // namespace morvek::excel
