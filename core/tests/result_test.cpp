/*
 * Exercises Result and Status, which carry either a value or an error text, and PoisonMutex, a
 * lock around a value whose lock() yields a Result holding a guard. parse_positive gives a
 * one-step failure and chain passes it on through MORVEK_TRY. The mutex tests cover concurrent
 * increments and which exceptions leave the lock refusing every later lock().
 */
#include "core/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>

#include "core/poison_mutex.h"

namespace morvek::core {
namespace {

Result<int> parse_positive(int v) {
  // Zero counts as not positive, so parse_positive(0) takes this branch, and the bare Error
  // becomes a failed Result<int>.
  if (v <= 0) return Error{"not positive"};
  return v;
}

Status chain(int v) {
  // When parse_positive fails, its error text comes back as chain's own failed Status, which
  // TryPropagatesTheText checks with -1.
  MORVEK_TRY(parse_positive(v));
  return ok_status();
}

TEST(Result, CarriesValueOrText) {
  auto good = parse_positive(3);
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, 3);
  auto bad = parse_positive(0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "not positive");
  EXPECT_EQ(bad.take_error().prefixed("Failed to parse: ").message,
            "Failed to parse: not positive");
}

TEST(Result, TryPropagatesTheText) {
  EXPECT_TRUE(chain(1));
  Status failed = chain(-1);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "not positive");
}

TEST(Result, HoldsMoveOnlyValues) {
  Result<std::unique_ptr<int>> r(std::make_unique<int>(7));
  ASSERT_TRUE(r);
  // Moving out of the rvalue Result hands over the unique_ptr, which a move-only type needs.
  std::unique_ptr<int> p = std::move(r).value();
  EXPECT_EQ(*p, 7);
}

TEST(PoisonMutex, GuardsItsValue) {
  PoisonMutex<int> counter("Counter lock poisoned", 0);
  std::thread a([&] {
    // lock() yields a Result holding a guard, so the first * reaches the guard and the second the
    // int. Each guard lasts for one increment, so 2 threads of 1000 steps give 2000.
    for (int i = 0; i < 1000; ++i) ++**counter.lock();
  });
  std::thread b([&] {
    for (int i = 0; i < 1000; ++i) ++**counter.lock();
  });
  a.join();
  b.join();
  EXPECT_EQ(**counter.lock(), 2000);
}

TEST(PoisonMutex, UnwindingThroughAGuardPoisonsForGood) {
  PoisonMutex<int> history("History lock poisoned", 1);
  try {
    auto guard = history.lock();
    ASSERT_TRUE(guard);
    **guard = 2;
    // The guard is destroyed while this exception unwinds, and that is what poisons the lock.
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(history.is_poisoned());
  // Two rounds show that a refused lock does not clear the poison, and each refusal carries the
  // text given at construction.
  for (int i = 0; i < 2; ++i) {
    auto again = history.lock();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "History lock poisoned");
  }
}

TEST(PoisonMutex, AnExceptionCaughtInsideTheScopeDoesNotPoison) {
  PoisonMutex<int> settings("Settings lock poisoned", 0);
  {
    auto guard = settings.lock();
    ASSERT_TRUE(guard);
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
    }
  }
  // A guard taken while another exception is already in flight (in a
  // destructor during unwinding) and released normally does not poison either.
  struct Releaser {
    PoisonMutex<int>* m;
    // This guard is taken and released while the outer exception is already in flight, so
    // poisoning has to depend on an exception starting while a guard is held, not on any exception
    // being active.
    ~Releaser() { auto g = m->lock(); }
  };
  try {
    Releaser r{&settings};
    throw std::runtime_error("outer");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(settings.is_poisoned());
  EXPECT_TRUE(settings.lock());
}

}  // namespace
}  // namespace morvek::core
