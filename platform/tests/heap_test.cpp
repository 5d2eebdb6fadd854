// What the allocator gives back to the system: a large buffer as soon as it
// is freed, and the free pages inside the heaps when asked.

#include "platform/heap.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/sanitized_allocator.h"

namespace morvek::platform {
namespace {

size_t page_size() { return static_cast<size_t>(::sysconf(_SC_PAGESIZE)); }

// Whether the page holding `address` is mapped in this process at all.
bool mapped(uintptr_t address) {
  const uintptr_t page = address & ~(uintptr_t{page_size()} - 1);
  unsigned char resident = 0;
  return ::mincore(reinterpret_cast<void*>(page), 1, &resident) == 0 || errno != ENOMEM;
}

size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  size_t total = 0;
  size_t resident = 0;
  statm >> total >> resident;
  return resident * page_size();
}

char* touched(size_t size) {
  char* block = static_cast<char*>(std::malloc(size));
  if (block != nullptr) std::memset(block, 1, size);
  return block;
}

// Run in a process of its own (the death test's fresh run of this binary):
// what earlier tests left free inside the heap could serve a later buffer.
TEST(KeepLargeBuffersInOwnMappings, ALargeBufferFreedAfterALargerOneLeavesNothingMapped) {
#ifdef MORVEK_OWN_ALLOCATOR
  GTEST_SKIP() << "the sanitizer's allocator keeps what is freed";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        keep_large_buffers_in_own_mappings();
        // By default, freeing this one would move the line between heap and
        // own mappings up to its size, and the next buffer would come from
        // the heap, to stay there once freed.
        std::free(touched(size_t{16} << 20));
        char* later = touched(size_t{4} << 20);
        // An address, not a pointer: it is looked at after the buffer is freed.
        const uintptr_t middle = reinterpret_cast<uintptr_t>(later) + (size_t{2} << 20);
        const bool was_mapped = later != nullptr && mapped(middle);
        std::free(later);
        std::_Exit(was_mapped && !mapped(middle) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ReturnFreeMemory, GivesBackThePagesFreedInsideTheHeap) {
#ifdef MORVEK_OWN_ALLOCATOR
  GTEST_SKIP() << "the sanitizer's allocator keeps what is freed";
#endif
  keep_large_buffers_in_own_mappings();
  constexpr size_t kBlock = size_t{16} << 10;
  constexpr size_t kBlocks = 4096;  // 64 MiB of small blocks, each inside the heap
  std::vector<char*> blocks;
  blocks.reserve(kBlocks);
  for (size_t i = 0; i < kBlocks; ++i) blocks.push_back(touched(kBlock));
  // One block kept above them, so that the heap cannot shrink from its top.
  char* pin = touched(kBlock);
  for (char* block : blocks) std::free(block);
  const size_t before = resident_bytes();
  return_free_memory();
  const size_t after = resident_bytes();
  std::free(pin);
  EXPECT_GE(before, after + (size_t{48} << 20)) << before << " " << after;
}

}  // namespace
}  // namespace morvek::platform
