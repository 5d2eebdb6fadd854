#pragma once

// A map from node id to a small value, stored in one flat array (open
// addressing, linear probing). Validation marks every node of a history on
// each commit; with node-based hash sets that marking cost more than the rest
// of the walk, since every mark was an allocation and a cache miss.
// Internal to the graph code: entries are only added or updated, never
// removed.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/uuid.h"

namespace morvek::graph::detail {

template <class Value>
class UuidFlatMap {
 public:
  explicit UuidFlatMap(size_t expected = 0) { rehash(capacity_for(expected)); }

  size_t size() const noexcept { return size_; }

  // The value under `id`, or null.
  Value* find(const core::Uuid& id) {
    size_t slot = home(id);
    while (used_[slot]) {
      if (keys_[slot] == id) return &values_[slot];
      slot = (slot + 1) & mask_;
    }
    return nullptr;
  }

  // Adds `id` with `value` unless present. Returns the entry and whether it
  // was added.
  std::pair<Value*, bool> try_emplace(const core::Uuid& id, const Value& value) {
    if ((size_ + 1) * 4 > keys_.size() * 3) rehash(keys_.size() * 2);
    size_t slot = home(id);
    while (used_[slot]) {
      if (keys_[slot] == id) return {&values_[slot], false};
      slot = (slot + 1) & mask_;
    }
    used_[slot] = 1;
    keys_[slot] = id;
    values_[slot] = value;
    ++size_;
    return {&values_[slot], true};
  }

 private:
  static size_t capacity_for(size_t expected) {
    size_t capacity = 16;
    while (capacity * 3 < expected * 4 + 4) capacity *= 2;
    return capacity;
  }

  size_t home(const core::Uuid& id) const {
    uint64_t low;
    uint64_t high;
    std::memcpy(&low, id.bytes.data(), sizeof low);
    std::memcpy(&high, id.bytes.data() + sizeof low, sizeof high);
    // Multiplicative mixing spreads ids that differ in few bits (hand-made
    // ones in files and tests) as well as random ones.
    const uint64_t mixed = (low ^ (high * 0x9E37'79B9'7F4A'7C15ULL)) * 0xBF58'476D'1CE4'E5B9ULL;
    return static_cast<size_t>(mixed >> shift_);
  }

  void rehash(size_t capacity) {
    std::vector<core::Uuid> old_keys = std::move(keys_);
    std::vector<Value> old_values = std::move(values_);
    std::vector<uint8_t> old_used = std::move(used_);
    keys_.assign(capacity, core::Uuid{});
    values_.assign(capacity, Value{});
    used_.assign(capacity, 0);
    mask_ = capacity - 1;
    shift_ = 64;
    for (size_t c = capacity; c > 1; c >>= 1) --shift_;
    size_ = 0;
    for (size_t i = 0; i < old_keys.size(); ++i) {
      if (old_used[i]) try_emplace(old_keys[i], old_values[i]);
    }
  }

  std::vector<core::Uuid> keys_;
  std::vector<Value> values_;
  std::vector<uint8_t> used_;
  size_t mask_ = 0;
  unsigned shift_ = 64;
  size_t size_ = 0;
};

}  // namespace morvek::graph::detail
