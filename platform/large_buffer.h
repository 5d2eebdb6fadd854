#pragma once

// Room for the program's own large buffers (the cells of a sheet of a
// million, the text of a comparison's report) in mappings of their own,
// backed by large pages where the system offers them, and unmapped whole
// when freed.
//
// Each small page first touched costs a fault, and on a virtual machine
// every fault is an exit to the hypervisor: for the hundreds of megabytes a
// large comparison writes, those faults cost more than the writing itself.
// Asking for large pages is advice that stays on the range it was given: on
// heap memory it would outlive the buffer and keep whatever the heap put
// there later in large pages for good. A mapping made here for one buffer
// holds nothing else and goes back to the system with it, advice and all.
//
// Smaller buffers come from the heap as usual.

#include <cstddef>
#include <memory>
#include <new>
#include <string>

namespace morvek::platform {

// From this size on, a buffer gets a mapping of its own.
inline constexpr size_t kLargeBufferFrom = size_t{8} << 20;

// A mapping of at least `bytes`, aligned to a large page and advised to be
// backed by large pages. Throws std::bad_alloc when the system refuses.
void* map_large_buffer(size_t bytes);
// Unmaps what map_large_buffer(bytes) gave.
void unmap_large_buffer(void* data, size_t bytes) noexcept;

// Asks for large pages for the room a string has reserved, before it is
// filled, when that room is certainly a mapping of its own: larger than any
// heap of a thread may be (kHeapLimit: the C library's heaps other than the
// main one are at most 64 MiB on 64-bit systems) and outside the main heap
// (from where it began, as the kernel tells, to the current break). Such room
// is unmapped when the string lets it go, and the advice with it. Strings
// are the heap's, so no other room is advised; under the sanitizers, whose
// allocator keeps freed memory a while, nothing is.
inline constexpr size_t kHeapLimit = size_t{64} << 20;
void advise_large_pages_if_own_mapping(std::string& room);

// The allocator of containers that may grow large: requests of
// kLargeBufferFrom bytes or more are mappings of their own, the rest comes
// from std::allocator. Stateless; all instances are equal.
template <class T>
struct LargeBufferAllocator {
  using value_type = T;

  LargeBufferAllocator() = default;
  template <class U>
  LargeBufferAllocator(const LargeBufferAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    if (n * sizeof(T) < kLargeBufferFrom) return std::allocator<T>().allocate(n);
    return static_cast<T*>(map_large_buffer(n * sizeof(T)));
  }
  void deallocate(T* data, size_t n) noexcept {
    if (n * sizeof(T) < kLargeBufferFrom) {
      std::allocator<T>().deallocate(data, n);
    } else {
      unmap_large_buffer(data, n * sizeof(T));
    }
  }

  template <class U>
  friend bool operator==(const LargeBufferAllocator&, const LargeBufferAllocator<U>&) noexcept {
    return true;
  }
};

}  // namespace morvek::platform
