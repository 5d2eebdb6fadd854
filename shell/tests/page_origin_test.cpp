/*
 * Checks that page_path_of accepts only the morvek scheme with the exact host localhost, and
 * returns the rest of the address, query included, with an empty path becoming "/". It also checks
 * that is_page_uri refuses every other scheme, host, port, user part and malformed prefix.
 */
#include "shell/page_origin.h"

#include <gtest/gtest.h>

namespace morvek::shell {
namespace {

TEST(PageOrigin, ReturnsThePathOfThePagesOwnAddresses) {
  struct Case {
    const char* uri;
    const char* path;
  };
  const Case cases[] = {
      {"morvek://localhost/", "/"},
      {"morvek://localhost", "/"},
      {"morvek://localhost/graph", "/graph"},
      {"morvek://localhost/diff?a=1&b=2", "/diff?a=1&b=2"},
      {"morvek://localhost/assets/index.js", "/assets/index.js"},
  };
  for (const Case& c : cases) {
    const std::optional<std::string_view> path = page_path_of(c.uri);
    ASSERT_TRUE(path.has_value()) << c.uri;
    EXPECT_EQ(*path, c.path) << c.uri;
  }
}

TEST(PageOrigin, RefusesEveryOtherOrigin) {
  const char* const refused[] = {
      "",
      "about:blank",
      "https://localhost/",
      "http://localhost/",
      "morvek://localhost.evil.example/",
      "morvek://localhostx/",
      "morvek://localhost:80/",
      "morvek://user@localhost/",
      "morvek://other/",
      "morvek:/localhost/",
      "morvek:localhost/",
      "file:///morvek://localhost/",
      "xmorvek://localhost/",
  };
  // The host must end exactly at "localhost". A longer host, a port, a user part, a missing slash
  // or an address that merely contains the page origin are all refused.
  for (const char* uri : refused) EXPECT_FALSE(is_page_uri(uri)) << '"' << uri << '"';
}

}  // namespace
}  // namespace morvek::shell
