/*
 * Converts settings.json to and from Settings and reads it from the data folder. Reading takes two
 * passes over one read of the file. read_settings_stamp reads the bytes, up to a size cap, and
 * pulls out only format_version. read_stored_settings then refuses a newer format and parses the
 * full record from the same bytes. load_settings_and_file applies the fix-ups to the result and
 * keeps the raw bytes, so a later save_settings can put the old file back. write_fields is shared
 * by the indented file form, which puts format_version first, and by the compact result form.
 */
#include "app/storage/settings.h"

#include <array>
#include <utility>

#include "core/app_version.h"
#include "core/json_record.h"
#include "core/json_typed.h"
#include "core/json_writer.h"
#include "core/utf8.h"
#include "platform/files.h"

namespace morvek::app {
namespace {

using core::Result;
using core::Status;
using core::json::expect_object;
using core::json::Reader;
using core::json::RecordField;
using core::json::RecordShape;
using core::json::Writer;

// Kept in the order of TrackingMode's values 0, 1, 2, so tracking_mode_name can index by the enum
// value.
constexpr std::array<std::string_view, 3> kTrackingModeNames = {"automatic", "on_save", "manual"};

Result<TrackingMode> read_tracking_mode(Reader& r) {
  return core::json::read_unit_enum<TrackingMode>(r, "enum TrackingMode", kTrackingModeNames);
}

// This order is the key order in both the file and the result. auto_snapshot is never written, so
// it drops out of a file at its first save.
void write_fields(Writer& w, const Settings& settings) {
  w.key("tracking_mode");
  w.string(tracking_mode_name(settings.tracking_mode));
  w.key("storage_location");
  w.string(settings.storage_location);
  w.key("monitored_workbooks");
  core::json::write_string_list(w, settings.monitored_workbooks);
  w.key("track_unsaved_files");
  w.boolean(settings.track_unsaved_files);
  w.key("track_all_open_files");
  w.boolean(settings.track_all_open_files);
  w.key("retention");
  write_retention(w, settings.retention);
}

std::filesystem::path settings_path(const std::filesystem::path& data_folder) {
  return data_folder / kSettingsFileName;
}

}  // namespace

// mode must be one of the three enumerators, because its value indexes the array directly.
std::string_view tracking_mode_name(TrackingMode mode) {
  return kTrackingModeNames[static_cast<size_t>(mode)];
}

// Only storage_location differs from Settings' member defaults. Lossy decoding still yields text
// for a path that is not valid UTF-8.
Settings default_settings(const std::filesystem::path& data_folder) {
  Settings settings;
  settings.storage_location = core::decode_utf8_lossy(data_folder.string());
  return settings;
}

Result<SettingsStamp> parse_settings_stamp(std::string_view text) {
  // An absent format_version leaves the stamp at 0, which marks the older layout.
  static constexpr RecordField kFields[] = {{"format_version", true}};
  static constexpr RecordShape kShape{"struct SettingsStamp", kFields};
  Reader r(text);
  MORVEK_TRY(expect_object(r, kShape.expected));
  SettingsStamp stamp;
  // There is only one field, so the index is not looked at.
  Status status = core::json::read_record(r, kShape, [&](size_t) -> Status {
    auto version = core::json::read_u64(r);
    if (!version) return version.take_error();
    stamp.format_version = *version;
    return {};
  });
  if (!status) return status.take_error();
  MORVEK_TRY(r.finish());
  return stamp;
}

Result<Settings> parse_settings(std::string_view text) {
  static constexpr RecordField kFields[] = {{"auto_snapshot", true},
                                            {"tracking_mode", true},
                                            {"storage_location"},
                                            {"monitored_workbooks", true},
                                            {"track_unsaved_files", true},
                                            {"track_all_open_files", true},
                                            {"retention", true}};
  static constexpr RecordShape kShape{"struct Settings", kFields};
  Reader r(text);
  MORVEK_TRY(expect_object(r, kShape.expected));
  Settings settings;
  // The field index is the position in kFields: 0 auto_snapshot through 5 track_all_open_files.
  // default handles index 6, retention, so a new entry in kFields needs its own case ahead of
  // default.
  Status status = core::json::read_record(r, kShape, [&](size_t field) -> Status {
    switch (field) {
      case 0: {
        // A null auto_snapshot is read as none, the same as when the key is absent.
        auto flag = core::json::read_nullable(r, core::json::read_bool);
        if (!flag) return flag.take_error();
        settings.auto_snapshot = *flag;
        return {};
      }
      case 1: {
        auto mode = read_tracking_mode(r);
        if (!mode) return mode.take_error();
        settings.tracking_mode = *mode;
        return {};
      }
      case 2: {
        return core::assign(core::json::read_string(r), settings.storage_location);
      }
      case 3: {
        return core::assign(core::json::read_string_list(r), settings.monitored_workbooks);
      }
      case 4:
      case 5: {
        auto flag = core::json::read_bool(r);
        if (!flag) return flag.take_error();
        (field == 4 ? settings.track_unsaved_files : settings.track_all_open_files) = *flag;
        return {};
      }
      default: {
        auto retention = read_retention(r);
        if (!retention) return retention.take_error();
        settings.retention = *retention;
        return {};
      }
    }
  });
  if (!status) return status.take_error();
  MORVEK_TRY(r.finish());
  return settings;
}

Result<Preferences> read_preferences(Reader& reader) {
  static constexpr RecordField kFields[] = {{"tracking_mode"}, {"track_all_open_files"}};
  static constexpr RecordShape kShape{"struct Preferences", kFields};
  Preferences preferences;
  // Index 0 is tracking_mode; the only other index is track_all_open_files.
  Status status = core::json::read_record(reader, kShape, [&](size_t field) -> Status {
    if (field == 0) {
      auto mode = read_tracking_mode(reader);
      if (!mode) return mode.take_error();
      preferences.tracking_mode = *mode;
      return {};
    }
    auto flag = core::json::read_bool(reader);
    if (!flag) return flag.take_error();
    preferences.track_all_open_files = *flag;
    return {};
  });
  if (!status) return status.take_error();
  return preferences;
}

Result<std::string> serialize_settings_file(const Settings& settings) {
  Writer w(core::json::Layout::Indented);
  w.begin_object();
  w.key("format_version");
  // format_version comes before every other key, and its value is always the current format,
  // whatever the file held before.
  w.unsigned_integer(kSettingsFormat);
  write_fields(w, settings);
  w.end_object();
  MORVEK_TRY(w.status());
  return w.take();
}

Result<std::string> serialize_settings_result(const Settings& settings) {
  Writer w(core::json::Layout::Compact);
  w.begin_object();
  write_fields(w, settings);
  w.end_object();
  MORVEK_TRY(w.status());
  return w.take();
}

Result<std::optional<StampedSettingsFile>> read_settings_stamp(
    const std::filesystem::path& data_folder) {
  // The 16 MiB cap keeps a file that cannot be settings from being read whole.
  auto content = platform::read_file_if_exists(settings_path(data_folder), kMaxSettingsFileBytes);
  if (!content) return content.take_error().prefixed("Failed to read settings file: ");
  // A missing file is not a fault. The empty optional tells callers to use the defaults.
  if (!content->has_value()) return std::optional<StampedSettingsFile>();
  auto stamp = parse_settings_stamp(**content);
  if (!stamp) return stamp.take_error().prefixed("Failed to deserialize settings: ");
  // The bytes move into the result, so the full parse reads the same text the stamp came from,
  // with no second read of the file.
  return std::optional<StampedSettingsFile>(StampedSettingsFile{std::move(**content), *stamp});
}

namespace {

// The settings as stored and the bytes they were read from; none when there
// is no settings.json.
struct StoredSettings {
  Settings settings;
  std::string bytes;
};

Result<std::optional<StoredSettings>> read_stored_settings(
    const std::filesystem::path& data_folder) {
  auto stamped = read_settings_stamp(data_folder);
  if (!stamped) return stamped.take_error();
  if (!stamped->has_value()) return std::optional<StoredSettings>();
  StampedSettingsFile& file = **stamped;
  // Checked before the full parse, so a newer file gets the newer-version message rather than a
  // parse fault. For example, format 2 is refused, while 0 and 1 go on.
  if (file.stamp.format_version > kSettingsFormat) {
    return core::make_error(core::newer_storage_message());
  }
  auto settings = parse_settings(file.bytes);
  if (!settings) return settings.take_error().prefixed("Failed to deserialize settings: ");
  return std::optional<StoredSettings>(StoredSettings{std::move(*settings), std::move(file.bytes)});
}

}  // namespace

Result<std::optional<Settings>> read_settings_file(const std::filesystem::path& data_folder) {
  auto stored = read_stored_settings(data_folder);
  if (!stored) return stored.take_error();
  if (!stored->has_value()) return std::optional<Settings>();
  return std::optional<Settings>(std::move((*stored)->settings));
}

Result<Settings> load_settings(const std::filesystem::path& data_folder) {
  auto loaded = load_settings_and_file(data_folder);
  if (!loaded) return loaded.take_error();
  return std::move(loaded->settings);
}

Result<LoadedSettings> load_settings_and_file(const std::filesystem::path& data_folder) {
  auto stored = read_stored_settings(data_folder);
  if (!stored) return stored.take_error();
  LoadedSettings loaded;
  if (stored->has_value()) {
    loaded.settings = std::move((*stored)->settings);
    loaded.file = std::move((*stored)->bytes);
  } else {
    // When there is no file, loaded.file is left as it was default-constructed, and the defaults
    // stand in for the file.
    loaded.settings = default_settings(data_folder);
  }
  Settings& settings = loaded.settings;
  // The file may have been copied from another folder: the open one is what
  // the user is looking at.
  settings.storage_location = core::decode_utf8_lossy(data_folder.string());
  // auto_snapshot true gives OnSave and false gives Manual, whatever tracking_mode the file holds.
  // It is then reset, so no caller sees it.
  if (settings.auto_snapshot.has_value()) {
    // The older switch wins over tracking_mode: this version never writes it,
    // so a file that still holds it was last saved by a version for which the
    // switch was the user's choice.
    settings.tracking_mode = *settings.auto_snapshot ? TrackingMode::OnSave : TrackingMode::Manual;
    settings.auto_snapshot.reset();
  }
  // This is forced on every load, even when the file holds true.
  settings.track_unsaved_files = false;
  return loaded;
}

platform::StorageWriteStatus save_settings(const std::filesystem::path& data_folder,
                                           const Settings& settings,
                                           const platform::PreviousContent& previous,
                                           const platform::StorageFileHooks& hooks) {
  auto text = serialize_settings_file(settings);
  // A serialization fault is returned before write_storage_file is called.
  if (!text) return text.take_error().prefixed("Failed to serialize settings: ");
  return platform::write_storage_file(settings_path(data_folder), *text, previous, hooks);
}

}  // namespace morvek::app
