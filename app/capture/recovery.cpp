#include "app/capture/recovery.h"

#include <cerrno>

#include "app/capture/capture.h"
#include "app/storage/history_commands.h"
#include "app/storage/workbook_key.h"
#include "core/allocation_failure.h"
#include "core/json_writer.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "excel-parser/stored_envelope.h"
#include "platform/user_file.h"
#include "snapshot-store/object_store.h"

namespace morvek::app {
namespace {

core::Error fail(std::string_view text) { return core::Error{std::string(text)}; }

}  // namespace

core::Result<std::pair<std::string, excel::RecoverySource>> find_recovery_source(
    AppStorage& storage, std::string_view snapshot_id) {
  auto id = core::parse_uuid(snapshot_id);
  if (!id) return core::Error{"Invalid snapshot ID: " + id.error()};
  std::string key;
  std::string content_hash;
  {
    auto history = storage.history().lock();
    if (!history) return history.take_error();
    // The copies below allocate; a failure must not poison the History lock.
    core::Status found = core::failed_allocation_as_error([&]() -> core::Status {
      for (const auto entry : **history) {
        auto it = entry.graph.nodes.find(*id);
        if (it == entry.graph.nodes.end() || it->second.state == graph::NodeState::Deleted) {
          continue;
        }
        key = entry.key;
        content_hash = it->second.content_hash;
        return {};
      }
      return fail(kSnapshotNotFoundText);
    });
    if (!found) return found.take_error();
  }
  // The store takes its own locks; the history is free again by now.
  auto payload = store::get_object(storage.store(), content_hash);
  if (!payload) return payload.take_error();
  auto envelope = excel::read_recovery_envelope(*payload);
  if (!envelope) return core::Error{"Cannot read snapshot: " + envelope.error()};
  if (!envelope->recovery_source) {
    return fail(envelope->capture_format >= 2 ? kNewerSnapshotRecoveryText
                                              : kOlderSnapshotRecoveryText);
  }
  if (envelope->recovery_source->extension != "xlsx" &&
      envelope->recovery_source->extension != "xlsm") {
    return fail(kUnsupportedRecoveryFormatText);
  }
  return std::pair{std::move(key), std::move(*envelope->recovery_source)};
}

core::Result<RecoveryInfo> get_recovery_info(AppStorage& storage, std::string_view snapshot_id) {
  auto source = find_recovery_source(storage, snapshot_id);
  if (!source) return source.take_error();
  const WorkbookDisplay display = workbook_display_from_key(source->first);
  std::string stem = std::filesystem::path(display.name).stem().string();
  // A name without a stem (".xlsx", "") or one that is not text still gets
  // a usable proposal.
  if (stem.empty() || stem == "." || stem == ".." || !core::is_valid_utf8(stem)) {
    stem = "workbook";
  }
  RecoveryInfo info;
  info.extension = source->second.extension;
  info.suggested_name =
      stem + "-recovered-" + core::truncate_utf8_chars(snapshot_id, 8) + "." + info.extension;
  return info;
}

core::Result<std::string> save_recovery_copy(AppStorage& storage, std::string_view snapshot_id,
                                             const std::filesystem::path& destination,
                                             const platform::UserFileHooks& hooks) {
  auto source = find_recovery_source(storage, snapshot_id);
  if (!source) return source.take_error();
  const std::string& extension = source->second.extension;
  auto chosen = validate_workbook_extension(destination.string());
  if (!chosen) return chosen.take_error();
  if (*chosen != extension) {
    return core::Error{"Choose a new ." + extension + " filename to preserve the workbook format"};
  }
  auto bytes = store::get_object(storage.store(), source->second.content_hash);
  if (!bytes) return bytes.take_error();

  std::filesystem::path folder = destination.parent_path();
  if (folder.empty()) folder = ".";
  // Made in the destination's folder, so that naming it stays on one file
  // system and either places the whole copy or nothing, and without a name
  // until then, so that a kill leaves no partial copy behind. The copy is the
  // user's own file in a folder of their choosing: it gets the access of any
  // file they save there, not the data folder's.
  auto copy = platform::UserFile::create(folder, platform::NewFileAccess::ordinary, hooks);
  if (!copy) return core::Error{"Cannot create recovery copy: " + copy.error()};
  if (auto written = copy->write_all(*bytes); !written) {
    return core::Error{"Cannot write recovery copy: " + written.error()};
  }
  if (auto synced = copy->sync(); !synced) {
    return core::Error{"Cannot sync recovery copy: " + synced.error()};
  }
  const platform::OsStatus placed = copy->place(destination);
  if (!placed) {
    if (placed.code() == EEXIST) return fail(kRecoveryDestinationExistsText);
    return core::Error{"Cannot save recovery copy; choose a new writable location: " +
                       placed.text()};
  }
  // "Saved" must survive a power loss that follows it.
  if (auto synced = copy->sync_folder(); !synced) {
    return core::Error{"Cannot sync recovery copy: " + synced.error()};
  }
  return destination.string();
}

core::Result<std::string> recovery_info_to_json(const RecoveryInfo& info) {
  core::json::Writer writer;
  writer.begin_object();
  writer.key("suggested_name");
  writer.string(info.suggested_name);
  writer.key("extension");
  writer.string(info.extension);
  writer.end_object();
  if (auto status = writer.status(); !status) {
    return core::Error{"Failed to serialize recovery info: " + status.error()};
  }
  return writer.take();
}

}  // namespace morvek::app
