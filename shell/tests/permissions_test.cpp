/*
 * Checks that application_commands holds exactly the command table's names, each once, and none of
 * them a shell command. is_granted must accept those names plus a fixed set of plugin commands,
 * while is_shell_command accepts only the plugin commands. Matching is exact: any change of case,
 * spacing, prefix or suffix is refused.
 */
#include "shell/permissions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/core/command_table.h"

namespace morvek::shell {
namespace {

TEST(Permissions, GrantsExactlyTheCommandsOfTheCommandTable) {
  std::set<std::string_view> table;
  for (const app::CommandBinding& binding : app::command_bindings()) table.insert(binding.name);
  const std::set<std::string_view> granted(application_commands().begin(),
                                           application_commands().end());
  EXPECT_EQ(granted, table);
  // No name twice, and none of them a shell command.
  EXPECT_EQ(granted.size(), application_commands().size());
  for (std::string_view name : shell_commands()) EXPECT_FALSE(table.contains(name)) << name;
}

TEST(Permissions, GrantsTheApplicationCommandsAndTheShellCommandsThePageUses) {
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
  // These are near misses of granted names and plugin commands that the page does not use. Both
  // checks must refuse each one.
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
