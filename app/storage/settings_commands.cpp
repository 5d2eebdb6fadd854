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
core::Result<Settings> change_settings(AppStorage& storage, Change&& change) {
  auto lock = storage.settings().lock();
  if (!lock) return lock.take_error();
  return core::failed_allocation_as_error([&]() -> core::Result<Settings> {
    core::Result<LoadedSettings> loaded = load_settings_and_file(storage.path());
    if (!loaded) return loaded.take_error();
    Settings settings = std::move(loaded->settings);
    change(settings);
    MORVEK_TRY(save_settings(storage.path(), settings,
                             platform::previous_content(std::move(loaded->file)),
                             storage.file_hooks()));
    return settings;
  });
}

}  // namespace

core::Result<Settings> get_settings(AppStorage& storage) {
  auto lock = storage.settings().lock();
  if (!lock) return lock.take_error();
  return core::failed_allocation_as_error([&] { return load_settings(storage.path()); });
}

core::Result<Settings> update_settings(AppStorage& storage, const Preferences& preferences) {
  return change_settings(storage, [&](Settings& settings) {
    settings.tracking_mode = preferences.tracking_mode;
    settings.track_all_open_files = preferences.track_all_open_files;
  });
}

core::Result<Settings> add_monitored_workbook(AppStorage& storage, std::string_view path) {
  // Refused before anything is read or locked: it could never be captured.
  MORVEK_TRY(require_path_without_nul(path));
  return change_settings(storage, [&](Settings& settings) {
    auto& list = settings.monitored_workbooks;
    if (std::find(list.begin(), list.end(), path) == list.end()) list.emplace_back(path);
  });
}

core::Result<Settings> remove_monitored_workbook(AppStorage& storage, std::string_view path) {
  return change_settings(storage, [&](Settings& settings) {
    std::erase_if(settings.monitored_workbooks,
                  [&](const std::string& entry) { return entry == path; });
  });
}

}  // namespace morvek::app
