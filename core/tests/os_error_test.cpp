/*
 * Checks that `os_error_text` gives the system's description of an errno followed by its number in
 * parentheses, for numbers the system has no name for and negative ones as well.
 */
#include "core/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace morvek::core {
namespace {

TEST(OsErrorText, IsTheSystemsDescriptionAndTheNumber) {
  const struct {
    int errnum;
    const char* text;
  } cases[] = {
      {ENOENT, "No such file or directory (os error 2)"},
      {EACCES, "Permission denied (os error 13)"},
      {EEXIST, "File exists (os error 17)"},
      {ENOSPC, "No space left on device (os error 28)"},
      {EBUSY, "Device or resource busy (os error 16)"},
      {EWOULDBLOCK, "Resource temporarily unavailable (os error 11)"},
      // Numbers the system has no name for still read as a sentence.
      {99999, "Unknown error 99999 (os error 99999)"},
      {-1, "Unknown error -1 (os error -1)"},
  };
  for (const auto& c : cases) {
    // Each number is checked separately and streamed into the failure message.
    EXPECT_EQ(os_error_text(c.errnum), c.text) << "errno " << c.errnum;
  }
}

}  // namespace
}  // namespace morvek::core
