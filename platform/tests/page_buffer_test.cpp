// Buffers of whole pages: writable to their last byte, shrunk without
// losing what they hold, and handed over by a move.

#include "platform/page_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

namespace morvek::platform {
namespace {

TEST(PageBuffer, HoldsItsWholeRoomAndKeepsItsBytesWhenShrunk) {
  const size_t wanted = (size_t{1} << 20) + 1;
  PageBuffer buffer(wanted);
  ASSERT_FALSE(buffer.empty());
  ASSERT_GE(buffer.capacity(), wanted);
  std::string pattern(buffer.capacity(), '\0');
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>('a' + i % 26);
  std::memcpy(buffer.data(), pattern.data(), pattern.size());

  for (const size_t size : {buffer.capacity(), size_t{70'000}, size_t{1}}) {
    buffer.shrink_to(size);
    ASSERT_FALSE(buffer.empty()) << size;
    EXPECT_GE(buffer.capacity(), size);
    EXPECT_EQ(std::string(buffer.data(), size), pattern.substr(0, size)) << size;
  }
  buffer.shrink_to(0);
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(buffer.capacity(), 0u);
}

TEST(PageBuffer, AMoveHandsTheBytesOver) {
  PageBuffer first(100);
  std::memcpy(first.data(), "kept", 4);
  PageBuffer second = std::move(first);
  EXPECT_TRUE(first.empty());  // NOLINT(bugprone-use-after-move): a moved-from buffer is empty
  EXPECT_EQ(std::string(second.data(), 4), "kept");
  PageBuffer third(10);
  third = std::move(second);
  EXPECT_EQ(std::string(third.data(), 4), "kept");
  EXPECT_TRUE(PageBuffer().empty());
  EXPECT_TRUE(PageBuffer(0).empty());
}

}  // namespace
}  // namespace morvek::platform
