#include "shell/permissions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace morvek::shell {
namespace {

TEST(Permissions, GrantsTheApplicationCommandsAndTheShellCommandsThePageUses) {
  EXPECT_EQ(application_commands().size(), 27u);
  EXPECT_EQ(std::set<std::string_view>(application_commands().begin(), application_commands().end())
                .size(),
            27u);
  for (std::string_view name : application_commands()) {
    EXPECT_TRUE(is_granted(name)) << name;
    EXPECT_FALSE(is_shell_command(name)) << name;
  }
  const std::string_view shell[] = {"plugin:dialog|open",  "plugin:dialog|save",
                                    "plugin:event|listen", "plugin:event|unlisten",
                                    "plugin:app|version",  "plugin:shell|open"};
  for (std::string_view name : shell) {
    EXPECT_TRUE(is_granted(name)) << name;
    EXPECT_TRUE(is_shell_command(name)) << name;
  }
}

TEST(Permissions, RefusesEverythingElse) {
  const char* const refused[] = {
      "",
      "Get_diff",
      "get_diff ",
      " get_diff",
      "get_diff\n",
      "get_dif",
      "get_diffs",
      "plugin:window|create",
      "plugin:webview|create_webview_window",
      "plugin:dialog|message",
      "plugin:shell|execute",
      "plugin:shell|spawn",
      "plugin:path|resolve_directory",
      "plugin:event|emit",
      "plugin:app|name",
      "PLUGIN:APP|VERSION",
      "plugin:app|version|",
  };
  for (const char* name : refused) {
    EXPECT_FALSE(is_granted(name)) << '"' << name << '"';
    EXPECT_FALSE(is_shell_command(name)) << '"' << name << '"';
  }
}

}  // namespace
}  // namespace morvek::shell
