/*
 * Checks failed_allocation_as_error together with a PoisonMutex. A std::bad_alloc thrown inside
 * the wrapped body comes back as an error value, so the guard unwinds normally and the lock is not
 * poisoned. Any other exception still propagates and poisons the lock.
 */
#include "core/allocation_failure.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "core/poison_mutex.h"

namespace morvek::core {
namespace {

TEST(FailedAllocationAsError, AFailedAllocationUnderALockIsAnErrorAndTheLockStaysUsable) {
  PoisonMutex<std::string> mutex("Text lock poisoned", "whole");
  auto changed = [&](bool fail) -> Result<std::string> {
    auto guard = mutex.lock();
    if (!guard) return guard.take_error();
    return failed_allocation_as_error([&]() -> Result<std::string> {
      std::string copy = **guard + " and changed";
      // The throw comes after the copy is built but before it is stored, so the guarded text stays
      // "whole" and the later successful call appends to it unchanged.
      if (fail) throw std::bad_alloc();
      **guard = std::move(copy);
      return **guard;
    });
  };
  auto failed = changed(true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Background operation failed: out of memory");
  EXPECT_FALSE(mutex.is_poisoned());

  auto done = changed(false);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, "whole and changed");
}

TEST(FailedAllocationAsError, OtherExceptionsStillUnwindAndPoison) {
  PoisonMutex<int> mutex("Number lock poisoned", 1);
  EXPECT_THROW(
      {
        auto guard = mutex.lock();
        (void)failed_allocation_as_error([]() -> Result<int> { throw std::logic_error("bug"); });
      },
      std::logic_error);
  EXPECT_TRUE(mutex.is_poisoned());
}

}  // namespace
}  // namespace morvek::core
