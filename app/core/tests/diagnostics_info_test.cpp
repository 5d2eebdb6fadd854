/*
 * Checks that serialize_diagnostics_info always writes both keys, log_directory before error, with
 * null for an absent value and JSON escapes for a backslash or a quote inside a path.
 */
#include "app/core/diagnostics_info.h"

#include <gtest/gtest.h>

namespace morvek::app {
namespace {

TEST(DiagnosticsInfo, SerializesBothKeysInOrderWithNulls) {
  EXPECT_EQ(
      serialize_diagnostics_info(
          {std::nullopt, "Cannot locate your home directory, so logs are not saved."}),
      R"({"log_directory":null,"error":"Cannot locate your home directory, so logs are not saved."})");
  EXPECT_EQ(serialize_diagnostics_info({"/home/ann/.morvek/logs", std::nullopt}),
            R"({"log_directory":"/home/ann/.morvek/logs","error":null})");
  EXPECT_EQ(serialize_diagnostics_info({"C:\\x\"y", std::nullopt}),
            R"({"log_directory":"C:\\x\"y","error":null})");
}

}  // namespace
}  // namespace morvek::app
