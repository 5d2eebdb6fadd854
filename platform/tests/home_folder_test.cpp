/*
 * Tests that home_folder_from accepts a home value only when it is absolute, keeps it as given (a
 * trailing slash included), and refuses empty, relative and tilde values. It also tests that when
 * no value is set, the result is the account database's folder, which the test works out for
 * itself.
 */
#include "platform/home_folder.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace morvek::platform {
namespace {

TEST(HomeFolder, UsesAnAbsoluteHomeVariableAndNothingElse) {
  const struct {
    const char* value;
    std::optional<std::filesystem::path> home;
  } cases[] = {
      {"/home/ada", std::filesystem::path("/home/ada")},
      {"/home/ada/", std::filesystem::path("/home/ada/")},
      {"/", std::filesystem::path("/")},
      {"", std::nullopt},
      {"home/ada", std::nullopt},
      {"./ada", std::nullopt},
      {"~", std::nullopt},
      {"~/ada", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(home_folder_from(std::string(c.value)), c.home) << '"' << c.value << '"';
  }
}

TEST(HomeFolder, AnUnsetVariableFallsBackToTheAccountDatabase) {
  std::optional<std::filesystem::path> expected;
  // The expected value is built the same way: the passwd entry for the real user id, taken only
  // when its folder is absolute.
  if (const passwd* entry = ::getpwuid(::getuid());
      entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/') {
    expected = std::filesystem::path(entry->pw_dir);
  }
  EXPECT_EQ(account_home_folder(), expected);
  EXPECT_EQ(home_folder_from(std::nullopt), expected);
}

}  // namespace
}  // namespace morvek::platform
