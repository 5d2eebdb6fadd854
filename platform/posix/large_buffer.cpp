#include "platform/large_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "platform/sanitized_allocator.h"

namespace morvek::platform {
namespace {

constexpr size_t kLargePage = size_t{2} << 20;

size_t whole_large_pages(size_t bytes) {
  return (bytes + kLargePage - 1) / kLargePage * kLargePage;
}

// Where the main heap begins: field 47 of /proc/self/stat, which counts
// from the field after the command's name (the name may hold anything but
// ends at the last ')'). Zero when it cannot be read: then every address is
// taken as possibly in the main heap.
uintptr_t read_main_heap_start() {
  std::ifstream file("/proc/self/stat");
  const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return 0;
  std::istringstream fields(stat.substr(name_end + 1));
  std::string field;
  // After the name come fields 3 onwards; field 47 is the 45th of them.
  for (int i = 3; i <= 47; ++i) {
    if (!(fields >> field)) return 0;
  }
  try {
    return static_cast<uintptr_t>(std::stoull(field));
  } catch (...) {
    return 0;
  }
}

// The main heap is [start, current break) and only grows from its start.
bool may_be_in_main_heap(const void* data, size_t size) {
  static const uintptr_t start = read_main_heap_start();
  const auto begin = reinterpret_cast<uintptr_t>(data);
  const auto end = reinterpret_cast<uintptr_t>(::sbrk(0));
  if (start == 0) return true;
  return begin < end && begin + size > start;
}

}  // namespace

void* map_large_buffer(size_t bytes) {
  const size_t length = whole_large_pages(bytes);
  if (length < bytes) throw std::bad_alloc();
  // One large page more than needed, so that an aligned start lies inside;
  // what lies before and after it is unmapped at once.
  const size_t reserved = length + kLargePage;
  if (reserved < length) throw std::bad_alloc();
  void* mapped =
      ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = (start + kLargePage - 1) & ~(uintptr_t{kLargePage} - 1);
  const size_t before = aligned - start;
  const size_t after = reserved - before - length;
  if (before > 0) ::munmap(mapped, before);
  if (after > 0) ::munmap(reinterpret_cast<void*>(aligned + length), after);
  // Only advice: a system without large pages refuses it, and the buffer
  // works as before.
  static_cast<void>(::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE));
  return reinterpret_cast<void*>(aligned);
}

void advise_large_pages_if_own_mapping(std::string& room) {
  if constexpr (kSanitizedAllocator) return;
  const size_t size = room.capacity();
  if (size <= kHeapLimit || may_be_in_main_heap(room.data(), size)) return;
  const auto start = reinterpret_cast<uintptr_t>(room.data());
  const uintptr_t begin = (start + kLargePage - 1) & ~(uintptr_t{kLargePage} - 1);
  const uintptr_t end = (start + size) & ~(uintptr_t{kLargePage} - 1);
  if (end <= begin) return;
  static_cast<void>(::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE));
}

void unmap_large_buffer(void* data, size_t bytes) noexcept {
  if (data != nullptr) ::munmap(data, whole_large_pages(bytes));
}

}  // namespace morvek::platform
