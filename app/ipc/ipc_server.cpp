#include "app/ipc/ipc_server.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "app/ipc/ipc_server_asio.h"
#include "core/guarded_thread.h"
#include "core/log.h"
#include "core/os_error.h"
#include "core/panic.h"
#include "platform/local_socket.h"

namespace morvek::app {
namespace {

namespace fs = std::filesystem;
namespace log = core::log;

// Clients that connect while every slot is taken wait in the system's queue
// until the accept loop takes them.
constexpr int kListenBacklog = 64;

// A counting semaphore on the accept loop's strand. Permits may be released
// from any thread (a request worker on the blocking pool holds one), so a
// release is posted to the strand, where the count lives.
struct ConnectionSlots {
  ConnectionSlots(const IpcStrand& strand_in, size_t count)
      : strand(strand_in), wakeup(strand_in), available(count) {}

  IpcStrand strand;
  asio::steady_timer wakeup;
  size_t available;
};

void release_slot(const std::shared_ptr<ConnectionSlots>& slots) {
  asio::post(slots->strand, [slots] {
    ++slots->available;
    slots->wakeup.cancel();
  });
}

asio::awaitable<void> acquire_slot(std::shared_ptr<ConnectionSlots> slots) {
  while (slots->available == 0) {
    slots->wakeup.expires_at(asio::steady_timer::time_point::max());
    asio::error_code woken;
    co_await slots->wakeup.async_wait(asio::redirect_error(asio::use_awaitable, woken));
  }
  --slots->available;
}

struct AcceptLoop {
  AcceptLoop(IpcRuntime runtime_in, const IpcStrand& strand_in, platform::FileHandle lock_in,
             std::shared_ptr<IpcServerState> state_in, IpcTimeouts timeouts_in,
             const PipeServerOptions& options_in)
      : runtime(runtime_in),
        strand(strand_in),
        acceptor(strand_in),
        pause(strand_in),
        lock(std::move(lock_in)),
        state(std::move(state_in)),
        timeouts(timeouts_in),
        options(options_in),
        slots(std::make_shared<ConnectionSlots>(strand_in, kIpcMaxConnections)) {}

