#include "platform/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace morvek::platform {
namespace {

TEST(OsStatus, ZeroIsSuccessAnyOtherNumberAFailureWithItsText) {
  EXPECT_TRUE(OsStatus().ok());
  EXPECT_TRUE(OsStatus(0).ok());
  const OsStatus failed(EXDEV);
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.code(), EXDEV);
  EXPECT_EQ(failed.text(), "Invalid cross-device link (os error 18)");
}

// The platform name stays usable for callers of this layer.
TEST(OsErrorText, IsReachableFromThePlatformLayer) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace morvek::platform
