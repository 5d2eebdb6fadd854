#pragma once

// Memory taken from the system in whole pages and given back to it as soon
// as it is freed, whichever thread frees it. For large buffers that one
// thread fills and another frees: from the ordinary heap such a buffer would
// go back to the filling thread's own arena, out of reach of the freeing
// thread's later allocations, and the process's peak memory would grow by
// all that passed between the two.

#include <cstddef>

namespace morvek::platform {

class PageBuffer {
 public:
  PageBuffer() = default;
  // Room for `capacity` bytes; a page becomes resident when first written.
  // Throws std::bad_alloc when the system refuses.
  explicit PageBuffer(size_t capacity);
  ~PageBuffer();
  PageBuffer(PageBuffer&& other) noexcept;
  PageBuffer& operator=(PageBuffer&& other) noexcept;
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;

  char* data() { return data_; }
  const char* data() const { return data_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return data_ == nullptr; }

  // Gives the whole pages past the first `size` bytes back to the system.
  void shrink_to(size_t size);

 private:
  void release();

  char* data_ = nullptr;
  size_t capacity_ = 0;  // whole pages
};

}  // namespace morvek::platform
