#include "core/app_version.h"

#include <gtest/gtest.h>

namespace morvek::core {
namespace {

// Every other test reads the version from kAppVersion; this one ties it to
// the version the project is built as.
TEST(AppVersion, IsTheProjectsVersion) { EXPECT_EQ(kAppVersion, MORVEK_PROJECT_VERSION); }

}  // namespace
}  // namespace morvek::core
