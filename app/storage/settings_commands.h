#pragma once

// The settings as the user interface reads and changes them. Each command is
// one whole read-modify-write of settings.json under the Settings lock, so
// two changes never interleave and none is lost; a change is saved even when
// it changes nothing, which also brings a file of an older layout up to date.
// Each returns the settings as saved (as loaded, for get_settings); the
// command result is serialize_settings_result (app/storage/settings.h).
//
// Failures: "Settings lock poisoned", or the texts of load_settings and
// save_settings unchanged (a failed save leaves the previous file whole and
// the change is lost, unless its text says the previous content could not
// be put back: the change is then in the file, and read from it next).

#include <string_view>

#include "app/storage/app_storage.h"
#include "app/storage/settings.h"
#include "core/result.h"

namespace morvek::app {

// Without a settings.json: the defaults, and nothing is written.
core::Result<Settings> get_settings(AppStorage& storage);

// Sets tracking_mode and track_all_open_files; nothing else changes.
core::Result<Settings> update_settings(AppStorage& storage, const Preferences& preferences);

// Appends the path unless an entry is exactly equal (byte for byte: case
// counts, so C:\Books\Plan.xlsx and c:\books\plan.xlsx are two entries).
// A path holding a NUL byte is refused first, as the capture refuses it
// (require_path_without_nul): nothing is read, locked or written.
core::Result<Settings> add_monitored_workbook(AppStorage& storage, std::string_view path);

// What a change of the settings did: the settings as saved, or the failure.
struct SettingsChange {
  core::Result<Settings> saved;
  // After a failure: settings.json holds the change all the same (its write
  // failed after the move and could not be undone), so the change is in
  // effect now and after a restart, though a power loss may still undo it.
  bool change_stayed = false;
};

// add_monitored_workbook, telling also whether a failure left the path in
// settings.json, for a caller that must say whether the path is monitored.
SettingsChange add_monitored_workbook_change(AppStorage& storage, std::string_view path);

// Removes every entry exactly equal to the path; the rest keep their order.
// Any path is taken, so an entry that could not be added today (one written
// by hand, or by an earlier version) can still be removed.
core::Result<Settings> remove_monitored_workbook(AppStorage& storage, std::string_view path);

}  // namespace morvek::app
