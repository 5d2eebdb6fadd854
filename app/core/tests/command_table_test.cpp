/*
 * Pins down the whole command table: each of the 27 bindings is rendered to one line by describe
 * and compared, in table order, with an expected row, and name lookup is checked to return the
 * table's own entry for each name while refusing near misses. kind_name gives each argument kind
 * the short label used in those rows. Each expected row therefore fixes together the run mode, the
 * argument keys, kinds and order, the looked-up states, the states-first flag, the error prefix
 * and the emitted event.
 */
#include "app/core/command_table.h"

#include <gtest/gtest.h>

#include <set>

namespace morvek::app {
namespace {

std::string kind_name(ArgKind kind) {
  switch (kind) {
    case ArgKind::Text:
      return "text";
    case ArgKind::Path:
      return "path";
    case ArgKind::TextList:
      return "texts";
    case ArgKind::Bool:
      return "bool";
    case ArgKind::OptionalBool:
      return "bool?";
    case ArgKind::Unsigned64:
      return "u64";
    case ArgKind::Retention:
      return "Retention";
    case ArgKind::Preferences:
      return "Preferences";
  }
  // Reached only for a value that none of the cases names, such as a cast integer; the row then
  // shows "?" in place of a kind.
  return "?";
}

// One row per command: how it runs, its arguments in reading order, the
// states it looks up, its prefix and its event.
std::string describe(const CommandBinding& b) {
  // Every run value other than Direct prints as task.
  std::string out = b.run == CommandRun::Direct ? "direct" : "task";
  out += " (";
  for (size_t i = 0; i < b.args.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::string(b.args[i].key) + ": " + kind_name(b.args[i].kind);
  }
  out += ") [";
  for (size_t i = 0; i < b.states.size(); ++i) {
    if (i > 0) out += ", ";
    out += state_param_name(b.states[i]);
  }
  out += "]";
  // In the expected table only dismiss_capture_errors carries this flag.
  if (b.states_before_args) out += " states-first";
  // An empty prefix or event adds nothing, so a row like "direct () []" means no arguments, no
  // states, no prefix and no event.
  if (!b.prefix.empty()) out += " '" + std::string(b.prefix) + "'";
  if (!b.event.empty()) out += " -> " + std::string(b.event);
  return out;
}

TEST(CommandTable, AllTwentySevenBindings) {
  // The error prefix shared by the background commands, written with the leading space and quotes
  // that describe adds.
  const std::string bg = " 'Background operation failed: '";
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"initialize_app", "task () [] 'Storage initialization could not finish: '"},
      {"accept_agreement", "task (version: text) [] 'Your acceptance could not be recorded: '"},
      {"decline_agreement", "direct () []"},
      {"list_workbooks", "task () [state]" + bg},
      {"get_snapshots", "task (workbookId: text) [state]" + bg},
      {"discover_open_workbooks", "task () [state]" + bg},
      {"create_snapshot", "task (workbookPath: path, message: text) [state]" + bg},
      {"fork_snapshot", "task (workbookId: text, snapshotId: text) [state]" + bg},
      {"revert_to_snapshot", "task (workbookId: text, snapshotId: text) [state]" + bg},
      {"get_diff", "task (snapshotAId: text, snapshotBId: text) [state]" + bg},
      {"archive_snapshot", "task (snapshotId: text) [state]" + bg},
      {"unarchive_snapshot", "task (snapshotId: text) [state]" + bg},
      {"set_snapshots_archived", "task (snapshotIds: texts, archived: bool) [state]" + bg},
      {"delete_snapshot", "task (snapshotId: text, laterVersionsConfirmed: bool?) [state]" + bg},
      {"get_storage_usage", "task () [state]" + bg},
      {"preview_retention", "task (retention: Retention) [state]" + bg},
      {"set_retention",
       "task (retention: Retention, confirmed: u64) [state]" + bg + " -> snapshots-updated"},
      {"get_settings", "task () [state]" + bg},
      {"update_settings", "task (settings: Preferences) [state]" + bg},
      {"add_monitored_workbook", "task (path: path) [state]" + bg},
      {"remove_monitored_workbook", "task (path: text) [state]" + bg},
      {"get_recovery_info", "task (snapshotId: text) [state] 'Recovery lookup failed: '"},
      {"save_recovery_copy",
       "task (snapshotId: text, destination: path) [state] 'Recovery failed: '"},
      {"get_capture_errors", "direct () [state]"},
      {"dismiss_capture_errors", "direct (through: u64) [state] states-first"},
      {"get_diagnostics_info", "direct () [info]"},
      {"export_diagnostics",
       "task (destination: path) [info, startup] 'Diagnostics export failed: '"},
  };
  const auto bindings = command_bindings();
  // Both sizes are checked first, so index i is in range for both vectors in the loop.
  ASSERT_EQ(bindings.size(), 27u);
  ASSERT_EQ(expected.size(), 27u);
  for (size_t i = 0; i < bindings.size(); ++i) {
    EXPECT_EQ(bindings[i].name, expected[i].first);
    // The binding's name goes with any failure, so a mismatch points at its row.
    EXPECT_EQ(describe(bindings[i]), expected[i].second) << bindings[i].name;
    // Every binding must carry a body to call.
    EXPECT_NE(bindings[i].body, nullptr);
  }
}

TEST(CommandTable, NamesMatchExactly) {
  std::set<std::string_view> names;
  for (const CommandBinding& b : command_bindings()) {
    names.insert(b.name);
    // Comparing addresses requires lookup to hand back the table's own element, not an equal copy.
    EXPECT_EQ(find_command_binding(b.name), &b);
  }
  // 27 distinct names in a 27-entry table means no two bindings share a name.
  EXPECT_EQ(names.size(), 27u);
  // Changing the case, adding space at either end, shortening or lengthening the name, using
  // another separator, the empty text and a name with a trailing NUL byte (length 9) must all
  // fail, so matching is exact byte for byte and does not stop at a NUL or accept a prefix.
  const std::string_view others[] = {"Get_diff",  "GET_DIFF", " get_diff",
                                     "get_diff ", "get_dif",  "get_diffs",
                                     "get-diff",  "",         std::string_view("get_diff\0", 9)};
  for (std::string_view other : others) {
    EXPECT_EQ(find_command_binding(other), nullptr) << other;
  }
}

}  // namespace
}  // namespace morvek::app
