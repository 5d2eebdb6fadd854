/*
 * Holds the two fixed lists of names the page may call and checks a name against them by exact
 * comparison. is_granted accepts a name found in either list, and is_shell_command accepts only
 * names in the shell list.
 */
#include "shell/permissions.h"

#include <algorithm>

namespace morvek::shell {
namespace {

// A name added here becomes granted to the page and is handed to the command handler through
// application_commands.
constexpr std::string_view kApplicationCommands[] = {
    "initialize_app",
    "accept_agreement",
    "decline_agreement",
    "list_workbooks",
    "get_snapshots",
    "discover_open_workbooks",
    "create_snapshot",
    "fork_snapshot",
    "revert_to_snapshot",
    "get_diff",
    "archive_snapshot",
    "unarchive_snapshot",
    "set_snapshots_archived",
    "delete_snapshot",
    "get_storage_usage",
    "preview_retention",
    "set_retention",
    "get_settings",
    "update_settings",
    "add_monitored_workbook",
    "remove_monitored_workbook",
    "get_recovery_info",
    "save_recovery_copy",
    "get_capture_errors",
    "dismiss_capture_errors",
    "get_diagnostics_info",
    "export_diagnostics",
};

constexpr std::string_view kShellCommands[] = {
    kDialogOpen, kDialogSave, kEventListen, kEventUnlisten, kAppVersion, kOpenLink,
};

// A linear scan with byte-for-byte equality, so "Get_Settings" or " get_settings" is refused.
bool contains(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// The spans view static arrays, so they stay valid for the whole process.
std::span<const std::string_view> application_commands() { return kApplicationCommands; }
std::span<const std::string_view> shell_commands() { return kShellCommands; }

bool is_granted(std::string_view command) {
  return contains(kApplicationCommands, command) || contains(kShellCommands, command);
}

bool is_shell_command(std::string_view command) { return contains(kShellCommands, command); }

}  // namespace morvek::shell
