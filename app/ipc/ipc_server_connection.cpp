#include "app/ipc/ipc_server_connection.h"

#include <array>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "app/ipc/ipc_server_asio.h"
#include "core/log.h"
#include "core/os_error.h"
#include "core/panic.h"

namespace morvek::app {
namespace {

namespace log = core::log;
using SteadyTime = std::chrono::steady_clock::time_point;

// Reads go through one buffer per connection that lasts as long as the
// connection, so bytes a client sent after one frame are kept for the next.
constexpr size_t kReadBufferSize = 8192;

struct Connection {
  explicit Connection(const IpcStrand& strand_in)
      : strand(strand_in), socket(strand_in), timer(strand_in) {}

  IpcStrand strand;
  asio::local::stream_protocol::socket socket;
  asio::steady_timer timer;
  // Each armed deadline has its own number, so a timer that fired just as
  // its operation completed cannot cancel the connection's next operation.
  uint64_t deadline_generation = 0;
  bool deadline_passed = false;
  std::array<char, kReadBufferSize> buffer{};
  size_t buffer_begin = 0;
  size_t buffer_end = 0;
};

// now + timeout, or no deadline when that instant cannot be represented.
std::optional<SteadyTime> deadline_after(std::chrono::nanoseconds timeout) {
  const SteadyTime now = std::chrono::steady_clock::now();
  const auto wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      timeout < std::chrono::nanoseconds::zero() ? std::chrono::nanoseconds::zero() : timeout);
  if (wait > SteadyTime::max() - now) return std::nullopt;
  return now + wait;
}

void arm_deadline(const std::shared_ptr<Connection>& connection,
                  std::optional<SteadyTime> deadline) {
  connection->deadline_passed = false;
  const uint64_t generation = ++connection->deadline_generation;
  if (!deadline) return;
  connection->timer.expires_at(*deadline);
  connection->timer.async_wait([connection, generation](const asio::error_code& error) {
    if (error || connection->deadline_generation != generation) return;
    connection->deadline_passed = true;
    // Cancelling wakes the pending read or write with operation_aborted.
    asio::error_code ignored;
    connection->socket.cancel(ignored);
  });
}

void disarm_deadline(Connection& connection) {
  ++connection.deadline_generation;
  connection.timer.cancel();
}

enum class FrameStatus : uint8_t { Read, DeadlinePassed, ReadFailed };

struct FrameRead {
  FrameStatus status = FrameStatus::Read;
  std::string error;
};

// Reads into `frame` up to and including the next line feed, taking at most
// the frame limit plus one byte, so that an oversized frame is known without
// ever being held whole. Stops early when the client closes its end.
asio::awaitable<FrameRead> read_ipc_frame(std::shared_ptr<Connection> connection,
                                          std::string* frame, std::optional<SteadyTime> deadline) {
  arm_deadline(connection, deadline);
  FrameRead result;
  for (;;) {
    if (connection->buffer_begin < connection->buffer_end) {
      const char* start = connection->buffer.data() + connection->buffer_begin;
      const size_t room = kIpcFrameLimit + 1 - frame->size();
      size_t take = std::min(connection->buffer_end - connection->buffer_begin, room);
      const void* newline = std::memchr(start, '\n', take);
      if (newline != nullptr) {
        take = static_cast<size_t>(static_cast<const char*>(newline) - start) + 1;
      }
      frame->append(start, take);
      connection->buffer_begin += take;
      if (newline != nullptr || frame->size() > kIpcFrameLimit) break;
    }
    if (connection->deadline_passed) {
      result.status = FrameStatus::DeadlinePassed;
      break;
    }
    asio::error_code error;
    const size_t n = co_await connection->socket.async_read_some(
        asio::buffer(connection->buffer), asio::redirect_error(asio::use_awaitable, error));
    connection->buffer_begin = 0;
    connection->buffer_end = n;
    if (n > 0) continue;
    if (error == asio::error::eof) break;
    if (connection->deadline_passed) {
      result.status = FrameStatus::DeadlinePassed;
      break;
    }
    if (error) {
      result.status = FrameStatus::ReadFailed;
      result.error = ipc_error_text(error);
      break;
    }
  }
  disarm_deadline(*connection);
  co_return result;
}

// Encodes and writes one answer line before the response deadline. Gives
// the end reason when the connection cannot go on.
asio::awaitable<std::optional<std::string>> write_ipc_response(
    std::shared_ptr<Connection> connection, std::chrono::nanoseconds response_timeout,
    IpcResponse response) {
  auto line = encode_ipc_response(response);
  if (!line) co_return std::optional<std::string>(line.error());
  arm_deadline(connection, deadline_after(response_timeout));
  asio::error_code error;
  const size_t written = co_await asio::async_write(
      connection->socket, asio::buffer(*line), asio::redirect_error(asio::use_awaitable, error));
  disarm_deadline(*connection);
  if (connection->deadline_passed) {
    co_return std::optional<std::string>("IPC response deadline exceeded");
  }
  if (error) {
    co_return std::optional<std::string>("Failed to write response: " + ipc_error_text(error));
  }
  if (written != line->size()) {
    co_return std::optional<std::string>("Failed to write response: failed to write whole buffer");
  }
  co_return std::nullopt;
}

// What the blocking pool gives back for one request.
struct WorkerOutcome {
  std::optional<IpcResponse> response;
  std::string failure;  // why there is no response
};

// Runs on the blocking pool. It keeps its own share of the permit, so the
// connection's slot stays taken until the work is done, even should the
// connection be gone first.
asio::awaitable<WorkerOutcome> run_request_worker(std::shared_ptr<IpcServerState> state,
                                                  IpcRequest request,
                                                  std::shared_ptr<ConnectionPermit> permit) {
  WorkerOutcome outcome;
  try {
    auto response = handle_ipc_request(*state, request);
    if (response) {
      outcome.response = std::move(*response);
    } else {
      outcome.failure = response.error();
    }
  } catch (...) {
    // A panic ends this request only: it is reported, and the connection
    // ends without an answer.
    const core::PanicInfo info = core::panic_info_from(std::current_exception());
    core::report_panic(info);
    outcome.failure = "the request panicked: " + info.message;
  }
  permit.reset();
  co_return outcome;
}

bool is_blank(std::string_view frame) {
  for (const char c : frame) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

asio::awaitable<void> serve_connection(std::shared_ptr<Connection> connection,
                                       std::shared_ptr<IpcServerState> state,
                                       std::shared_ptr<ConnectionPermit> permit,
                                       IpcTimeouts timeouts, asio::thread_pool* pool) {
  std::optional<std::string> end_reason;
  // A poisoned limiter stops the task without an answer or an end event.
  bool report_end = true;
  for (;;) {
    std::string frame;
    const std::optional<SteadyTime> deadline = deadline_after(timeouts.frame_timeout);
    FrameRead read = co_await read_ipc_frame(connection, &frame, deadline);
    if (read.status == FrameStatus::DeadlinePassed) {
      end_reason = "IPC frame deadline exceeded";
      break;
    }
    if (read.status == FrameStatus::ReadFailed) {
      end_reason = "Failed to read IPC frame: " + read.error;
      break;
    }
    if (frame.empty()) break;  // the client closed its end between frames

    // Oversized and unterminated frames are refused before the limiter, so
    // they cost no credit.
    std::optional<std::string_view> refusal;
    if (frame.size() > kIpcFrameLimit) {
      refusal = kIpcFrameTooLarge;
    } else if (frame.back() != '\n') {
      refusal = kIpcMissingNewline;
    } else {
      auto allowed = state->limiter.allow();
      if (!allowed) {
        report_end = false;
        break;
      }
      if (!*allowed) refusal = kIpcRateLimited;
    }
    if (refusal) {
      std::optional<std::string> failed = co_await write_ipc_response(
          connection, timeouts.response_timeout, IpcResponse::error(*refusal));
      end_reason = failed ? std::move(*failed) : std::string(*refusal);
      break;
    }
    // Blank frames are recognised after the limiter: they cost credit too.
    if (is_blank(frame)) continue;

    auto request = parse_ipc_request(frame);
    IpcResponse response;
    if (!request) {
      response = IpcResponse::error(std::string(kIpcInvalidJsonPrefix) + request.error());
    } else {
      // No further frame is read and no deadline runs while the work is done.
      std::string().swap(frame);
      WorkerOutcome outcome = co_await asio::co_spawn(
          *pool, run_request_worker(state, std::move(*request), permit), asio::use_awaitable);
      if (!outcome.response) {
        end_reason = "IPC request worker failed: " + outcome.failure;
        break;
      }
      response = std::move(*outcome.response);
    }
    std::optional<std::string> failed =
        co_await write_ipc_response(connection, timeouts.response_timeout, std::move(response));
    if (failed) {
      end_reason = std::move(failed);
      break;
    }
  }

  if (report_end && end_reason && log::enabled(log::Level::debug, kIpcPipeLogTarget)) {
    const std::string message = "IPC client ended: " + *end_reason;
    log::debug(kIpcPipeLogTarget, message);
  }
  asio::error_code ignored;
  connection->socket.shutdown(asio::socket_base::shutdown_both, ignored);
  connection->socket.close(ignored);
  permit.reset();
}

}  // namespace

void spawn_ipc_connection(IpcRuntime runtime, platform::FileHandle socket,
                          std::shared_ptr<IpcServerState> state,
                          std::shared_ptr<ConnectionPermit> permit, IpcTimeouts timeouts) {
  const IpcStrand strand = asio::make_strand(runtime.io);
  auto connection = std::make_shared<Connection>(strand);
  asio::error_code error;
  connection->socket.assign(asio::local::stream_protocol(), socket.native(), error);
  if (error) {
    const std::string message = "Failed to connect IPC pipe: " + ipc_error_text(error);
    log::error(kIpcPipeLogTarget, message);
    return;  // `socket` closes and `permit` lets go as this returns
  }
  socket.release();
  asio::co_spawn(strand,
                 serve_connection(std::move(connection), std::move(state), std::move(permit),
                                  timeouts, &runtime.blocking),
                 report_escaped_panic);
}

}  // namespace morvek::app
