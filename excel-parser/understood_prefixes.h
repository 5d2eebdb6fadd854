#pragma once

// The namespace prefixes in scope at a point of a part, as a reader that
// understands only some namespaces needs them: for each prefix, whether its
// innermost binding names one of those namespaces. A prefix that no
// declaration binds is not understood.
//
// Only what changes that answer is kept: a declaration that binds a prefix
// as it already stands (a namespace the reader does not understand for an
// unbound prefix, or the same kind as the binding it hides) costs nothing,
// and the others are indexed by prefix.
//
// The index is ordered by the prefixes' bytes, so its cost does not depend
// on what the names are: the part's author picks them, and names chosen to
// collide under a hash with a known seed would turn a hash table into a
// list. A declaration or a look-up compares its prefix with those along one
// path of a balanced tree, at most twice the logarithm of the prefixes
// kept, and each comparison stops within the length of its prefix; closing
// an element compares nothing.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvek::excel {

class UnderstoodPrefixes {
 public:
  explicit UnderstoodPrefixes(std::span<const std::string_view> understood_namespaces)
      : understood_namespaces_(understood_namespaces) {}
  // The index counts into this object's own counter.
  UnderstoodPrefixes(const UnderstoodPrefixes&) = delete;
  UnderstoodPrefixes& operator=(const UnderstoodPrefixes&) = delete;

  // The declarations of an element come between its open_element and the
  // next open_element; close_element drops those of the innermost open one.
  void open_element();
  void declare(std::string_view prefix, std::string_view namespace_name);
  // All the declarations of one element at once, as declare would take
  // them one by one (a prefix given twice: the later binding stands). They
  // go into the index in the order of their prefixes, so that each walks
  // nearly the path the one before it walked: in the order the part writes
  // them, names chosen to scatter would send every walk through memory no
  // other walk has just touched. The k-th of `count` declarations is
  // declaration_at(k).
  struct Declaration {
    std::string_view prefix;
    std::string_view namespace_name;
  };
  void declare_all(size_t count, const std::function<Declaration(size_t)>& declaration_at);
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

  // A prefix with its first eight bytes packed into one number, the first
  // byte highest and missing bytes zero: two heads that differ order their
  // prefixes as their bytes do, so most comparisons settle on one number
  // read from the tree node itself.
  struct Prefix {
    uint64_t head;
    std::string_view name;
  };
  static Prefix prefix_of(std::string_view name);
  bool understood_namespace(std::string_view namespace_name) const;
  struct StoredPrefix {
    uint64_t head;
    std::string name;
    // Not explicit: the index compares what it holds and what it is asked
    // for through one order.
    operator Prefix() const { return {head, name}; }
  };
  // Byte order of prefixes, counting each comparison.
  class CountedOrder {
   public:
    using is_transparent = void;
    explicit CountedOrder(uint64_t* comparisons) : comparisons_(comparisons) {}
    bool operator()(const Prefix& left, const Prefix& right) const {
      ++*comparisons_;
      if (left.head != right.head) return left.head < right.head;
      return left.name < right.name;
    }

   private:
    uint64_t* comparisons_;
  };
  // Per prefix, the index in bindings_ of its innermost binding.
  using Index = std::map<StoredPrefix, uint32_t, CountedOrder>;

  // A binding that changed the answer for its prefix, innermost last.
  struct Binding {
    Index::iterator entry;  // its prefix in index_
    uint32_t hidden;        // the binding it hides, or kNone
    bool understood;
  };

  std::span<const std::string_view> understood_namespaces_;
  mutable uint64_t name_comparisons_ = 0;
  Index index_{CountedOrder(&name_comparisons_)};
  std::vector<Binding> bindings_;  // in document order, innermost last
  std::vector<size_t> opened_;     // per open element: bindings_ before its own
  // declare_all's declarations in the order they go in, kept for its room.
  struct Ordered {
    uint64_t head;   // of the prefix
    uint32_t place;  // among the declarations as given
    Declaration declaration;
  };
  std::vector<Ordered> order_;
};

}  // namespace morvek::excel
