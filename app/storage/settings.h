#pragma once

// settings.json in the data folder: the user's settings, read afresh from the
// file every time they are needed (no settings object outlives one
// operation). Callers hold the Settings lock around every read-modify-write.
//
// As written:
//   {
//     "format_version": 1,
//     "tracking_mode": "automatic",
//     "storage_location": "/home/user/.morvek",
//     "monitored_workbooks": [],
//     "track_unsaved_files": false,
//     "track_all_open_files": true,
//     "retention": {
//       "keep": "all"
//     }
//   }

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/storage/retention_setting.h"
#include "core/json_reader.h"
#include "core/result.h"
#include "platform/storage_file.h"

namespace morvek::app {

inline constexpr std::string_view kSettingsFileName = "settings.json";
// The format written. A file without format_version, or with 0, is the older
// layout (it may hold auto_snapshot); 2 and above are refused.
inline constexpr uint64_t kSettingsFormat = 1;
// settings.json holds a few paths; anything near this size is not one.
inline constexpr uint64_t kMaxSettingsFileBytes = 16u << 20;

enum class TrackingMode : uint8_t { Automatic = 0, OnSave = 1, Manual = 2 };

// "automatic", "on_save", "manual": the JSON names.
std::string_view tracking_mode_name(TrackingMode mode);

struct Settings {
  // The older form of tracking_mode, read from files of earlier versions;
  // never written, and always none after load_settings.
  std::optional<bool> auto_snapshot;
  TrackingMode tracking_mode = TrackingMode::Automatic;
  // The data folder, shown read-only; replaced by the open folder on load.
  std::string storage_location;
  // In the order they were added; compared as exact texts.
  std::vector<std::string> monitored_workbooks;
  // Stored and written, but forced to false on every load.
  bool track_unsaved_files = false;
  bool track_all_open_files = true;
  Retention retention;

  friend bool operator==(const Settings&, const Settings&) = default;
};

// The argument of update_settings.
struct Preferences {
  TrackingMode tracking_mode = TrackingMode::Automatic;
  bool track_all_open_files = true;

  friend bool operator==(const Preferences&, const Preferences&) = default;
};

struct SettingsStamp {
  uint64_t format_version = 0;  // 0 when the key is absent
};

// The file's bytes with its stamp.
struct StampedSettingsFile {
  std::string bytes;
  SettingsStamp stamp;
};

// The settings of a data folder that has no settings.json.
Settings default_settings(const std::filesystem::path& data_folder);

// Reads the stamp from JSON text: an object in which format_version, when
// present, is a non-negative integer; every other key is skipped. Faults are
// the JSON reader's, with their position.
core::Result<SettingsStamp> parse_settings_stamp(std::string_view text);

// Reads Settings from JSON text exactly as stored (no defaults forced, no
// fix-ups). The value must be an object; storage_location is required; other
// known keys take their defaults when missing; unknown keys (format_version
// among them) are skipped; a key given twice is refused.
core::Result<Settings> parse_settings(std::string_view text);

// Reads Preferences from a command argument: both keys required, others
// ignored.
core::Result<Preferences> read_preferences(core::json::Reader& reader);

// The file's text: format_version 1, then every field but auto_snapshot, in
// the indented layout.
core::Result<std::string> serialize_settings_file(const Settings& settings);

// The record for the user interface: compact, without format_version.
core::Result<std::string> serialize_settings_result(const Settings& settings);

// None when there is no settings.json. Faults: "Failed to read settings
// file: " + the system's text, "Failed to deserialize settings: " + the
// reader's description.
core::Result<std::optional<StampedSettingsFile>> read_settings_stamp(
    const std::filesystem::path& data_folder);

// None when there is no settings.json; the settings as stored otherwise.
// Faults: those of read_settings_stamp, the newer-version text for a format
// of 2 or more, "Failed to deserialize settings: " + the reader's description.
core::Result<std::optional<Settings>> read_settings_file(const std::filesystem::path& data_folder);

// The settings with the defaults and forced values applied: storage_location
// is the data folder, auto_snapshot (when the file had it) decides
// tracking_mode and is dropped, track_unsaved_files is false. Writes nothing.
core::Result<Settings> load_settings(const std::filesystem::path& data_folder);

// The settings as load_settings gives them, and the bytes of settings.json
// they were read from (none when there is no file): what a save that fails
// puts back.
struct LoadedSettings {
  Settings settings;
  platform::FileContent file;
};
core::Result<LoadedSettings> load_settings_and_file(const std::filesystem::path& data_folder);

// Replaces settings.json with the settings in the current format. `previous`
// gives what the file holds now; a write that fails after its move puts it
// back, so a failed save leaves the file as the caller read it (unless the
// answer says the new content stayed: then the file holds `settings`).
// Faults: "Failed to serialize settings: " + the writer's text, those of
// write_storage_file.
platform::StorageWriteStatus save_settings(const std::filesystem::path& data_folder,
                                           const Settings& settings,
                                           const platform::PreviousContent& previous,
                                           const platform::StorageFileHooks& hooks = {});

}  // namespace morvek::app
