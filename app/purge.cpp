/*
 * Erases stored objects and stray files that no snapshot in the history still uses, and reports
 * how much it removed. run_storage_cleanup takes the Capture lock. purge_unused_objects then runs
 * the work and records its error in the Clean-up state, or clears that record when the run
 * succeeds. The work marks every hash a live node refers to, gives each marked payload a recorded
 * link, and then sweeps the store with the marked hashes as roots. If any marked payload cannot be
 * read, the run stops before the sweep, and the message names that payload's snapshot.
 */
#include "app/purge.h"

#include <map>
#include <set>
#include <utility>

#include "app/workbook_key.h"
#include "core/log.h"
#include "excel-parser/stored_envelope.h"
#include "snapshot-store/metadata_database.h"
#include "snapshot-store/object_store.h"
#include "snapshot-store/object_sweep.h"

namespace morvek::app {
namespace {

using core::Result;
using core::Status;
namespace log = core::log;

// Folds only A to Z, so a hash written in either case becomes one key: "AB12" becomes "ab12".
// Every other byte passes through unchanged.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Records the run's outcome where the storage usage shows it. A poisoned
// Clean-up state lock loses only the record, never the run's result.
void record_clean_up_state(AppStorage& storage, std::optional<std::string> state) {
  auto lock = storage.clean_up_state().lock();
  if (!lock) return;
  **lock = std::move(state);
}

// Marks: every hash a snapshot still in the history refers to, each with the
// first snapshot met that holds it. Deleted tombstones protect nothing.
Result<std::map<std::string, ReferenceEntry>> mark_referenced(AppStorage& storage) {
  auto lock = storage.history().lock();
  if (!lock) return lock.take_error();
  std::map<std::string, ReferenceEntry> marks;
  // The hash is lowered before the contains check, so two nodes whose hashes differ only in letter
  // case count as one mark. The first node met supplies the entry that any later error message
  // names.
  for (const auto entry : **lock) {
    for (const auto& [id, node] : entry.graph.nodes) {
      if (node.state == graph::NodeState::Deleted) continue;
      std::string hash = ascii_lower(node.content_hash);
      if (marks.contains(hash)) continue;
      ReferenceEntry reference{hash, entry.key, node.message, node.timestamp};
      marks.emplace(std::move(hash), std::move(reference));
    }
  }
  return marks;
}

// Every marked payload gets a recorded link before the sweep, because the
// sweep keeps a source workbook file only through its payload's recorded
// link.
Status ensure_links(const store::ObjectStore& store,
                    const std::map<std::string, ReferenceEntry>& marks) {
  for (const auto& [hash, entry] : marks) {
    auto link = store::get_object_link(store, hash);
    // A failed read stops the whole run before anything is erased, and the error names the
    // snapshot that holds this hash.
    if (!link) return core::make_error(unreadable_snapshot_error(entry, link.error()));
    // Payloads whose link is already recorded are skipped, so only marks without a link cost a
    // read and a parse.
    if (link->has_value()) continue;
    auto target = resolve_object_target(store, hash);
    if (!target) return core::make_error(unreadable_snapshot_error(entry, target.error()));
    // A payload without a recovery source still gets a link recorded, one that has no target.
    std::optional<std::string_view> target_view;
    if (target->has_value()) target_view = **target;
    MORVEK_TRY(store::set_object_link(store, hash, target_view));
  }
  return core::ok_status();
}

Result<CleanupResult> purge_unlogged_state(AppStorage& storage) {
  auto marks = mark_referenced(storage);
  if (!marks) return marks.take_error();
  MORVEK_TRY(ensure_links(storage.store(), *marks));
  std::set<std::string> roots;
  // The sweep's roots are the marked hashes alone; the entries are kept only for error texts.
  for (const auto& [hash, entry] : *marks) roots.insert(hash);
  auto report = store::remove_unreferenced_objects(storage.store(), roots);
  if (!report) return report.take_error();
  // Objects and stray files both count as removed: 3 objects and 1 stray file report 4. Nothing is
  // logged when the count is zero.
  const std::uint64_t removed = report->objects + report->stray_files;
  if (removed > 0) {
    log::info(
        kPurgeLogTarget, "Unused stored data erased",
        {log::field("objects", report->objects), log::field("stray_files", report->stray_files),
         log::field("freed_bytes", report->freed_bytes),
         log::field("files_left", report->files_left)});
  }
  return CleanupResult{removed, report->freed_bytes, report->files_left};
}

}  // namespace

std::string unreadable_snapshot_error(const ReferenceEntry& entry, std::string_view reason) {
  std::string out = "Nothing was erased, because the stored data of one snapshot cannot be read: ";
  out += '"';
  out += entry.message;
  out += '"';
  out += " from ";
  out += core::format_user_time(entry.timestamp);
  out += " in ";
  out += workbook_display_from_key(entry.workbook_key).name;
  out += " (";
  out += reason;
  out += "). Delete that snapshot, or capture its workbook again, and the clean-up can run.";
  return out;
}

Result<std::optional<std::string>> resolve_object_target(const store::ObjectStore& store,
                                                         std::string_view hash) {
  auto bytes = store::get_object(store, hash);
  if (!bytes) return bytes.take_error();
  auto envelope = excel::read_recovery_envelope(*bytes);
  if (!envelope) return envelope.take_error().prefixed("not a readable capture: ");
  // Capture formats of 2 or more are refused with a fixed reason, and through ensure_links that
  // refusal stops the clean-up.
  if (envelope->capture_format >= 2) return core::make_error(std::string(kNewerCaptureReason));
  // A missing recovery source, or one whose hash does not decode as a hex digest, yields no target
  // rather than an error.
  if (!envelope->recovery_source) return std::optional<std::string>();
  const std::string& target = envelope->recovery_source->content_hash;
  if (!excel::decode_hex_digest(target)) return std::optional<std::string>();
  return std::optional<std::string>(ascii_lower(target));
}

Result<CleanupResult> purge_unused_objects(AppStorage& storage) {
  // The state records the failure text, or is cleared on success, so a later run that succeeds
  // removes an earlier hold-back.
  Result<CleanupResult> outcome = purge_unlogged_state(storage);
  record_clean_up_state(storage,
                        outcome ? std::nullopt : std::optional<std::string>(outcome.error()));
  return outcome;
}

Result<CleanupResult> run_storage_cleanup(AppStorage& storage) {
  // The Capture lock serialises every change of stored data, so no capture can store an object
  // between marking and sweeping, where it would be unmarked and swept. It is taken before
  // History, matching the lock order. A poisoned lock returns its error without touching the
  // Clean-up state.
  auto capture = storage.capture().lock();
  if (!capture) return capture.take_error();
  return purge_unused_objects(storage);
}

}  // namespace morvek::app
