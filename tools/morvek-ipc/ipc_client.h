#pragma once

// morvek-ipc: a client of the running application's IPC socket, for tests,
// scripts and support.
//
//   morvek-ipc [--socket P] [--timeout S] ping | status | snapshot PATH MESSAGE
//                                         | send LINE | raw
//
// It refuses a server that runs as another user, prints every answer line
// exactly as received, and exits 0 when every answer is ok, 1 when an answer
// is an error, 2 when it cannot connect or the exchange takes longer than
// the timeout, 3 when the server closes without answering, 64 when the
// command line is wrong.

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace morvek::tools {

inline constexpr int kIpcExitOk = 0;
inline constexpr int kIpcExitErrorAnswer = 1;
inline constexpr int kIpcExitNoConnection = 2;
inline constexpr int kIpcExitNoAnswer = 3;
inline constexpr int kIpcExitUsage = 64;

inline constexpr std::string_view kIpcUsage =
    "usage: morvek-ipc [--socket PATH] [--timeout SECONDS] ping | status | snapshot PATH MESSAGE "
    "| send LINE | raw\n";

struct IpcInvocation {
  enum class Mode { Ping, Status, Snapshot, Send, Raw };

  // The user's own socket when not given.
  std::optional<std::filesystem::path> socket;
  // The longest the whole exchange may take, connecting included.
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
  Mode mode = Mode::Ping;
  std::string path;     // snapshot
  std::string message;  // snapshot
  std::string line;     // send
};

// Reads the arguments after the program's name. Failures name the fault
// ("unknown command `x`", "--timeout needs a number of seconds", ...).
core::Result<IpcInvocation> parse_ipc_arguments(std::span<const std::string_view> args);

// The bytes sent for a one-request mode: the request's line.
core::Result<std::string> request_line(const IpcInvocation& invocation);

// Runs the exchange. `input` is read in raw mode only. Answer lines go to
// `out` as received; what went wrong goes to `err`. Gives the exit code.
int run_ipc_client(const IpcInvocation& invocation, int input, std::ostream& out,
                   std::ostream& err);

}  // namespace morvek::tools
