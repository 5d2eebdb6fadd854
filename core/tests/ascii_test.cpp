#include "core/ascii.h"

#include <gtest/gtest.h>

#include <string_view>

namespace morvek::core {
namespace {

TEST(Ascii, ComparesIgnoringOnlyAsciiLetterCase) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
    bool a_starts_with_b;
  };
  const Case cases[] = {
      {"xlsx", "XLSX", true, true},
      {"LocalHost/", "localhost/", true, true},
      {"localhost/home", "localhost/", false, true},
      {"local", "localhost", false, false},
      {"", "", true, true},
      {"abc", "", false, true},
      {"[", "{", false, false},  // 0x5B and 0x7B differ by the case bit but are not letters
      {"\xC3\x89", "\xC3\xA9", false, false},  // É and é: not ASCII, compared as they are
  };
  for (const Case& c : cases) {
    EXPECT_EQ(equals_ignoring_ascii_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(starts_with_ignoring_ascii_case(c.a, c.b), c.a_starts_with_b) << c.a << " / " << c.b;
  }
}

}  // namespace
}  // namespace morvek::core
