/*
 * Commands that read or change the stored settings. Every change goes through change_settings,
 * which holds the Settings lock while it loads settings.json, applies one edit and saves the
 * result. The settings-changing commands that return only settings drop the flag telling whether a
 * failed save still left the new content in the file; add_monitored_workbook_change keeps it.
 */
#include "app/storage/settings_commands.h"

#include <algorithm>
#include <string>
#include <utility>

#include "app/storage/workbook_key.h"
#include "core/allocation_failure.h"

namespace morvek::app {
namespace {

// Load, change, save, all under the Settings lock.
template <class Change>
SettingsChange change_settings(AppStorage& storage, Change&& change) {
  // The guard lives until the function returns, so one command's load and save can never
  // interleave with another's.
  auto lock = storage.settings().lock();
  if (!lock) return SettingsChange{lock.take_error()};
  bool stayed = false;
  core::Result<Settings> saved = core::failed_allocation_as_error([&]() -> core::Result<Settings> {
    core::Result<LoadedSettings> loaded = load_settings_and_file(storage.path());
    if (!loaded) return loaded.take_error();
    Settings settings = std::move(loaded->settings);
    // The edit runs even when it changes nothing, and the result is saved all the same.
    change(settings);
    // The bytes loaded above go along as the previous content, for the save to put back if its
    // write fails after replacing the file.
    platform::StorageWriteStatus written =
        save_settings(storage.path(), settings, platform::previous_content(std::move(loaded->file)),
                      storage.file_hooks());
    if (written) return settings;
    // Reached only on failure: stayed is captured by reference and tells the caller that
    // settings.json holds the change despite the error.
    stayed = written.new_content_stayed();
    return written.take_error();
  });
  return SettingsChange{std::move(saved), stayed};
}

}  // namespace

core::Result<Settings> get_settings(AppStorage& storage) {
  auto lock = storage.settings().lock();
  if (!lock) return lock.take_error();
  // Loading under the same lock makes a read wait for any change in progress to finish.
  return core::failed_allocation_as_error([&] { return load_settings(storage.path()); });
}

core::Result<Settings> update_settings(AppStorage& storage, const Preferences& preferences) {
  return change_settings(storage,
                         [&](Settings& settings) {
                           settings.tracking_mode = preferences.tracking_mode;
                           settings.track_all_open_files = preferences.track_all_open_files;
                         })
      .saved;
}

core::Result<Settings> add_monitored_workbook(AppStorage& storage, std::string_view path) {
  // Only the settings are kept; a caller that must know whether a failed add left the path in the
  // file uses add_monitored_workbook_change.
  return add_monitored_workbook_change(storage, path).saved;
}

SettingsChange add_monitored_workbook_change(AppStorage& storage, std::string_view path) {
  // Refused before anything is read or locked: it could never be captured.
  if (core::Status valid = require_path_without_nul(path); !valid) {
    return SettingsChange{valid.take_error()};
  }
  return change_settings(storage, [&](Settings& settings) {
    auto& list = settings.monitored_workbooks;
    // Exact comparison: a path already listed leaves the list as it was, and the file is still
    // saved.
    if (std::find(list.begin(), list.end(), path) == list.end()) list.emplace_back(path);
  });
}

core::Result<Settings> remove_monitored_workbook(AppStorage& storage, std::string_view path) {
  return change_settings(storage,
                         [&](Settings& settings) {
                           // A path that is not listed is no error: the settings are saved
                           // unchanged.
                           std::erase_if(settings.monitored_workbooks,
                                         [&](const std::string& entry) { return entry == path; });
                         })
      .saved;
}

}  // namespace morvek::app
