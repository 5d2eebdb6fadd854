#pragma once

// The parts of asio the IPC server's sources share. Kept out of the public
// headers, which only name the runtime's two types, so that code using the
// server does not compile asio.

#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <exception>
#include <string>
#include <string_view>

namespace morvek::app {

using IpcStrand = asio::strand<asio::io_context::executor_type>;

// The log target of the socket layer: accepting, refusing and ending connections.
inline constexpr std::string_view kIpcPipeLogTarget = "gridkeep_lib::ipc_server::windows_pipe";

// "Broken pipe (os error 32)" for a system error, as every other failed
// system call is worded; asio's own message for anything else.
std::string ipc_error_text(const asio::error_code& error);

// The completion of a detached server task: an exception that escaped the
// task is a panic of that task alone, reported through the panic hook.
void report_escaped_panic(std::exception_ptr error);

}  // namespace morvek::app
