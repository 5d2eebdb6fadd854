/*
 * Turns each parsed request into an answer: a ping answers at once, a status walks the backend's
 * workbooks under a byte budget, and a snapshot checks the path, captures through the backend and
 * then runs the state's notifier. A failed status walk or capture becomes an Error answer, so the
 * client still gets a line. new_ipc_server_state binds the notifier to notify_snapshots_updated,
 * which logs a failed emit instead of reporting it.
 */
#include "app/ipc/ipc_server_requests.h"

#include <utility>
#include <vector>

#include "app/capture/capture.h"
#include "core/log.h"

namespace morvek::app {
namespace {

namespace log = core::log;

constexpr std::string_view kTarget = "gridkeep_lib::ipc_server";

core::Result<IpcResponse> answer_status(IpcBackend& backend) {
  size_t budget = kIpcStatusByteBudget;
  bool over_budget = false;
  uint64_t total = 0;
  std::vector<std::string> keys;
  core::Status visited = backend.visit_workbooks([&](std::string_view key, uint64_t versions) {
    // With the full budget of 1048576, a 10-byte key costs 34 and leaves 1048542.
    const size_t cost = key.size() + kIpcStatusKeyOverhead;
    if (cost > budget) {
      // Whatever the order of the keys, the answer depends only on the sum
      // of their costs: once one does not fit, no answer line could hold them.
      over_budget = true;
      // False ends the backend's walk, so no further key is copied.
      return false;
    }
    budget -= cost;
    keys.emplace_back(key);
    total += versions;
    return true;
  });
  // A poisoned History lock is this request's answer; the connection goes on.
  if (!visited) return IpcResponse::error(visited.error());
  if (over_budget) return IpcResponse::error(kIpcResponseTooLarge);
  return IpcResponse{IpcResponse::StatusReport{std::move(keys), total}};
}

IpcResponse answer_snapshot(IpcServerState& state, const IpcRequest& request) {
  // The path is checked before any capture starts; its failure text becomes the answer.
  if (auto absolute = require_absolute_workbook_path(request.path); !absolute) {
    return IpcResponse::error(absolute.error());
  }
  auto captured = state.backend->capture(request.path, request.message);
  if (!captured) return IpcResponse::error(captured.error());
  // A capture that succeeded but made no version still answers with an error text.
  if (!captured->has_value()) return IpcResponse::error(kIpcNoSnapshot);
  // No lock is held here: the capture has returned.
  if (state.notifier) state.notifier();
  CapturedSnapshot& snapshot = **captured;
  return IpcResponse{IpcResponse::SnapshotCreated{std::move(snapshot.workbook_id),
                                                  std::move(snapshot.snapshot_id),
                                                  std::move(snapshot.content_hash)}};
}

}  // namespace

std::shared_ptr<IpcServerState> new_ipc_server_state(std::shared_ptr<IpcBackend> backend,
                                                     IpcEventEmitter emit,
                                                     const core::MonotonicClock& clock) {
  // The emitter is moved into the notifier, which then owns its own copy.
  std::function<void()> notifier = [emit = std::move(emit)] { notify_snapshots_updated(emit); };
  return std::make_shared<IpcServerState>(std::move(backend), std::move(notifier), clock);
}

void notify_snapshots_updated(const IpcEventEmitter& emit) {
  core::Status sent = emit ? emit(kSnapshotsUpdatedEvent)
                           : core::Status(core::make_error("no user interface to notify"));
  if (!sent) {
    log::error(kTarget, "Cannot notify desktop of IPC snapshot",
               {log::field("error", sent.error())});
  }
}

core::Result<IpcResponse> handle_ipc_request(IpcServerState& state, const IpcRequest& request) {
  switch (request.command) {
    case IpcCommand::Ping:
      return IpcResponse{IpcResponse::Pong{}};
    case IpcCommand::Status:
      return answer_status(*state.backend);
    case IpcCommand::Snapshot:
      return answer_snapshot(state, request);
  }
  // Reached only for a command value outside the enumerators, which is answered like a ping.
  return IpcResponse{IpcResponse::Pong{}};
}

}  // namespace morvek::app
