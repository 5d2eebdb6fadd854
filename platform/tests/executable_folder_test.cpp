/*
 * Checks that executable_folder returns an absolute path holding a regular file named as this
 * program was invoked.
 */
#include "platform/executable_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

namespace morvek::platform {
namespace {

TEST(ExecutableFolder, IsTheFolderOfTheRunningProgram) {
  const std::optional<std::filesystem::path> folder = executable_folder();
  ASSERT_TRUE(folder.has_value());
  EXPECT_TRUE(folder->is_absolute());
  EXPECT_TRUE(std::filesystem::is_regular_file(*folder / program_invocation_short_name))
      << folder->string();
}

}  // namespace
}  // namespace morvek::platform
