/*
 * Checks user_config_folder_from against a table of XDG values and home folders. An absolute XDG
 * value is returned even with no home folder. An unset, empty or relative value, including one
 * starting with a tilde, gives the home folder's .config, and with no home folder it gives
 * nothing.
 */
#include "platform/config_folder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace morvek::platform {
namespace {

namespace fs = std::filesystem;

TEST(ConfigFolder, AnAbsoluteXdgValueWinsAndAnythingElseFallsBackToTheHomeFolder) {
  const std::optional<fs::path> home = fs::path("/home/ada");
  const struct {
    std::optional<std::string> xdg;
    std::optional<fs::path> home;
    std::optional<fs::path> expected;
  } cases[] = {
      {"/srv/conf", home, fs::path("/srv/conf")},
      {"/srv/conf", std::nullopt, fs::path("/srv/conf")},
      {std::nullopt, home, fs::path("/home/ada/.config")},
      {"", home, fs::path("/home/ada/.config")},
      {"conf", home, fs::path("/home/ada/.config")},
      {"./conf", home, fs::path("/home/ada/.config")},
      {"~/.config", home, fs::path("/home/ada/.config")},
      {std::nullopt, std::nullopt, std::nullopt},
      {"conf", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The message names both inputs, so a failing row can be found.
    EXPECT_EQ(user_config_folder_from(c.xdg, c.home), c.expected)
        << (c.xdg ? '"' + *c.xdg + '"' : "unset") << " / "
        << (c.home ? c.home->string() : "no home");
  }
}

}  // namespace
}  // namespace morvek::platform
