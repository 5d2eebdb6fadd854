#pragma once

// For the tests of process-wide state (the installed logger, the panic hook),
// which a process takes once: they must run where nothing was installed yet,
// whichever tests ran before them in the same process.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace morvek::core::testing {

// Runs `checks` here when `fresh` says nothing process-wide is installed yet;
// otherwise in a new run of this test binary that runs this test alone
// (gtest's re-executing death-test style), where a failed check shows as the
// exit status 1 of that process.
inline void run_in_fresh_process(bool fresh, const std::function<void()>& checks) {
  const bool in_new_run = !GTEST_FLAG_GET(internal_run_death_test).empty();
  if (fresh && !in_new_run) {
    checks();
    return;
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        checks();
        std::fflush(nullptr);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "")
      << "a check failed in the test's own process; run the test alone to see which";
}

}  // namespace morvek::core::testing
