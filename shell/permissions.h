#pragma once

// What the page may ask of the native side. The page gets exactly the
// application's commands and the shell commands it uses (dialogs, events,
// the version and opening a link); any other name is refused before it
// reaches a handler. This is the narrow form of a broad default permission
// set: window, menu, tray and path commands that the page never calls are
// simply not there to be granted.

#include <span>
#include <string_view>

namespace morvek::shell {

// The shell's own commands.
inline constexpr std::string_view kDialogOpen = "plugin:dialog|open";
inline constexpr std::string_view kDialogSave = "plugin:dialog|save";
inline constexpr std::string_view kEventListen = "plugin:event|listen";
inline constexpr std::string_view kEventUnlisten = "plugin:event|unlisten";
inline constexpr std::string_view kAppVersion = "plugin:app|version";
inline constexpr std::string_view kOpenLink = "plugin:shell|open";

// The application's commands, handed to the command handler.
std::span<const std::string_view> application_commands();
// The shell commands the page is granted.
std::span<const std::string_view> shell_commands();

// Exact match on the whole name: case counts and nothing is trimmed.
bool is_granted(std::string_view command);
bool is_shell_command(std::string_view command);

}  // namespace morvek::shell
