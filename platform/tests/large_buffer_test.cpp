// Large buffers in mappings of their own, advised for large pages, and gone
// with their advice once freed; heap memory is never advised.

#include "platform/large_buffer.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/sanitized_allocator.h"
#include "platform/tests/large_pages_probe.h"

namespace morvek::platform {
namespace {

using testing::large_pages_offered;
using testing::marked_for_large_pages;

constexpr size_t kLargePage = size_t{2} << 20;

bool mapped(const void* address) {
  const auto page =
      reinterpret_cast<uintptr_t>(address) & ~(static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE)) - 1);
  unsigned char resident = 0;
  return ::mincore(reinterpret_cast<void*>(page), 1, &resident) == 0 || errno != ENOMEM;
}

TEST(LargeBuffer, IsAMappingOfItsOwnAlignedAdvisedAndGoneWhenFreed) {
  for (const size_t bytes : {kLargeBufferFrom, kLargeBufferFrom + 12345, 5 * kLargeBufferFrom}) {
    SCOPED_TRACE(bytes);
    auto* data = static_cast<char*>(map_large_buffer(bytes));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % kLargePage, 0u);
    data[0] = 1;
    data[bytes - 1] = 2;
    if (large_pages_offered()) {
      EXPECT_TRUE(marked_for_large_pages(data));
      EXPECT_TRUE(marked_for_large_pages(data + bytes - 1));
    }
    unmap_large_buffer(data, bytes);
    EXPECT_FALSE(mapped(data));
    EXPECT_FALSE(mapped(data + bytes - 1));
  }
}

TEST(LargeBufferAllocator, OnlyLargeRoomIsAMappingOfItsOwn) {
  std::vector<uint64_t, LargeBufferAllocator<uint64_t>> small(100, 7);
  std::vector<uint64_t, LargeBufferAllocator<uint64_t>> large(2 * kLargeBufferFrom / 8, 7);
  EXPECT_EQ(small[99], 7u);
  EXPECT_EQ(large.back(), 7u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(large.data()) % kLargePage, 0u);
  if (large_pages_offered()) {
    EXPECT_TRUE(marked_for_large_pages(large.data() + large.size() / 2));
    EXPECT_FALSE(marked_for_large_pages(small.data()));
  }
  const uint64_t* room = large.data();
  decltype(large)().swap(large);
#ifndef MORVEK_OWN_ALLOCATOR
  // The sanitizers' allocator may map its own memory where the room was as
  // soon as it is gone.
  EXPECT_FALSE(mapped(room));
#else
  static_cast<void>(room);
#endif
}

// Room below what a thread's heap may hold may lie in one, and memory a
// heap keeps must not carry the advice past the string that asked.
TEST(AdviseLargePagesIfOwnMapping, AdvisesOnlyRoomThatCannotBeHeap) {
#ifdef MORVEK_OWN_ALLOCATOR
  GTEST_SKIP() << "nothing is advised under the sanitizers";
#endif
  if (!large_pages_offered()) GTEST_SKIP() << "this system offers no large pages";
  struct Case {
    const char* name;
    size_t room;
    bool marked;
  } cases[] = {
      {"larger than any heap of a thread", 2 * kHeapLimit, true},
      {"as large as a heap of a thread may be", kHeapLimit, false},
      {"a large buffer that a heap may hold", kLargeBufferFrom * 2, false},
  };
  std::string rooms[std::size(cases)];
  for (size_t i = 0; i < std::size(cases); ++i) rooms[i].reserve(cases[i].room);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    advise_large_pages_if_own_mapping(rooms[i]);
    EXPECT_EQ(marked_for_large_pages(rooms[i].data() + cases[i].room / 2), cases[i].marked);
  }
  std::string empty;
  advise_large_pages_if_own_mapping(empty);
  EXPECT_TRUE(empty.empty());
}

}  // namespace
}  // namespace morvek::platform
