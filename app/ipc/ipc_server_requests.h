#pragma once

// The answers of the IPC server, and the state every connection shares.
// handle_ipc_request answers one parsed request: a ping, a status read from
// the history, or a snapshot taken through the one capture operation that
// every other capture uses. It runs on the blocking pool and may wait on
// storage locks and file I/O.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/ipc/ipc_server_protocol.h"
#include "app/ipc/ipc_server_rate_limiter.h"
#include "app/storage/app_handle.h"  // kSnapshotsUpdatedEvent
#include "core/monotonic_clock.h"
#include "core/result.h"

namespace morvek::app {

// Byte budget of the status list: each key costs its length plus 24, so the
// list is bounded before it is copied, never after.
inline constexpr size_t kIpcStatusByteBudget = 1048576;
inline constexpr size_t kIpcStatusKeyOverhead = 24;

// The snapshot a capture made: its workbook key, the new version's id and
// the content hash of its stored payload.
struct CapturedSnapshot {
  std::string workbook_id;
  std::string snapshot_id;
  std::string content_hash;
};

// What the server needs of the open storage. The application supplies it
// once the storage is open; tests supply a fake.
class IpcBackend {
 public:
  virtual ~IpcBackend() = default;

  // Calls `visit` once per workbook of the history, in the history's own
  // order, with its key and the number of its versions in any state (active,
  // archived and deleted tombstones alike), all while holding the History
  // lock and no other. A visit that returns false ends the walk early. Fails
  // with the lock's text ("History lock poisoned") when it cannot be taken.
  virtual core::Status visit_workbooks(
      const std::function<bool(std::string_view key, uint64_t versions)>& visit) = 0;

  // Captures one workbook now with skip-if-unchanged off, taking the
  // storage's locks in the system's order. Gives the snapshot made, nullopt
  // when the capture made none, or the capture's own failure text.
  virtual core::Result<std::optional<CapturedSnapshot>> capture(std::string_view path,
                                                                std::string_view message) = 0;
};

// Sends a named event with no payload (JSON null) to the user interface.
using IpcEventEmitter = std::function<core::Status(std::string_view event)>;

// The state that the accept loop, every connection and every request worker
// share, for the life of the process.
struct IpcServerState {
  std::shared_ptr<IpcBackend> backend;
  // Run after each snapshot taken over IPC.
  std::function<void()> notifier;
  RequestRateLimiter limiter;

  IpcServerState(std::shared_ptr<IpcBackend> backend_in, std::function<void()> notifier_in,
                 const core::MonotonicClock& clock)
      : backend(std::move(backend_in)), notifier(std::move(notifier_in)), limiter(clock) {}
};

// A new state with a full rate credit. The notifier keeps its own copy of
// the emitter. The clock (the limiter's) must outlive the state.
std::shared_ptr<IpcServerState> new_ipc_server_state(
    std::shared_ptr<IpcBackend> backend, IpcEventEmitter emit,
    const core::MonotonicClock& clock = core::SteadyClock::instance());

// Emits "snapshots-updated". A failure is logged (ERROR, "Cannot notify
// desktop of IPC snapshot") and changes nothing else.
void notify_snapshots_updated(const IpcEventEmitter& emit);

// The answer to one request. A failure means the work itself failed inside
// the server (a poisoned History lock); the connection then ends without an
// answer. A failed capture is an answer, not a failure.
core::Result<IpcResponse> handle_ipc_request(IpcServerState& state, const IpcRequest& request);

}  // namespace morvek::app
