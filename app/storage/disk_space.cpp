/*
 * Implements the free-space gate and the storage figures. check_capture_space reads the drive
 * through free_space_of_storage and sets or clears the capture-paused flag that the monitoring
 * loops share. get_storage_usage takes the History lock, the store's own locks and the
 * clean-up-state lock one after another and fills a StorageUsage. write_storage_usage and
 * storage_usage_to_json turn that result into JSON for the user interface.
 */
#include "app/storage/disk_space.h"

#include "core/log.h"
#include "snapshot-store/metadata_database.h"

namespace morvek::app {

std::optional<std::uint64_t> free_space_of_storage(const AppStorage& storage) {
  return storage.free_space();
}

CaptureSpaceCheck check_capture_space(AppStorage& storage) {
  // For example, 2 GiB free or an unmeasurable drive is not low: the flag goes back to false and
  // the check returns paused = false with no announcement.
  if (!is_low_disk_space(free_space_of_storage(storage))) {
    storage.capture_paused().store(false);
    return CaptureSpaceCheck{};
  }
  // exchange returns the flag's previous value. If two loops both see 500 MB free, the first gets
  // false and goes on to log and announce, and the second gets true and returns paused with no
  // text.
  if (storage.capture_paused().exchange(true)) return CaptureSpaceCheck{true, std::nullopt};
  core::log::warn(kDiskSpaceLogTarget, "Capture paused: low disk space");
  return CaptureSpaceCheck{true, std::string(kCapturePausedText)};
}

core::Result<StorageUsage> get_storage_usage(AppStorage& storage) {
  StorageUsage usage;
  {
    auto lock = storage.history().lock();
    if (!lock) return lock.take_error();
    // A workbook whose nodes are all Deleted adds nothing to either total. Nodes Active, Archived
    // and Deleted count 2 snapshots and 1 workbook.
    for (const auto entry : **lock) {
      std::uint64_t count = 0;
      for (const auto& [id, node] : entry.graph.nodes) {
        count += node.state != graph::NodeState::Deleted ? 1 : 0;
      }
      usage.snapshots += count;
      usage.workbooks += count > 0 ? 1 : 0;
    }
  }
  // Read after the History block has closed, so the lock is not held while the drive is measured.
  usage.free_bytes = free_space_of_storage(storage);
  core::Result<store::ObjectStoreUsage> stored = store::object_store_usage(storage.store());
  // A store failure returns here, before the clean-up-state lock is taken.
  if (!stored) return stored.take_error();
  usage.stored_bytes = stored->compressed_bytes;
  {
    auto lock = storage.clean_up_state().lock();
    if (!lock) return lock.take_error();
    usage.clean_up_blocked = **lock;
  }
  // Derived from the free_bytes just read rather than from the shared flag, so the figure matches
  // the free space sent beside it.
  usage.capture_paused = is_low_disk_space(usage.free_bytes);
  return usage;
}

void write_storage_usage(core::json::Writer& writer, const StorageUsage& usage) {
  writer.begin_object();
  writer.key("snapshots");
  writer.unsigned_integer(usage.snapshots);
  writer.key("workbooks");
  writer.unsigned_integer(usage.workbooks);
  writer.key("stored_bytes");
  writer.unsigned_integer(usage.stored_bytes);
  writer.key("free_bytes");
  if (usage.free_bytes.has_value()) {
    writer.unsigned_integer(*usage.free_bytes);
  } else {
    writer.null();
  }
  writer.key("capture_paused");
  writer.boolean(usage.capture_paused);
  writer.key("low_disk_bytes");
  writer.unsigned_integer(usage.low_disk_bytes);
  writer.key("clean_up_blocked");
  if (usage.clean_up_blocked.has_value()) {
    writer.string(*usage.clean_up_blocked);
  } else {
    writer.null();
  }
  writer.end_object();
}

core::Result<std::string> storage_usage_to_json(const StorageUsage& usage) {
  core::json::Writer writer;
  write_storage_usage(writer, usage);
  if (core::Status status = writer.status(); !status) {
    return status.take_error().prefixed("Failed to serialize storage usage: ");
  }
  return writer.take();
}

}  // namespace morvek::app
