#include "platform/large_pages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "platform/tests/large_pages_probe.h"

namespace morvek::platform {
namespace {

using testing::large_pages_offered;
using testing::marked_for_large_pages;

TEST(LargePages, OnlyALargeBufferIsMarked) {
  if (!large_pages_offered()) GTEST_SKIP() << "this system offers no large pages";
  struct Case {
    const char* name;
    size_t room;
    bool marked;
  } cases[] = {
      {"a large buffer", kLargePagesFrom * 2, true},
      {"just large enough", kLargePagesFrom, true},
      {"below the threshold", kLargePagesFrom / 2, false},
  };
  // Each room is held to the end, so that none is made where another was.
  std::string rooms[std::size(cases)];
  for (size_t i = 0; i < std::size(cases); ++i) rooms[i].reserve(cases[i].room);
  for (size_t i = 0; i < std::size(cases); ++i) {
    advise_large_pages(rooms[i]);
    // The middle of the room lies inside its whole large pages.
    EXPECT_EQ(marked_for_large_pages(rooms[i].data() + cases[i].room / 2), cases[i].marked)
        << cases[i].name;
  }
}

TEST(LargePages, AVectorMadeRoomForKeepsItsElementsAndIsMarkedWhenLarge) {
  if (!large_pages_offered()) GTEST_SKIP() << "this system offers no large pages";
  for (const size_t capacity : {size_t{100}, 2 * kLargePagesFrom / sizeof(std::string)}) {
    std::vector<std::string> elements = {"first", std::string(100, 'x'), "last"};
    reserve_in_large_pages(elements, capacity);
    EXPECT_EQ(elements, (std::vector<std::string>{"first", std::string(100, 'x'), "last"}));
    EXPECT_GE(elements.capacity(), capacity);
    EXPECT_EQ(marked_for_large_pages(elements.data() + capacity / 2), capacity > 100) << capacity;
    // Room already there is kept as it is.
    const std::string* before = elements.data();
    reserve_in_large_pages(elements, 3);
    EXPECT_EQ(elements.data(), before);
  }
}

TEST(LargePages, NothingAndAnEmptyStringAreLeftAsTheyAre) {
  if (!large_pages_offered()) GTEST_SKIP() << "this system offers no large pages";
  // Memory that lies inside [0, size) for a null buffer whose size reaches
  // it: no buffer means no advice, whatever the size says. Low in the address
  // space where it can be, so that advice wrongly given reaches little else.
  const size_t length = kLargePagesFrom * 2;
  const int flags = MAP_PRIVATE | MAP_ANONYMOUS;
  void* mapped = ::mmap(reinterpret_cast<void*>(uintptr_t{1} << 30), length, PROT_READ | PROT_WRITE,
                        flags | MAP_FIXED_NOREPLACE, -1, 0);
  if (mapped == MAP_FAILED) mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, flags, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  const auto* middle = static_cast<const char*>(mapped) + length / 2;
  ASSERT_FALSE(marked_for_large_pages(middle));
  advise_large_pages(nullptr, reinterpret_cast<uintptr_t>(mapped) + length);
  EXPECT_FALSE(marked_for_large_pages(middle));
  ::munmap(mapped, length);

  // An empty string keeps its room and its place, and nothing is marked.
  std::string empty;
  const char* place = empty.data();
  const size_t room = empty.capacity();
  advise_large_pages(empty);
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.data(), place);
  EXPECT_EQ(empty.capacity(), room);
  EXPECT_FALSE(marked_for_large_pages(place));
}

}  // namespace
}  // namespace morvek::platform