  IpcRuntime runtime;
  IpcStrand strand;
  asio::local::stream_protocol::acceptor acceptor;
  asio::steady_timer pause;
  // The claim: held, never used for I/O, for as long as the loop lives,
  // which is the life of the process.
  platform::FileHandle lock;
  std::shared_ptr<IpcServerState> state;
  IpcTimeouts timeouts;
  PipeServerOptions options;
  std::shared_ptr<ConnectionSlots> slots;
};

asio::awaitable<void> pause_before_retry(std::shared_ptr<AcceptLoop> loop) {
  loop->pause.expires_after(
      std::chrono::duration_cast<asio::steady_timer::duration>(loop->options.retry_pause));
  asio::error_code ignored;
  co_await loop->pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

// The next connection, or the error number that stopped the wait for one.
asio::awaitable<platform::AcceptedSocket> wait_for_client(std::shared_ptr<AcceptLoop> loop) {
  for (;;) {
    platform::AcceptedSocket accepted = platform::accept_connection(loop->acceptor.native_handle());
    if (accepted.socket.is_open() || (accepted.error != EAGAIN && accepted.error != EWOULDBLOCK)) {
      co_return std::move(accepted);
    }
    asio::error_code error;
    co_await loop->acceptor.async_wait(asio::socket_base::wait_read,
                                       asio::redirect_error(asio::use_awaitable, error));
    if (error) {
      // Not the fault of one client: a wait that fails would likely fail
      // again at once, so the loop pauses rather than spin.
      co_await pause_before_retry(loop);
      co_return platform::AcceptedSocket{platform::FileHandle(), error.value()};
    }
  }
}

asio::awaitable<void> run_accept_loop(std::shared_ptr<AcceptLoop> loop) {
  const uint32_t own_user = platform::current_user_id();
  for (;;) {
    co_await acquire_slot(loop->slots);
    auto permit =
        std::make_shared<ConnectionPermit>([slots = loop->slots] { release_slot(slots); });

    platform::AcceptedSocket accepted = co_await wait_for_client(loop);
    if (!accepted.socket.is_open()) {
      if (platform::is_resource_exhaustion(accepted.error)) {
        // Waiting clients stay queued; they are taken once descriptors free up.
        const std::string message =
            "Failed to create IPC pipe: " + core::os_error_text(accepted.error);
        log::error(kIpcPipeLogTarget, message);
        co_await pause_before_retry(loop);
      } else {
        const std::string message =
            "Failed to connect IPC pipe: " + core::os_error_text(accepted.error);
        log::error(kIpcPipeLogTarget, message);
      }
      continue;  // the permit goes back as it leaves scope
    }

    // File modes do not bind the superuser, so the peer is checked as well:
    // a connection of any other user is closed unanswered and its slot is
    // given back at once.
    auto peer = platform::peer_credentials(accepted.socket.native());
    if (!peer) {
      const std::string message =
          "Failed to connect IPC pipe: cannot identify the client: " + peer.error();
      log::error(kIpcPipeLogTarget, message);
      continue;
    }
    if (peer->uid != own_user) {
      log::warn(kIpcPipeLogTarget, "Refused IPC client of another user",
                {log::field("uid", peer->uid), log::field("pid", peer->pid)});
      continue;
    }
    spawn_ipc_connection(loop->runtime, std::move(accepted.socket), loop->state, std::move(permit),
                         loop->timeouts);
  }
}

}  // namespace

std::string ipc_error_text(const asio::error_code& error) {
  if (error.category() == asio::system_category()) return core::os_error_text(error.value());
  return error.message();
}

void report_escaped_panic(std::exception_ptr error) {
  if (error) core::report_panic(error);
}

core::Result<PipeServer> start_pipe_server(IpcRuntime runtime, const fs::path& folder,
                                           std::shared_ptr<IpcServerState> state,
                                           IpcTimeouts timeouts, const PipeServerOptions& options) {
  if (core::Status ready = platform::prepare_socket_folder(folder); !ready) {
    return core::make_error(std::string(kIpcRestrictFailed) + ready.error());
  }
  auto lock = platform::lock_file_exclusively(folder / platform::kIpcLockFileName);
  if (!lock) return core::make_error(std::string(kIpcClaimFailed) + lock.error());

  // Only the holder of the lock gets here, so removing the socket a dead
  // process left behind can never take the name from a live server.
  const fs::path socket_path = folder / platform::kIpcSocketFileName;
  auto listener = platform::listen_on_socket(socket_path, kListenBacklog);
  if (!listener) return core::make_error(std::string(kIpcRetainFailed) + listener.error());

  const IpcStrand strand = asio::make_strand(runtime.io);
  auto loop = std::make_shared<AcceptLoop>(runtime, strand, std::move(*lock), std::move(state),
                                           timeouts, options);
  asio::error_code error;
  loop->acceptor.assign(asio::local::stream_protocol(), listener->native(), error);
  if (error) {
    ::unlink(socket_path.c_str());
    return core::make_error(std::string(kIpcRegisterFailed) + ipc_error_text(error));
  }
  listener->release();
  asio::co_spawn(strand, run_accept_loop(std::move(loop)), report_escaped_panic);
  return PipeServer{socket_path};
}

core::Result<PipeServer> start_ipc_server(IpcRuntime runtime, std::shared_ptr<IpcBackend> backend,
                                          IpcEventEmitter emit, const IpcServerOptions& options) {
  const core::MonotonicClock& clock =
      options.clock != nullptr ? *options.clock : core::SteadyClock::instance();
  auto state = new_ipc_server_state(std::move(backend), std::move(emit), clock);
  const fs::path folder = options.folder ? *options.folder : platform::ipc_socket_folder();
  auto server =
      start_pipe_server(runtime, folder, std::move(state), options.timeouts, options.pipe);
  if (!server) {
    log::error("gridkeep_lib", "Failed to start IPC server", {log::field("error", server.error())});
  }
  return server;
}

void spawn_ipc_server(IpcRuntime runtime, std::shared_ptr<IpcBackend> backend, IpcEventEmitter emit,
                      IpcServerOptions options) {
  asio::post(runtime.io, [runtime, backend = std::move(backend), emit = std::move(emit),
                          options = std::move(options)] {
    // A panic in the start ends this task alone, like any task's.
    core::run_guarded([&] { (void)start_ipc_server(runtime, backend, emit, options); });
  });
}

}  // namespace morvek::app
