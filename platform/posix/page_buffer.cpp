/*
 * Keeps a byte buffer in its own anonymous memory mapping, rounded up to whole pages, so capacity
 * can exceed what was asked. Shrinking unmaps whole pages from the end, and moves hand the mapping
 * over and empty the source, so one object unmaps it.
 */
#include "platform/page_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>
#include <utility>

namespace morvek::platform {
namespace {

size_t page_size() {
  static const size_t size = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

size_t whole_pages(size_t bytes) {
  const size_t page = page_size();
  return (bytes + page - 1) / page * page;
}

}  // namespace

PageBuffer::PageBuffer(size_t capacity) {
  // Zero capacity maps nothing.
  if (capacity == 0) return;
  const size_t length = whole_pages(capacity);
  void* mapped =
      ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<char*>(mapped);
  capacity_ = length;
}

PageBuffer::~PageBuffer() { release(); }

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void PageBuffer::shrink_to(size_t size) {
  if (data_ == nullptr) return;
  // With 4096-byte pages, shrinking a capacity of 16384 to 5000 keeps 8192 and unmaps the last two
  // pages; a size of zero releases everything.
  const size_t keep = whole_pages(size);
  if (keep >= capacity_) return;
  if (keep == 0) {
    release();
    return;
  }
  ::munmap(data_ + keep, capacity_ - keep);
  capacity_ = keep;
}

void PageBuffer::release() {
  if (data_ != nullptr) ::munmap(data_, capacity_);
  data_ = nullptr;
  capacity_ = 0;
}

}  // namespace morvek::platform
