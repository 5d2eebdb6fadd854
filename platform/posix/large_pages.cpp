#include "platform/large_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace morvek::platform {
namespace {

constexpr uintptr_t kLargePage = uintptr_t{2} << 20;

}  // namespace

void advise_large_pages(void* data, size_t size) {
  if (data == nullptr || size < kLargePagesFrom) return;
  const uintptr_t start = reinterpret_cast<uintptr_t>(data);
  const uintptr_t begin = (start + kLargePage - 1) & ~(kLargePage - 1);
  const uintptr_t end = (start + size) & ~(kLargePage - 1);
  if (end <= begin) return;
  // Only advice: a system without large pages refuses it, and the buffer
  // works as before.
  static_cast<void>(::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE));
}

void advise_large_pages(std::string& room) { advise_large_pages(room.data(), room.capacity()); }

}  // namespace morvek::platform
