#include "app/capture/background_work.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "core/guarded_thread.h"

namespace morvek::app {
namespace {

TEST(BackgroundWork, RunsOnAThreadOfItsOwnAndHandsBackItsResult) {
  for (const bool fails : {false, true}) {
    BackgroundWork work(
        [fails]() -> core::Result<std::string> {
          if (fails) return core::make_error("Failed to write object: disk full");
          return std::string(core::current_thread_name());
        },
        "capture-work");
    auto result = work.take();
    if (fails) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), "Failed to write object: disk full");
    } else {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(*result, "capture-work");
    }
  }
}

// What the work throws reaches the caller as if the caller had run it: a
// failed allocation meets the caller's own handling of one.
TEST(BackgroundWork, WhatTheWorkThrowsIsThrownInTheCaller) {
  BackgroundWork allocation([]() -> core::Result<std::string> { throw std::bad_alloc(); },
                            "capture-work");
  EXPECT_THROW(static_cast<void>(allocation.take()), std::bad_alloc);
  BackgroundWork fault([]() -> core::Result<std::string> { throw std::logic_error("fault"); },
                       "capture-work");
  EXPECT_THROW(static_cast<void>(fault.take()), std::logic_error);
}

// Left without take(), as when the caller fails first, the work still ends
// before what it reads goes away.
TEST(BackgroundWork, EndingWithoutTakeWaitsForTheWork) {
  std::string written;
  {
    BackgroundWork work(
        [&written]() -> core::Result<std::string> {
          written.assign(1 << 20, 'x');
          return std::string();
        },
        "capture-work");
  }
  EXPECT_EQ(written.size(), std::size_t{1} << 20);
}

}  // namespace
}  // namespace morvek::app
