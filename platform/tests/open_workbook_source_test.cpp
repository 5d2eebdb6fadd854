/*
 * Checks that this platform makes an open-workbook source, yet every attach, including a repeated
 * one, fails with kSpreadsheetProgramNotRunning.
 */
#include "platform/open_workbook_source.h"

#include <gtest/gtest.h>

namespace morvek::platform {
namespace {

TEST(OpenWorkbookSource, ThisPlatformsProgramIsNeverRunning) {
  std::unique_ptr<OpenWorkbookSource> source = make_open_workbook_source();
  ASSERT_NE(source, nullptr);
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto attached = source->attach();
    ASSERT_FALSE(attached.ok());
    EXPECT_EQ(attached.error(), kSpreadsheetProgramNotRunning);
  }
}

}  // namespace
}  // namespace morvek::platform
