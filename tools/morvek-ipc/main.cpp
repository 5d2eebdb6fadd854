// morvek-ipc: talks to the running application over its IPC socket. See
// ipc_client.h for the commands and exit codes.

#include <unistd.h>

#include <csignal>
#include <iostream>
#include <string_view>
#include <vector>

#include "tools/morvek-ipc/ipc_client.h"

int main(int argc, char** argv) {
  // A server that goes away must fail a write, not end the client.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  auto invocation = morvek::tools::parse_ipc_arguments(args);
  if (!invocation) {
    std::cerr << "morvek-ipc: " << invocation.error() << "\n" << morvek::tools::kIpcUsage;
    return morvek::tools::kIpcExitUsage;
  }
  return morvek::tools::run_ipc_client(*invocation, STDIN_FILENO, std::cout, std::cerr);
}
