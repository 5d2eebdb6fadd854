#include "app/capture/capture.h"

#include <thread>
#include <utility>
#include <vector>

#include "app/capture/background_work.h"
#include "app/storage/disk_space.h"
#include "app/storage/history_save.h"
#include "app/storage/settings_commands.h"
#include "app/storage/workbook_key.h"
#include "core/allocation_failure.h"
#include "core/ascii.h"
#include "core/json_writer.h"
#include "core/log.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "excel-parser/capture_limits.h"
#include "excel-parser/stored_snapshot.h"
#include "excel-parser/workbook_reader.h"
#include "platform/files.h"
#include "snapshot-store/metadata_database.h"
#include "snapshot-store/object_file.h"
#include "snapshot-store/object_hash.h"
#include "snapshot-store/object_store.h"
#include "vcs-graph/history_file.h"
#include "vcs-graph/version_graph.h"

namespace morvek::app {
namespace {

using core::Error;
using core::Result;

Error fail(std::string_view text) { return Error{std::string(text)}; }

// The file is read through the resolved workbook, so the key names the very
// file whose bytes are stored. The file is closed on return, before the slow
// work begins.
Result<std::string> read_workbook_bytes(const ResolvedWorkbook& workbook,
                                        const excel::CaptureLimits& limits) {
  auto file = workbook.open_for_reading();
  if (!file) return Error{read_workbook_error(file.error())};
  return read_workbook_file(*file, limits);
}

// The payload hash of an earlier capture of the same bytes, none, or the
// too-large failure remembered for them, under the Capture cache lock.
Result<std::optional<std::string>> look_up_capture_cache(AppStorage& storage,
                                                         const std::string& file_hash,
                                                         const std::string& extension) {
  auto cache = storage.capture_cache().lock();
  if (!cache) return fail(kCaptureCacheLockPoisoned);
  // Only a cache: an entry lost to a failed allocation is a later miss.
  return core::failed_allocation_as_error([&]() -> Result<std::optional<std::string>> {
    if (auto failed = lookup_capture_failure(**cache, file_hash, extension)) {
      return Error{std::move(*failed)};
    }
    return lookup_capture_success(**cache, file_hash, extension);
  });
}

template <class Remember>
core::Status remember_in_capture_cache(AppStorage& storage, Remember&& remember) {
  auto cache = storage.capture_cache().lock();
  if (!cache) return fail(kCaptureCacheLockPoisoned);
  return core::failed_allocation_as_error([&]() -> core::Status {
    remember(**cache);
    return core::ok_status();
  });
}

// The payload is compressed while it is written, in pieces of this size, by
// one thread of the compressor's own beside the writing one.
constexpr std::size_t kPayloadPieceBytes = std::size_t{1} << 20;
constexpr int kPayloadCompressionWorkers = 1;

// The workbook's bytes are stored under the file hash, which is their
// content hash: they are not hashed again.
Result<std::string> put_workbook_object(AppStorage& storage, const std::string& file_hash,
                                        std::string_view bytes) {
  storage.reach(StorageStep::store_object);
  return store::put_hashed_object(storage.store(), file_hash, bytes);
}

Result<std::string> put_prepared_capture_object(AppStorage& storage, store::PreparedObject object) {
  storage.reach(StorageStep::store_object);
  return store::put_prepared_object(storage.store(), std::move(object));
}

// The payload of a parsed workbook, serialised straight into its compressed
// frame and hashed on the way: the whole text is never held. A serialisation
// failure comes first, as the payload would never have reached the store.
Result<store::PreparedObject> prepare_payload(const excel::WorkbookSnapshot& parsed,
                                              excel::RecoverySource source) {
  store::ObjectStreamCompressor compressor(kPayloadCompressionWorkers);
  core::Status written = excel::stream_stored_snapshot(
      excel::kCurrentCaptureFormat, parsed, source,
      [&compressor](std::string_view piece) { compressor.add(piece); }, kPayloadPieceBytes);
  if (!written) return Error{snapshot_serialize_error(written.error())};
  return compressor.finish();
}

// Parses the bytes, stores them and the payload, and links the two; the
// payload hash, or the failure. The workbook's bytes are stored (compressed,
// written, flushed) on a thread beside while the payload is serialised;
// nothing is stored before the parse has succeeded, objects are stored in the
// order source, payload, and failures are reported in that order too. The
// parse's own memory is gone by the time the bytes are compressed, and the
// bytes and the parsed workbook are let go of once used, so the largest
// buffers neither meet nor outlive their use.
Result<std::string> capture_in_full(AppStorage& storage, std::string bytes,
                                    const std::string& file_hash, const std::string& extension,
                                    const excel::CaptureLimits& limits) {
  // The package check runs beside the reading when there is a core to
  // spare for it: the same answer, sooner.
  excel::ParseOptions options;
  options.check_alongside = std::thread::hardware_concurrency() != 1;
  storage.reach(StorageStep::parse_workbook);
  auto parsed = excel::parse_workbook(bytes, limits, options);
  if (!parsed) {
    Error error = parsed.take_error();
    if (excel::is_too_large_error(error.message)) {
      MORVEK_TRY(remember_in_capture_cache(storage, [&](CaptureCache& cache) {
        remember_capture_failure(cache, file_hash, extension, error.message);
      }));
    }
    return error;
  }

  // The source hash is the file hash: the same bytes, not hashed again.
  storage.reach(StorageStep::store_object);
  const store::ObjectStore& objects = storage.store();
  const std::string_view whole = bytes;
  BackgroundWork source_put(
      [&objects, &file_hash, whole] { return store::put_hashed_object(objects, file_hash, whole); },
      "capture-work");
  storage.reach(StorageStep::serialize_payload);
  auto payload = prepare_payload(*parsed, excel::RecoverySource{file_hash, extension});
  *parsed = excel::WorkbookSnapshot();  // nothing reads the parsed workbook any more
  auto source_hash = source_put.take();
  std::string().swap(bytes);
  if (!source_hash) return source_hash.take_error();
  if (!payload) return payload.take_error();

  auto payload_hash = put_prepared_capture_object(storage, std::move(*payload));
  if (!payload_hash) return payload_hash.take_error();
  if (auto linked = store::set_object_link(storage.store(), *payload_hash, *source_hash); !linked) {
    return linked.take_error();
  }
  MORVEK_TRY(remember_in_capture_cache(storage, [&](CaptureCache& cache) {
    remember_capture_success(cache, file_hash, extension, *payload_hash);
  }));
  return payload_hash;
}

// Appends the node on branch "main", under the History lock, by the commit
// rule: the shared history changes only after graphs.json holds the node.
CaptureOutcome add_capture_node(AppStorage& storage, const std::string& key,
                                const std::string& content_hash, std::string normalized,
                                bool skip_unchanged) {
  auto history = storage.history().lock();
  if (!history) return fail(kHistoryLockPoisoned);
  return core::failed_allocation_as_error([&]() -> CaptureOutcome {
    storage.reach(StorageStep::copy_history);
    graph::WorkbookGraphs copy = **history;
    graph::VersionGraph& graph = copy.get_or_add(key);
    std::vector<core::Uuid> parents;
    auto head_branch = graph.branches.find(std::string(graph::kMainBranch));
    if (head_branch != graph.branches.end()) {
      auto head = graph.nodes.find(head_branch->second.node_id);
      if (head != graph.nodes.end()) {
        // A deleted head is no visible snapshot, so content equal to it
        // still makes a node.
        if (skip_unchanged && head->second.state != graph::NodeState::Deleted &&
            head->second.content_hash == content_hash) {
          return std::nullopt;
        }
        parents.push_back(head->first);
      }
    }
    const core::Uuid id = graph::add_node(graph, content_hash, std::move(normalized),
                                          std::move(parents), storage.clock());
    if (head_branch != graph.branches.end()) {
      head_branch->second.node_id = id;
    } else if (auto set = graph::set_branch_head(graph, graph::kMainBranch, id); !set) {
      return set.take_error();
    }
    SnapshotRecord record = snapshot_record_from_node(graph.nodes.at(id));
    if (platform::StorageWriteStatus saved = save_history(storage, **history, copy); !saved) {
      return saved.take_error();
    }
    return std::optional<CaptureResult>(CaptureResult{key, std::move(record), std::nullopt});
  });
}

// The capture itself, after the Capture lock is taken; the caller logs the
// outcome while still holding it.
CaptureOutcome capture_locked(AppStorage& storage, std::string_view path, std::string_view message,
                              bool skip_unchanged) {
  auto resolved = resolve_workbook(std::filesystem::path(path));
  if (!resolved) return resolved.take_error();
  // The extension of the file actually read (a link's target), so that the
  // recorded extension is the one of the bytes stored.
  auto extension = validate_workbook_extension(resolved->key().canonical_path.string());
  if (!extension) return extension.take_error();

  const excel::CaptureLimits limits;
  storage.reach(StorageStep::read_workbook);
  auto bytes = read_workbook_bytes(*resolved, limits);
  if (!bytes) return bytes.take_error();
  const std::string file_hash = store::content_hash(*bytes);

  auto cached_payload = look_up_capture_cache(storage, file_hash, *extension);
  if (!cached_payload) return cached_payload.take_error();

  std::string content_hash;
  if (*cached_payload && get_object(storage.store(), **cached_payload)) {
    // The payload is intact; storing the bytes again repairs a lost source
    // object and writes nothing otherwise.
    auto source = put_workbook_object(storage, file_hash, *bytes);
    if (!source) return source.take_error();
    content_hash = std::move(**cached_payload);
  } else {
    auto payload_hash = capture_in_full(storage, std::move(*bytes), file_hash, *extension, limits);
    if (!payload_hash) return payload_hash.take_error();
    content_hash = std::move(*payload_hash);
  }

  return add_capture_node(storage, resolved->key().key, content_hash,
                          normalize_capture_message(message), skip_unchanged);
}

}  // namespace

Result<std::string> validate_workbook_extension(std::string_view path) {
  const std::string name = std::filesystem::path(path).filename().string();
  const auto dot = name.rfind('.');
  // A name that only begins with a dot (".xlsx") is a hidden file without an
  // extension, as the file browsers show it.
  if (dot == std::string::npos || dot == 0) return fail(kWorkbookExtensionText);
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  if (!core::is_valid_utf8(extension)) return fail(kWorkbookExtensionText);
  std::string lower;
  for (char c : extension) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  if (lower != "xlsx" && lower != "xlsm") return fail(kWorkbookExtensionText);
  return lower;
}

std::string normalize_capture_message(std::string_view message) {
  std::string joined;
  bool pending_space = false;
  for (size_t offset = 0; offset < message.size();) {
    const core::DecodedChar c = core::decode_utf8_char(message, offset);
    if (c.valid && core::is_white_space(c.code_point)) {
      pending_space = !joined.empty();
    } else {
      if (pending_space) joined.push_back(' ');
      pending_space = false;
      joined.append(message.substr(offset, c.length));
    }
    offset += c.length;
  }
  if (joined.empty()) return std::string(kDefaultCaptureMessage);
  std::string kept = core::truncate_utf8_chars(joined, kMaxCaptureMessageChars);
  // The cut may end right after a joining space.
  return std::string(core::trim_white_space_end(kept));
}

Result<std::string> read_workbook_file(const platform::RegularFile& file,
                                       const excel::CaptureLimits& limits) {
  if (auto size = excel::check_file_size_limit(file.size, limits); !size) return size.take_error();
  // One byte past the limit is enough to tell a file that grew while it was
  // read, without ever holding more than that.
  auto bytes = platform::read_at_most(file, limits.max_file_bytes + 1);
  if (!bytes) return Error{read_workbook_error(bytes.error())};
  if (auto grown = excel::check_file_size_limit(bytes->size(), limits); !grown) {
    return grown.take_error();
  }
  return bytes;
}

core::Status require_absolute_workbook_path(std::string_view path) {
  if (!std::filesystem::path(path).is_absolute()) return fail(kRelativeWorkbookPathText);
  return {};
}

std::string read_workbook_error(std::string_view error_text) {
  return "Failed to read workbook: " + std::string(error_text);
}

std::string snapshot_serialize_error(std::string_view error_text) {
  return "Failed to serialize snapshot: " + std::string(error_text);
}

CaptureOutcome capture_workbook(AppStorage& storage, std::string_view path,
                                std::string_view message, bool skip_unchanged) {
  MORVEK_TRY(require_path_without_nul(path));
  MORVEK_TRY(require_absolute_workbook_path(path));
  // Checked before the Capture lock, so a full drive is reported at once even
  // while another capture runs.
  if (is_low_disk_space(free_space_of_storage(storage))) return fail(kCapturePausedText);
  auto capture = storage.capture().lock();
  if (!capture) return fail(kCaptureLockPoisoned);
  // A failed allocation anywhere in the capture (the workbook's bytes, the
  // parse, the payload, the history copy) fails this capture alone; the
  // Capture lock must stay usable for the next one.
  return core::failed_allocation_as_error([&]() -> CaptureOutcome {
    CaptureOutcome outcome = core::failed_allocation_as_error(
        [&] { return capture_locked(storage, path, message, skip_unchanged); });
    namespace log = core::log;
    if (!outcome) {
      log::warn(kCaptureLogTarget, "Capture failed",
                {log::text_field("path", path), log::text_field("error", outcome.error())});
    } else if (*outcome) {
      log::info(
          kCaptureLogTarget, "Snapshot captured",
          {log::text_field("path", path), log::text_field("snapshot", (*outcome)->snapshot.id)});
    } else {
      log::debug(kCaptureLogTarget, "Workbook unchanged", {log::text_field("path", path)});
    }
    return outcome;
  });
}

std::string monitoring_not_enabled_warning(std::string_view path, std::string_view error) {
  return "Snapshot saved, but automatic monitoring could not be enabled for " + std::string(path) +
         ": " + std::string(error) + ". Retry adding this file in Settings > Files.";
}

std::string monitoring_kept_warning(std::string_view path, std::string_view error) {
  return "Snapshot saved, and automatic monitoring is enabled for " + std::string(path) +
         ", but the settings file may not keep it: " + std::string(error) +
         ". If this file is missing from Settings > Files later, add it again there.";
}

Result<CaptureResult> create_snapshot(AppStorage& storage, std::string_view path,
                                      std::string_view message) {
  CaptureOutcome outcome = capture_workbook(storage, path, message, false);
  if (!outcome) return outcome.take_error();
  if (!*outcome) return fail(kCreateSnapshotFailedText);
  CaptureResult result = std::move(**outcome);
  SettingsChange added = add_monitored_workbook_change(storage, path);
  if (!added.saved) {
    // A write that stayed in settings.json has the path monitored now and
    // after a restart; only its lasting through a power loss is in doubt.
    result.monitoring_warning = added.change_stayed
                                    ? monitoring_kept_warning(path, added.saved.error())
                                    : monitoring_not_enabled_warning(path, added.saved.error());
  }
  return result;
}

CaptureOutcome capture_tracked_workbook(AppStorage& storage, std::string_view path,
                                        std::string_view message) {
  auto key = workbook_key_from_path(std::filesystem::path(path));
  const std::string state_key = key ? key->key : std::string(path);
  CaptureOutcome outcome = capture_workbook(storage, path, message, true);
  auto state = storage.capture_state().lock();
  if (!state) return fail(kCaptureStateLockPoisoned);
  return core::failed_allocation_as_error([&]() -> CaptureOutcome {
    auto& reported = (*state)->reported_too_large;
    if (!outcome) {
      if (!excel::is_too_large_error(outcome.error())) return outcome;
      // Reported once; later attempts stay quiet until the workbook heals.
      if (!reported.insert(state_key).second) return std::optional<CaptureResult>();
      return outcome;
    }
    if (auto it = reported.find(state_key); it != reported.end()) reported.erase(it);
    return outcome;
  });
}

Result<std::string> serialize_capture_result(const CaptureResult& result) {
  core::json::Writer writer;
  writer.begin_object();
  writer.key("workbook_id");
  writer.string(result.workbook_id);
  if (result.monitoring_warning) {
    writer.key("monitoring_warning");
    writer.string(*result.monitoring_warning);
  }
  write_snapshot_record_fields(writer, result.snapshot);
  writer.end_object();
  if (auto status = writer.status(); !status) {
    return Error{"Failed to serialize capture result: " + status.error()};
  }
  return writer.take();
}

}  // namespace morvek::app
