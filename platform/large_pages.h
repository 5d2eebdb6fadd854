#pragma once

// Large buffers filled soon after they are made ask to be backed by large
// pages. Each small page first touched costs a fault, and on a virtual
// machine every fault is an exit to the hypervisor: for the hundreds of
// megabytes a large comparison writes, those faults cost more than the
// writing itself. Where the system offers no such pages, nothing changes.

#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

namespace morvek::platform {

// Below this, a buffer is left as it is.
inline constexpr size_t kLargePagesFrom = size_t{8} << 20;

// Asks for large pages for the whole large pages inside [data, data + size).
void advise_large_pages(void* data, size_t size);

// The same for the room a string has reserved, before it is filled.
void advise_large_pages(std::string& room);

// Makes room for `capacity` elements, asking for large pages before the
// elements move in; a vector that grows by doubling would otherwise touch
// each new buffer page by page as it moves.
template <class T>
void reserve_in_large_pages(std::vector<T>& elements, size_t capacity) {
  if (capacity <= elements.capacity()) return;
  if (capacity * sizeof(T) < kLargePagesFrom) {
    elements.reserve(capacity);
    return;
  }
  std::vector<T> room;
  room.reserve(capacity);
  advise_large_pages(room.data(), room.capacity() * sizeof(T));
  room.insert(room.end(), std::make_move_iterator(elements.begin()),
              std::make_move_iterator(elements.end()));
  elements.swap(room);
}

}  // namespace morvek::platform
