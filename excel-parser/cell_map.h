#pragma once

// The per-cell maps of a sheet. A workbook may hold millions of cells, nearly
// all in one sheet, so a map is one sorted vector of (position, value) pairs:
// in-order traversal is a linear scan and there is no node per cell. A large
// one is a mapping of its own (platform/large_buffer.h).

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/large_buffer.h"

namespace morvek::excel {

// 0-based row and column: (0, 0) is A1, (1048575, 16383) is XFD1048576.
// Ordered by row first, then column.
struct CellPosition {
  uint32_t row = 0;
  uint32_t col = 0;

  friend constexpr auto operator<=>(const CellPosition&, const CellPosition&) = default;
};

template <class V>
class CellMap {
 public:
  using Entry = std::pair<CellPosition, V>;
  using Entries = std::vector<Entry, platform::LargeBufferAllocator<Entry>>;
  using const_iterator = typename Entries::const_iterator;

  CellMap() = default;

  // Builds a map from entries in any order; of two entries at one position
  // the later one wins.
  static CellMap from_entries(Entries entries) {
    const bool strictly_ordered =
        std::adjacent_find(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
          return !(a.first < b.first);
        }) == entries.end();
    if (strictly_ordered) {
      // The usual case: a stored map comes back in the order it was written.
      CellMap map;
      map.entries_ = std::move(entries);
      return map;
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.first < b.first; });
    CellMap map;
    map.entries_.reserve(entries.size());
    for (auto& entry : entries) {
      if (!map.entries_.empty() && map.entries_.back().first == entry.first) {
        map.entries_.back().second = std::move(entry.second);
      } else {
        map.entries_.push_back(std::move(entry));
      }
    }
    return map;
  }
  // The same from entries held elsewhere, moved in one by one.
  template <class Allocator>
  requires(!std::is_same_v<std::vector<Entry, Allocator>, Entries>) static CellMap
      from_entries(std::vector<Entry, Allocator> entries) {
    return from_entries(
        Entries(std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end())));
  }

  // Inserts or replaces. Appending in position order is the fast path the
  // reader takes; an out-of-order insert shifts the tail.
  void insert_or_assign(CellPosition position, V value) {
    if (entries_.empty() || entries_.back().first < position) {
      entries_.emplace_back(position, std::move(value));
      return;
    }
    auto it = lower_bound(position);
    if (it != entries_.end() && it->first == position) {
      it->second = std::move(value);
    } else {
      entries_.emplace(it, position, std::move(value));
    }
  }

  const V* find(CellPosition position) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), position,
                               [](const Entry& e, const CellPosition& p) { return e.first < p; });
    if (it == entries_.end() || it->first != position) return nullptr;
    return &it->second;
  }

  bool contains(CellPosition position) const { return find(position) != nullptr; }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void reserve(size_t n) { entries_.reserve(n); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  const Entries& entries() const { return entries_; }

  friend bool operator==(const CellMap&, const CellMap&) = default;

 private:
  typename Entries::iterator lower_bound(CellPosition position) {
    return std::lower_bound(entries_.begin(), entries_.end(), position,
                            [](const Entry& e, const CellPosition& p) { return e.first < p; });
  }

  Entries entries_;
};

// Collects the entries of a map in the order a part gives them and builds
// the map once at the end: in order they are taken as they are, out of order
// they are sorted once, so cells written bottom-up cost n log n and not the
// shifting of the tail at every insert. Of two entries at one position the
// later one wins, as with insert_or_assign.
template <class V>
class CellMapBuilder {
 public:
  void reserve(size_t n) { entries_.reserve(n); }
  void add(CellPosition position, V&& value) { entries_.emplace_back(position, std::move(value)); }
  size_t size() const { return entries_.size(); }
  // In the order they were added.
  const typename CellMap<V>::Entries& entries() const { return entries_; }
  CellMap<V> build() && { return CellMap<V>::from_entries(std::move(entries_)); }

 private:
  typename CellMap<V>::Entries entries_;
};

}  // namespace morvek::excel
