/*
 * Checks that each of AppStorage's seven locks, once poisoned, reports its own fixed text, while
 * every other lock still locks normally.
 */
#include "app/storage/app_storage.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/storage/tests/storage_test_support.h"

namespace morvek::app {
namespace {

using testing::poison;
using testing::StorageFixture;

// Each lock reports its own fixed text once poisoned, and poisoning one
// leaves the others usable.
TEST(AppStorage, EachPoisonedLockReportsItsOwnText) {
  struct Case {
    const char* text;
    std::function<void(AppStorage&)> poison_it;
    std::function<std::string(AppStorage&)> lock_it;
  };
  // Answers the guard's error text when locking fails, or "<locked>" when it succeeds; the guard
  // is released on return, so the next lock in the loop does not block.
  auto error_of = [](auto& mutex) {
    auto guard = mutex.lock();
    return guard ? std::string("<locked>") : guard.error();
  };
  const Case cases[] = {
      {"History lock poisoned", [](AppStorage& s) { poison(s.history()); },
       [&](AppStorage& s) { return error_of(s.history()); }},
      {"Capture lock poisoned", [](AppStorage& s) { poison(s.capture()); },
       [&](AppStorage& s) { return error_of(s.capture()); }},
      {"Capture cache lock poisoned", [](AppStorage& s) { poison(s.capture_cache()); },
       [&](AppStorage& s) { return error_of(s.capture_cache()); }},
      {"Capture error state unavailable", [](AppStorage& s) { poison(s.capture_errors()); },
       [&](AppStorage& s) { return error_of(s.capture_errors()); }},
      {"Settings lock poisoned", [](AppStorage& s) { poison(s.settings()); },
       [&](AppStorage& s) { return error_of(s.settings()); }},
      {"Capture state lock poisoned", [](AppStorage& s) { poison(s.capture_state()); },
       [&](AppStorage& s) { return error_of(s.capture_state()); }},
      {"Clean-up state lock poisoned", [](AppStorage& s) { poison(s.clean_up_state()); },
       [&](AppStorage& s) { return error_of(s.clean_up_state()); }},
  };
  for (const Case& c : cases) {
    // A fresh storage for each case, so a lock poisoned in one case never carries into the next.
    StorageFixture f;
    auto storage = f.open();
    ASSERT_TRUE(storage);
    c.poison_it(*storage);
    for (const Case& other : cases) {
      // Comparing addresses picks out the poisoned case: only it expects its own text, and all six
      // others expect "<locked>".
      EXPECT_EQ(other.lock_it(*storage), &other == &c ? other.text : "<locked>")
          << "after poisoning: " << c.text;
    }
  }
}

}  // namespace
}  // namespace morvek::app
