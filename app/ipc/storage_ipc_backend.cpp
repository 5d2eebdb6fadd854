/*
 * Adapts the open storage to IpcBackend: the status walk reads the history under its lock, and
 * capture forwards to the IpcCapture the application handed in. capture_for_ipc maps
 * capture_workbook's outcome onto CapturedSnapshot, and ipc_event_emitter sends events through the
 * app handle with a null payload.
 */
#include "app/ipc/storage_ipc_backend.h"

#include <utility>

#include "app/capture/capture.h"

namespace morvek::app {

StorageIpcBackend::StorageIpcBackend(StorageHandle storage, IpcCapture capture)
    : storage_(std::move(storage)), capture_(std::move(capture)) {}

core::Status StorageIpcBackend::visit_workbooks(
    const std::function<bool(std::string_view key, uint64_t versions)>& visit) {
  auto history = storage_->history().lock();
  // A lock that cannot be taken gives its own error text to the caller.
  if (!history) return history.take_error();
  for (const auto entry : **history) {
    // The version count is the number of nodes in the entry's graph; a false visit stops the walk,
    // which still succeeds.
    if (!visit(entry.key, static_cast<uint64_t>(entry.graph.nodes.size()))) break;
  }
  return {};
}

core::Result<std::optional<CapturedSnapshot>> StorageIpcBackend::capture(std::string_view path,
                                                                         std::string_view message) {
  return capture_(*storage_, path, message);
}

core::Result<std::optional<CapturedSnapshot>> capture_for_ipc(AppStorage& storage,
                                                              std::string_view path,
                                                              std::string_view message) {
  // The false argument turns skip-if-unchanged off.
  CaptureOutcome outcome = capture_workbook(storage, path, message, false);
  if (!outcome) return outcome.take_error();
  // An empty outcome means no version was made, so the result is nullopt rather than a failure.
  if (!*outcome) return std::optional<CapturedSnapshot>();
  CaptureResult& result = **outcome;
  return std::optional<CapturedSnapshot>(CapturedSnapshot{std::move(result.workbook_id),
                                                          std::move(result.snapshot.id),
                                                          std::move(result.snapshot.content_hash)});
}

IpcEventEmitter ipc_event_emitter(AppHandlePtr app) {
  // The handle is moved into the lambda, so the emitter keeps it alive.
  return [app = std::move(app)](std::string_view event) { return app->emit(event, "null"); };
}

}  // namespace morvek::app
