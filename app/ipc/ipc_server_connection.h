#pragma once

// One connected IPC client, served from its first frame to its end: frames
// are read one at a time under a deadline, oversized and unterminated frames
// are refused, the shared rate credit is applied, the request is parsed and
// answered on the blocking pool, and the answer is written under a second
// deadline before the next frame is read. Nothing within one connection
// overlaps.

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include "app/ipc/ipc_server_requests.h"
#include "platform/file_handle.h"

namespace asio {
class io_context;
class thread_pool;
}  // namespace asio

namespace morvek::app {

// The two time limits of every connection.
struct IpcTimeouts {
  // The wait for one complete frame, from the moment the server starts
  // waiting for it (after the previous answer).
  std::chrono::nanoseconds frame_timeout = std::chrono::seconds(30);
  // Writing one answer, from the moment it has been encoded.
  std::chrono::nanoseconds response_timeout = std::chrono::seconds(10);
};

// The runtime the server runs on, owned by the application: an io_context
// run by a few threads for the socket I/O and a pool for blocking work.
struct IpcRuntime {
  asio::io_context& io;
  asio::thread_pool& blocking;
};

// A connection's hold on one of the server's connection slots. The
// connection task and the request worker it may have running each keep a
// share, so the slot frees only when the connection has ended and its last
// request has finished, in whichever order.
class ConnectionPermit {
 public:
  explicit ConnectionPermit(std::function<void()> release) : release_(std::move(release)) {}
  ConnectionPermit(const ConnectionPermit&) = delete;
  ConnectionPermit& operator=(const ConnectionPermit&) = delete;
  ~ConnectionPermit() {
    if (release_) release_();
  }

 private:
  std::function<void()> release_;
};

// Starts the task that serves one connected socket (already known to come
// from this user) until the connection ends; then it logs the end reason at
// DEBUG, closes the socket and lets go of its share of the permit.
void spawn_ipc_connection(IpcRuntime runtime, platform::FileHandle socket,
                          std::shared_ptr<IpcServerState> state,
                          std::shared_ptr<ConnectionPermit> permit, IpcTimeouts timeouts);

}  // namespace morvek::app
