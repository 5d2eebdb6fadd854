#pragma once

// The IPC server: claims this user's local socket for the life of the
// process and accepts clients, each served by its own connection task, at
// most 8 at a time. It runs entirely on the application's runtime (an
// io_context for I/O, a pool for blocking work) and never creates threads
// of its own; nothing stops it, it ends with the process.
//
// On this platform the socket is (folder)/ipc.sock, where the folder is
// private to the user (platform/local_socket.h), and the claim is an
// exclusive lock on (folder)/ipc.lock held for as long as the server lives.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/ipc/ipc_server_connection.h"
#include "app/ipc/ipc_server_requests.h"
#include "core/monotonic_clock.h"
#include "core/result.h"

namespace morvek::app {

// Connections served at once. The accept loop takes a slot before it
// accepts, so a further client waits, unanswered, until a slot frees.
inline constexpr size_t kIpcMaxConnections = 8;

// Texts of a failed start, each followed by the cause.
inline constexpr std::string_view kIpcRestrictFailed = "Failed to restrict IPC pipe access: ";
inline constexpr std::string_view kIpcClaimFailed = "Failed to claim IPC pipe: ";
inline constexpr std::string_view kIpcRetainFailed = "Failed to retain IPC pipe ownership: ";
inline constexpr std::string_view kIpcRegisterFailed = "Failed to register IPC pipe: ";

struct PipeServerOptions {
  // The pause after a failure that persists until something is released
  // (the process is out of descriptors), so it is logged once per pause
  // instead of in a tight loop.
  std::chrono::nanoseconds retry_pause = std::chrono::seconds(1);
};

// A started server. Dropping it changes nothing: the server runs on.
struct PipeServer {
  std::filesystem::path socket_path;
};

// Claims the socket in `folder` and starts the accept loop on the runtime.
// The steps and their failure texts:
//   the folder is created or checked (private to this user, 0700):
//     "Failed to restrict IPC pipe access: " + cause;
//   the lock is taken without waiting (a second instance fails here):
//     "Failed to claim IPC pipe: " + cause;
//   the stale socket is removed and a new one bound and listened on:
//     "Failed to retain IPC pipe ownership: " + cause;
//   the socket is handed to the runtime: "Failed to register IPC pipe: " + cause.
// Whatever was opened before a failure is closed again. May be called from
// any thread.
core::Result<PipeServer> start_pipe_server(IpcRuntime runtime, const std::filesystem::path& folder,
                                           std::shared_ptr<IpcServerState> state,
                                           IpcTimeouts timeouts,
                                           const PipeServerOptions& options = {});

struct IpcServerOptions {
  // The socket's folder; by default the user's (platform::ipc_socket_folder).
  std::optional<std::filesystem::path> folder;
  IpcTimeouts timeouts;
  // The rate limiter's clock; the system's monotonic clock when null. Must
  // outlive the server.
  const core::MonotonicClock* clock = nullptr;
  PipeServerOptions pipe;
};

// Starts the server once, as the first of the background workers once the
// storage is open: builds the shared state and the time limits and claims
// the socket. A failure is logged (ERROR, target gridkeep_lib, "Failed to
// start IPC server" with the field error) and not repeated; the application
// runs on without IPC. The result is for callers that want it; the
// application drops it.
core::Result<PipeServer> start_ipc_server(IpcRuntime runtime, std::shared_ptr<IpcBackend> backend,
                                          IpcEventEmitter emit,
                                          const IpcServerOptions& options = {});

// The IPC server's step when the background workers start (the first of
// them): runs start_ipc_server as a task of the runtime and returns at once,
// without waiting for it. The task ends as soon as the server runs or has
// logged why it could not; the application goes on either way.
void spawn_ipc_server(IpcRuntime runtime, std::shared_ptr<IpcBackend> backend, IpcEventEmitter emit,
                      IpcServerOptions options = {});

}  // namespace morvek::app
