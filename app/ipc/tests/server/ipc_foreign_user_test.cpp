// The server's check of who is on the other end of a connection. File modes
// keep other users away from the socket, but not the superuser, so the
// server also refuses any connection whose peer is not its own user. These
// tests need a second user: they run a peer process under
// `setpriv --reuid 65534`, which only the superuser may do.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/ipc/ipc_server.h"
#include "app/ipc/tests/support/ipc_test_support.h"

namespace morvek::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace log_capture = testing::log_capture;

constexpr uint32_t kOtherUser = 65534;

std::vector<std::string> as_other_user(std::vector<std::string> argv) {
  std::vector<std::string> command = {
      testing::find_program("setpriv"), "--reuid=" + std::to_string(kOtherUser),
      "--regid=" + std::to_string(kOtherUser), "--clear-groups", "--"};
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

class ForeignUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "running a process as another user needs root";
    if (testing::find_program("setpriv").empty()) GTEST_SKIP() << "setpriv is not installed";
    log_capture::clear();
    // The other user must be able to pass through the test's folder.
    ASSERT_EQ(::chmod(folder_.path().c_str(), 0711), 0);
  }

  // The folder is named outright: the runtime folder itself is opened up
  // for the other user, so it no longer counts as the user's own.
  core::Result<PipeServer> start_server() {
    IpcServerOptions options;
    options.folder = folder_.path() / "morvek";
    return start_ipc_server(runtime_.runtime(), backend_, events_.emitter(), options);
  }

  testing::RuntimeFolder folder_;
  std::shared_ptr<testing::FakeBackend> backend_ = std::make_shared<testing::FakeBackend>();
  testing::EventRecorder events_;
  testing::TestRuntime runtime_;
};

TEST_F(ForeignUserTest, AnotherUsersClientIsClosedUnansweredAndItsSlotReturnsAtOnce) {
  auto server = start_server();
  ASSERT_TRUE(server) << server.error();
  // Open the folder and the socket up, as a mistaken change of modes
  // would: the check of the peer must hold on its own.
  ASSERT_EQ(::chmod(server->socket_path.parent_path().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(server->socket_path.c_str(), 0666), 0);

  // More foreign clients than there are slots: each one's slot comes back.
  for (size_t i = 0; i <= kIpcMaxConnections; ++i) {
    auto peer = testing::run_process(as_other_user(
        {MORVEK_IPC_TEST_PEER, "send", server->socket_path.string(), "{\"cmd\":\"ping\"}"}));
    ASSERT_EQ(peer.exit_code, 0) << peer.err;
    EXPECT_EQ(peer.out, "") << i;
  }
  EXPECT_EQ(testing::ask(server->socket_path, "{\"cmd\":\"ping\"}\n"), "{\"status\":\"ok\"}\n");
  EXPECT_TRUE(backend_->captures_started() == 0);
  if (log_capture::available()) {
    EXPECT_TRUE(
        log_capture::contains({" WARN gridkeep_lib::ipc_server::windows_pipe: Refused IPC "
                               "client of another user uid=65534 pid="}));
  }
}

TEST_F(ForeignUserTest, TheSuperusersClientOfAnotherUsersServerIsRefusedToo) {
  const fs::path runtime_dir = folder_.path() / "other";
  ASSERT_EQ(::mkdir(runtime_dir.c_str(), 0700), 0);
  ASSERT_EQ(::chown(runtime_dir.c_str(), kOtherUser, kOtherUser), 0);
  testing::ChildProcess server = testing::ChildProcess::start(as_other_user(
      {"env", "XDG_RUNTIME_DIR=" + runtime_dir.string(), MORVEK_IPC_TEST_PEER, "serve"}));
  ASSERT_TRUE(server.started());
  auto ready = server.read_line();
  ASSERT_TRUE(ready) << server.err();
  const fs::path socket = runtime_dir / "morvek" / "ipc.sock";
  ASSERT_EQ(*ready, "ready " + socket.string());

  // Root ignores the folder's 0700 and reaches the socket, and is refused.
  testing::TestClient client = testing::TestClient::connect(socket);
  ASSERT_TRUE(client.connected());
  client.send("{\"cmd\":\"ping\"}\n");
  EXPECT_EQ(client.read_until_closed(), "");

  server.finish();
  EXPECT_NE(server.err().find(" WARN gridkeep_lib::ipc_server::windows_pipe: Refused IPC client "
                              "of another user uid=0 pid=" +
                              std::to_string(::getpid())),
            std::string::npos)
      << server.err();
}

TEST_F(ForeignUserTest, FileModesKeepAnotherUserAwayFromThePrivateFolder) {
  auto server = start_server();
  ASSERT_TRUE(server) << server.error();
  auto peer = testing::run_process(as_other_user(
      {MORVEK_IPC_TEST_PEER, "send", server->socket_path.string(), "{\"cmd\":\"ping\"}"}));
  EXPECT_EQ(peer.exit_code, 2) << peer.err;
  EXPECT_EQ(peer.out, "");
}

}  // namespace
}  // namespace morvek::app
