// A second process for the IPC tests that need another user on one side of
// the socket (the tests run it under setpriv):
//
//   morvek-ipc-test-peer serve
//     runs a server with a fake backend in $XDG_RUNTIME_DIR/morvek, prints
//     "ready <socket path>" once it accepts, logs to standard error, and
//     exits when its standard input closes;
//   morvek-ipc-test-peer send SOCKET LINE
//     connects without asking who the server is, sends LINE and a line feed,
//     closes its sending side and prints everything received until the
//     server closes. Exit code 2 when it cannot connect.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "app/ipc/ipc_server.h"
#include "app/ipc/tests/support/ipc_test_support.h"
#include "core/log.h"

namespace {

using namespace morvek;

class StderrWriter final : public core::log::LineWriter {
 public:
  void write_line(core::UtcTime, std::string_view line) override {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
};

int serve() {
  core::log::install_logger(std::make_shared<const core::log::Logger>(
      core::log::TargetFilter({{std::nullopt, core::log::LevelFilter::trace}}),
      std::make_shared<StderrWriter>()));
  app::testing::TestRuntime runtime;
  auto backend = std::make_shared<app::testing::FakeBackend>();
  app::testing::EventRecorder events;
  auto server = app::start_ipc_server(runtime.runtime(), backend, events.emitter());
  if (!server) {
    std::printf("failed %s\n", server.error().c_str());
    return 1;
  }
  std::printf("ready %s\n", server->socket_path.c_str());
  std::fflush(stdout);
  char ignored[256];
  while (::read(STDIN_FILENO, ignored, sizeof ignored) > 0) {
  }
  return 0;
}

int send(const char* socket, std::string_view line) {
  auto client = app::testing::TestClient::connect(socket);
  if (!client.connected()) {
    std::fprintf(stderr, "cannot connect to %s\n", socket);
    return 2;
  }
  std::string frame(line);
  frame.push_back('\n');
  client.send(frame);
  client.shutdown_write();
  auto received = client.read_until_closed(std::chrono::seconds(5));
  if (received) std::fwrite(received->data(), 1, received->size(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "serve" && argc == 2) return serve();
  if (mode == "send" && argc == 4) return send(argv[2], argv[3]);
  std::fprintf(stderr, "usage: morvek-ipc-test-peer serve | send SOCKET LINE\n");
  return 64;
}
