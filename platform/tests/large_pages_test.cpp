#include "platform/large_pages.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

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

TEST(LargePages, NothingAndAnEmptyStringAreLeftAsTheyAre) {
  advise_large_pages(nullptr, kLargePagesFrom * 2);
  std::string empty;
  advise_large_pages(empty);
  EXPECT_TRUE(empty.empty());
}

}  // namespace
}  // namespace morvek::platform
