/*
 * Defines the 27 command bindings and the bodies they point at. Each body reads its arguments by
 * position from the request, calls the matching member of CommandBodies, and returns a
 * CommandOutcome. emit_event is false in every body except set_retention, which derives it from
 * how many snapshots were removed. The argument arrays give keys and kinds in the order the bodies
 * index them, so r.text(1) is the second entry of its binding's array. find_command_binding scans
 * kBindings by exact name, and command_bindings hands out the whole array; neither keeps any
 * state.
 */
#include "app/core/command_table.h"

#include "app/core/agreement.h"
#include "app/core/diagnostics_info.h"
#include "app/core/invocation.h"
#include "core/json_writer.h"
#include "core/log.h"
#include "core/panic.h"
#include "core/utf8.h"

namespace morvek::app {
namespace {

using core::Result;
using Request = CommandRequest;
using Context = CommandContext;

// Prefixes a Task binding's answer takes when its blocking task panicked or was cancelled;
// history, capture, retention and settings share kBackgroundPrefix instead, and Direct bindings
// use none.
constexpr std::string_view kInitializePrefix = "Storage initialization could not finish: ";
constexpr std::string_view kAcceptPrefix = "Your acceptance could not be recorded: ";
constexpr std::string_view kRecoveryInfoPrefix = "Recovery lookup failed: ";
constexpr std::string_view kRecoveryCopyPrefix = "Recovery failed: ";
constexpr std::string_view kDiagnosticsPrefix = "Diagnostics export failed: ";

// Passes a body's failure through unchanged and otherwise wraps its value with the event off; most
// bodies return through here.
Result<CommandOutcome> outcome_of(Result<CommandValue> value) {
  if (!value) return value.take_error();
  return CommandOutcome{std::move(*value), false};
}

// Answers the discovered workbooks as a compact JSON array of strings; each text is decoded
// lossily before it is written, and a failure the writer records is returned in place of the text.
Result<std::string> serialize_texts(const std::vector<std::string>& texts) {
  core::json::Writer w(core::json::Layout::Compact);
  w.begin_array();
  for (const std::string& text : texts) w.string(core::decode_utf8_lossy(text));
  w.end_array();
  MORVEK_TRY(w.status());
  return w.take();
}

// Startup is registered by run before the event loop starts; a shell
// without it is broken, which is a panic, not an answer.
std::shared_ptr<Startup> registered_startup(const Request& r) {
  std::shared_ptr<Startup> startup = r.app->states().find<Startup>();
  // The panic text is the shell's missing-state text, naming this command and the parameter
  // "startup".
  if (!startup) core::panic(missing_state_text(r.command, state_param_name(StateParam::Startup)));
  return startup;
}

// --- start-up, agreement, diagnostics ----------------------------------

Result<CommandOutcome> initialize_app(const Request& r, const Context& c) {
  // Startup is fetched here rather than through the binding's states (kNoStates), so its absence
  // panics instead of failing the call.
  std::shared_ptr<Startup> startup = registered_startup(r);
  // The status is logged and answered as JSON whatever it holds; apart from the panic above this
  // body has no error path, so kInitializePrefix only shows when the task panics or is cancelled.
  const StartupStatus status = c.bodies.initialize_app(*startup, r.app);
  log_startup_event(status);
  return CommandOutcome{CommandValue::json(serialize_startup_status(status)), false};
}

Result<CommandOutcome> accept_agreement(const Request& r, const Context& c) {
  std::shared_ptr<Startup> startup = registered_startup(r);
  // Without a storage path there is nowhere to record acceptance, so the call fails with
  // kNoHomeFolderText before the body runs.
  if (!startup->storage_path) return core::Error{std::string(kNoHomeFolderText)};
  // text(0) is the "version" argument; a body error returns here and skips the log line.
  MORVEK_TRY(c.bodies.accept_agreement(*startup->storage_path, r.text(0)));
  core::log::info(kStartupTarget, "Legal documents accepted");
  // A default CommandValue, so the page receives null.
  return CommandOutcome{};
}

Result<CommandOutcome> decline_agreement(const Request& r, const Context&) {
  // Direct and without arguments: answered null on the dispatcher's thread once
  // app::decline_agreement returns.
  app::decline_agreement(*r.app);
  return CommandOutcome{};
}

Result<CommandOutcome> get_diagnostics_info(const Request& r, const Context&) {
  // Direct: r.info is the DiagnosticsInfo the binding's kInfo state put in the request, serialised
  // before dispatch returns.
  return CommandOutcome{CommandValue::json(serialize_diagnostics_info(*r.info)), false};
}

Result<CommandOutcome> export_diagnostics(const Request& r, const Context& c) {
  DiagnosticsExport request;
  request.destination = r.text(0);
  request.info = *r.info;
  // With no storage path, storage_folder stays empty and the system text reports the storage
  // folder as "unavailable".
  if (r.startup->storage_path) {
    // Decoded lossily so a folder whose name is not valid UTF-8 still appears in the system text.
    request.storage_folder = core::decode_utf8_lossy(r.startup->storage_path->native());
  }
  // Read inside the blocking task, so the seven-day log window is measured from when the export
  // runs, not from when it was requested.
  request.reference_time = c.clock->now();
  auto written = c.bodies.export_diagnostics(request);
  if (!written) return written.take_error();
  // The body answers the destination it wrote to, sent back as a JSON string.
  return CommandOutcome{CommandValue::text(std::move(*written)), false};
}

// --- history --------------------------------------------------------------

Result<CommandOutcome> list_workbooks(const Request& r, const Context& c) {
  return outcome_of(c.bodies.list_workbooks(r.storage));
}
// The indexes follow the binding's argument array: if the two disagree, args.at or std::get throws
// rather than reading the wrong value.
Result<CommandOutcome> get_snapshots(const Request& r, const Context& c) {
  return outcome_of(c.bodies.get_snapshots(r.storage, r.text(0)));
}
Result<CommandOutcome> fork_snapshot(const Request& r, const Context& c) {
  return outcome_of(c.bodies.fork_snapshot(r.storage, r.text(0), r.text(1)));
}
Result<CommandOutcome> revert_to_snapshot(const Request& r, const Context& c) {
  return outcome_of(c.bodies.revert_to_snapshot(r.storage, r.text(0), r.text(1)));
}
Result<CommandOutcome> get_diff(const Request& r, const Context& c) {
  return outcome_of(c.bodies.get_diff(r.storage, r.text(0), r.text(1)));
}
Result<CommandOutcome> archive_snapshot(const Request& r, const Context& c) {
  return outcome_of(c.bodies.archive_snapshot(r.storage, r.text(0)));
}
Result<CommandOutcome> unarchive_snapshot(const Request& r, const Context& c) {
  return outcome_of(c.bodies.unarchive_snapshot(r.storage, r.text(0)));
}
Result<CommandOutcome> set_snapshots_archived(const Request& r, const Context& c) {
  // texts(0) is the "snapshotIds" list and flag(1) the required "archived" flag.
  return outcome_of(c.bodies.set_snapshots_archived(r.storage, r.texts(0), r.flag(1)));
}
Result<CommandOutcome> delete_snapshot(const Request& r, const Context& c) {
  // Not given (absent or null) is the same as false.
  return outcome_of(
      c.bodies.delete_snapshot(r.storage, r.text(0), r.optional_flag(1).value_or(false)));
}

// --- capture and monitoring -----------------------------------------------

Result<CommandOutcome> discover_open_workbooks(const Request& r, const Context& c) {
  // The settings must be readable, though they are not otherwise used: a
  // broken settings file is reported here as everywhere else.
  auto settings = c.bodies.get_settings(r.storage);
  if (!settings) return settings.take_error();
  // The discovered names are turned into JSON by serialize_texts only when the answer is written.
  return CommandOutcome{CommandValue::of(c.bodies.discover_open_workbooks(), serialize_texts),
                        false};
}
Result<CommandOutcome> create_snapshot(const Request& r, const Context& c) {
  return outcome_of(c.bodies.create_snapshot(r.storage, r.text(0), r.text(1)));
}
Result<CommandOutcome> get_storage_usage(const Request& r, const Context& c) {
  return outcome_of(c.bodies.get_storage_usage(r.storage));
}
Result<CommandOutcome> get_capture_errors(const Request& r, const Context& c) {
  return outcome_of(c.bodies.get_capture_errors(r.storage));
}
Result<CommandOutcome> dismiss_capture_errors(const Request& r, const Context& c) {
  // number(0) is "through" as an unsigned 64-bit value; the app handle is what this body sends its
  // event through.
  return outcome_of(c.bodies.dismiss_capture_errors(r.storage, r.app, r.number(0)));
}

// --- retention and settings -----------------------------------------------

Result<CommandOutcome> preview_retention(const Request& r, const Context& c) {
  // Both retention bodies take "now" from the context clock, so a substituted clock decides the
  // time they measure against.
  return outcome_of(c.bodies.preview_retention(r.storage, r.retention(0), c.clock->now()));
}
Result<CommandOutcome> set_retention(const Request& r, const Context& c) {
  // number(1) is "confirmed", passed on unchanged.
  auto applied = c.bodies.set_retention(r.storage, r.retention(0), r.number(1), c.clock->now());
  if (!applied) return applied.take_error();
  // The event is due only when something was removed: removed_snapshots 0 answers without
  // "snapshots-updated", while 3 sends it before the answer.
  return CommandOutcome{std::move(applied->result), applied->removed_snapshots != 0};
}
Result<CommandOutcome> get_settings(const Request& r, const Context& c) {
  return outcome_of(c.bodies.get_settings(r.storage));
}
Result<CommandOutcome> update_settings(const Request& r, const Context& c) {
  // preferences(0) is the argument keyed "settings".
  return outcome_of(c.bodies.update_settings(r.storage, r.preferences(0)));
}
Result<CommandOutcome> add_monitored_workbook(const Request& r, const Context& c) {
  return outcome_of(c.bodies.add_monitored_workbook(r.storage, r.text(0)));
}
Result<CommandOutcome> remove_monitored_workbook(const Request& r, const Context& c) {
  return outcome_of(c.bodies.remove_monitored_workbook(r.storage, r.text(0)));
}

// --- recovery ---------------------------------------------------------------

Result<CommandOutcome> get_recovery_info(const Request& r, const Context& c) {
  return outcome_of(c.bodies.get_recovery_info(r.storage, r.text(0)));
}
Result<CommandOutcome> save_recovery_copy(const Request& r, const Context& c) {
  return outcome_of(c.bodies.save_recovery_copy(r.storage, r.text(0), r.text(1)));
}

// --- the table ----------------------------------------------------------------

using K = ArgKind;
// Key and kind per argument, in the order the bodies read them.
constexpr CommandArg kVersion[] = {{"version", K::Text}};
constexpr CommandArg kWorkbookId[] = {{"workbookId", K::Text}};
constexpr CommandArg kWorkbookPathMessage[] = {{"workbookPath", K::Path}, {"message", K::Text}};
constexpr CommandArg kWorkbookSnapshot[] = {{"workbookId", K::Text}, {"snapshotId", K::Text}};
constexpr CommandArg kDiffIds[] = {{"snapshotAId", K::Text}, {"snapshotBId", K::Text}};
constexpr CommandArg kSnapshotId[] = {{"snapshotId", K::Text}};
constexpr CommandArg kIdsArchived[] = {{"snapshotIds", K::TextList}, {"archived", K::Bool}};
// OptionalBool lets laterVersionsConfirmed be absent or null, which the delete_snapshot body reads
// as false.
constexpr CommandArg kDelete[] = {{"snapshotId", K::Text},
                                  {"laterVersionsConfirmed", K::OptionalBool}};
constexpr CommandArg kRetention[] = {{"retention", K::Retention}};
constexpr CommandArg kRetentionConfirmed[] = {{"retention", K::Retention},
                                              {"confirmed", K::Unsigned64}};
constexpr CommandArg kPreferences[] = {{"settings", K::Preferences}};
constexpr CommandArg kPath[] = {{"path", K::Path}};
// Removal only compares text with the stored entries and opens no file, so
// it takes any text: an entry an earlier version stored (one holding a NUL
// among them) can still be removed.
constexpr CommandArg kStoredPath[] = {{"path", K::Text}};
constexpr CommandArg kSnapshotDestination[] = {{"snapshotId", K::Text}, {"destination", K::Path}};
constexpr CommandArg kThrough[] = {{"through", K::Unsigned64}};
constexpr CommandArg kDestination[] = {{"destination", K::Path}};

// States the frame looks up and puts in the request, in array order: kStorage fills storage, kInfo
// info, and kInfoStartup info, then startup.
constexpr StateParam kStorage[] = {StateParam::State};
constexpr StateParam kInfo[] = {StateParam::Info};
constexpr StateParam kInfoStartup[] = {StateParam::Info, StateParam::Startup};

// Empty spans for bindings that take no arguments or look up no states.
constexpr std::span<const CommandArg> kNone = {};
constexpr std::span<const StateParam> kNoStates = {};
using R = CommandRun;
// An empty event means nothing is sent before the answer; an empty prefix is used by Direct
// bindings, which have no blocking task.
constexpr std::string_view kNoEvent = {};
constexpr std::string_view kNoPrefix = {};

// In command-list order; the lookup scans front to back, so a duplicated name would resolve to its
// first entry.
const CommandBinding kBindings[] = {
    // Start-up and agreement: Startup is looked up inside the blocking task.
    {"initialize_app", R::Task, kNone, kNoStates, false, kInitializePrefix, kNoEvent,
     initialize_app},
    {"accept_agreement", R::Task, kVersion, kNoStates, false, kAcceptPrefix, kNoEvent,
     accept_agreement},
    {"decline_agreement", R::Direct, kNone, kNoStates, false, kNoPrefix, kNoEvent,
     decline_agreement},
    // History and capture.
    {"list_workbooks", R::Task, kNone, kStorage, false, kBackgroundPrefix, kNoEvent,
     list_workbooks},
    {"get_snapshots", R::Task, kWorkbookId, kStorage, false, kBackgroundPrefix, kNoEvent,
     get_snapshots},
    {"discover_open_workbooks", R::Task, kNone, kStorage, false, kBackgroundPrefix, kNoEvent,
     discover_open_workbooks},
    {"create_snapshot", R::Task, kWorkbookPathMessage, kStorage, false, kBackgroundPrefix, kNoEvent,
     create_snapshot},
    {"fork_snapshot", R::Task, kWorkbookSnapshot, kStorage, false, kBackgroundPrefix, kNoEvent,
     fork_snapshot},
    {"revert_to_snapshot", R::Task, kWorkbookSnapshot, kStorage, false, kBackgroundPrefix, kNoEvent,
     revert_to_snapshot},
    {"get_diff", R::Task, kDiffIds, kStorage, false, kBackgroundPrefix, kNoEvent, get_diff},
    {"archive_snapshot", R::Task, kSnapshotId, kStorage, false, kBackgroundPrefix, kNoEvent,
     archive_snapshot},
    {"unarchive_snapshot", R::Task, kSnapshotId, kStorage, false, kBackgroundPrefix, kNoEvent,
     unarchive_snapshot},
    {"set_snapshots_archived", R::Task, kIdsArchived, kStorage, false, kBackgroundPrefix, kNoEvent,
     set_snapshots_archived},
    {"delete_snapshot", R::Task, kDelete, kStorage, false, kBackgroundPrefix, kNoEvent,
     delete_snapshot},
    {"get_storage_usage", R::Task, kNone, kStorage, false, kBackgroundPrefix, kNoEvent,
     get_storage_usage},
    // Retention and settings.
    {"preview_retention", R::Task, kRetention, kStorage, false, kBackgroundPrefix, kNoEvent,
     preview_retention},
    {"set_retention", R::Task, kRetentionConfirmed, kStorage, false, kBackgroundPrefix,
     kSnapshotsUpdatedEvent, set_retention},
    {"get_settings", R::Task, kNone, kStorage, false, kBackgroundPrefix, kNoEvent, get_settings},
    {"update_settings", R::Task, kPreferences, kStorage, false, kBackgroundPrefix, kNoEvent,
     update_settings},
    {"add_monitored_workbook", R::Task, kPath, kStorage, false, kBackgroundPrefix, kNoEvent,
     add_monitored_workbook},
    {"remove_monitored_workbook", R::Task, kStoredPath, kStorage, false, kBackgroundPrefix,
     kNoEvent, remove_monitored_workbook},
    // Recovery.
    {"get_recovery_info", R::Task, kSnapshotId, kStorage, false, kRecoveryInfoPrefix, kNoEvent,
     get_recovery_info},
    {"save_recovery_copy", R::Task, kSnapshotDestination, kStorage, false, kRecoveryCopyPrefix,
     kNoEvent, save_recovery_copy},
    // Capture errors: quick, on the dispatcher's thread. The body of
    // dismiss_capture_errors sends "snapshot-error" itself.
    {"get_capture_errors", R::Direct, kNone, kStorage, false, kNoPrefix, kNoEvent,
     get_capture_errors},
    {"dismiss_capture_errors", R::Direct, kThrough, kStorage, true, kNoPrefix, kNoEvent,
     dismiss_capture_errors},
    // Diagnostics.
    {"get_diagnostics_info", R::Direct, kNone, kInfo, false, kNoPrefix, kNoEvent,
     get_diagnostics_info},
    {"export_diagnostics", R::Task, kDestination, kInfoStartup, false, kDiagnosticsPrefix, kNoEvent,
     export_diagnostics},
};

}  // namespace

// The names the missing-state text quotes; the final return covers a value outside the enum, which
// reads as "state".
std::string_view state_param_name(StateParam param) {
  switch (param) {
    case StateParam::State:
      return "state";
    case StateParam::Info:
      return "info";
    case StateParam::Startup:
      return "startup";
  }
  return "state";
}

// The whole table of 27 entries, in static storage, so the span stays valid for the program's
// life.
std::span<const CommandBinding> command_bindings() { return kBindings; }

// Byte-for-byte comparison over all entries: a name differing in case or whitespace, or an empty
// name, gets null.
const CommandBinding* find_command_binding(std::string_view name) {
  for (const CommandBinding& binding : kBindings) {
    if (binding.name == name) return &binding;
  }
  return nullptr;
}

}  // namespace morvek::app
