/*
 * Checks that `ManualMonotonicClock` changes only through `advance`, even from another thread: a
 * thousand 1 ms steps add up to exactly 1 s, and a negative step moves it back.
 */
#include "core/monotonic_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace morvek::core {
namespace {

using namespace std::chrono_literals;

TEST(ManualMonotonicClock, MovesOnlyWhenToldEvenAcrossThreads) {
  ManualMonotonicClock clock;
  const MonotonicTime start = clock.now();
  EXPECT_EQ(clock.now(), start);
  std::thread mover([&] {
    for (int i = 0; i < 1000; ++i) clock.advance(1ms);
  });
  mover.join();
  EXPECT_EQ(clock.now() - start, 1s);
  clock.advance(-500ms);
  EXPECT_EQ(clock.now() - start, 500ms);
}

}  // namespace
}  // namespace morvek::core
