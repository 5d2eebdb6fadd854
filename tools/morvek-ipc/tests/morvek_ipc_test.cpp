/*
 * Tests morvek-ipc end to end. Each fixture starts an IPC server from the test support with a fake
 * backend, an event recorder and a stepping clock. It then runs the built tool as a child process
 * against that server, checking its exit code and its standard output byte for byte. Cases cover
 * each command, raw input of several lines, error answers, an unreachable socket, a timeout while
 * the backend's gate is closed, command-line errors and a server running as another user. TearDown
 * reopens the gate the timeout test closes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/ipc/ipc_server.h"
#include "app/ipc/tests/support/ipc_test_support.h"
#include "tools/morvek-ipc/ipc_client.h"

namespace morvek::tools {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace t = app::testing;

// This is the answer to a ping, and also to a send of a ping with an id, which the answer does not
// echo.
const std::string kPong = "{\"status\":\"ok\"}\n";

class MorvekIpcTool : public ::testing::Test {
 protected:
  void SetUp() override {
    app::IpcServerOptions options;
    options.clock = &clock_;
    // The socket path is kept so a case can name it with --socket; the other cases reach the same
    // server without it.
    auto server = app::start_ipc_server(runtime_.runtime(), backend_, events_.emitter(), options);
    ASSERT_TRUE(server) << server.error();
    socket_ = server->socket_path;
  }
  void TearDown() override { backend_->open_gate(); }

  t::ProcessResult tool(std::vector<std::string> args, std::string_view input = {}) {
    // The tool's own path comes first, from MORVEK_IPC_TOOL, so args holds only what follows the
    // program name.
    args.insert(args.begin(), MORVEK_IPC_TOOL);
    // Each run starts with the full rate credit.
    clock_.advance(10s);
    return t::run_process(args, 10s, input);
  }

  t::RuntimeFolder folder_;
  t::SteppingClock clock_;
  std::shared_ptr<t::FakeBackend> backend_ = std::make_shared<t::FakeBackend>();
  t::EventRecorder events_;
  t::TestRuntime runtime_;
  fs::path socket_;
};

TEST_F(MorvekIpcTool, PrintsAnswersVerbatimAndExitsByWhatTheyWere) {
  // Each case holds the arguments, the raw input, the exit code and the exact output. The raw
  // cases show that a blank line gets no answer, a CR LF line is taken, a missing final line feed
  // draws an error answer, and empty input exits 3.
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int exit_code;
    std::string out;
  } cases[] = {
      {{"ping"}, "", 0, kPong},
      // The user's own socket is found without --socket.
      {{"status"}, "", 0, "{\"status\":\"ok\",\"workbooks\":[],\"total_snapshots\":0}\n"},
      {{"--socket", socket_.string(), "--timeout", "5", "ping"}, "", 0, kPong},
      {{"snapshot", "C:\\Books\\\"Q1\".xlsx", "Before\taudit"},
       "",
       0,
       "{\"status\":\"ok\",\"workbook_id\":\"file:v1:C:\\\\Books\\\\\\\"Q1\\\".xlsx\",\"snapshot_"
       "id\":\"00000000-0000-4000-8000-000000000001\",\"content_hash\":\"" +
           std::string(64, 'a') + "\"}\n"},
      {{"send", "{\"cmd\":\"ping\",\"id\":7}"}, "", 0, kPong},
      {{"send", "{\"cmd\":\"Ping\"}"},
       "",
       1,
       "{\"error\":\"Invalid JSON: unknown variant `Ping`, expected one of `ping`, `snapshot`, "
       "`status` at line 1 column 13\"}\n"},
      // A blank line gets no answer: the server closes once the client is done.
      {{"send", ""}, "", 3, ""},
      {{"raw"},
       "{\"cmd\":\"ping\"}\n\n{\"cmd\":\"status\"}\r\n",
       0,
       kPong + "{\"status\":\"ok\",\"workbooks\":[],\"total_snapshots\":0}\n"},
      {{"raw"},
       "{\"cmd\":\"ping\"}\n[]\n",
       1,
       kPong + "{\"error\":\"Invalid JSON: missing field `cmd` at line 1 column 2\"}\n"},
      {{"raw"},
       "{\"cmd\":\"ping\"}",
       1,
       "{\"error\":\"IPC request ended before its terminating newline\"}\n"},
      {{"raw"}, "", 3, ""},
  };
  // All cases share one server, so the snapshot's capture and event are checked after the loop.
  for (const Case& c : cases) {
    const auto result = tool(c.args, c.input);
    std::string shown;
    for (const std::string& arg : c.args) shown += arg + " ";
    EXPECT_EQ(result.exit_code, c.exit_code) << shown << result.err;
    EXPECT_EQ(result.out, c.out) << shown;
  }
  // PATH and MESSAGE reach the backend unchanged, backslashes, quotes and tab included, after JSON
  // escaping on the way.
  EXPECT_EQ(backend_->last_capture(),
            (std::pair<std::string, std::string>{"C:\\Books\\\"Q1\".xlsx", "Before\taudit"}));
  // Across all cases, a single event is recorded.
  EXPECT_EQ(events_.events(), std::vector<std::string>{"snapshots-updated"});
}

TEST_F(MorvekIpcTool, AnErrorAnswerOfASnapshotExitsWithOne) {
  backend_->set_capture(
      [](std::string_view, std::string_view) -> core::Result<std::optional<app::CapturedSnapshot>> {
        return core::make_error("Choose an .xlsx or .xlsm workbook filename");
      });
  // The backend's error becomes an error answer, printed unchanged, so the tool exits 1.
  const auto result = tool({"snapshot", "/w/a.txt", "m"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "{\"error\":\"Choose an .xlsx or .xlsm workbook filename\"}\n");
}

TEST_F(MorvekIpcTool, ExitsWithTwoWhenItCannotConnectOrTimesOut) {
  // A socket path that does not exist fails at connect: exit 2 and nothing on standard output.
  const auto absent = tool({"--socket", (folder_.path() / "absent.sock").string(), "ping"});
  EXPECT_EQ(absent.exit_code, 2);
  EXPECT_NE(absent.err.find("cannot connect to"), std::string::npos) << absent.err;
  EXPECT_EQ(absent.out, "");

  // With the gate closed, the snapshot gets no answer and the 0.3 s deadline ends the run. The 5 s
  // bound shows the tool stopped on its own timeout, not the default 60 s.
  backend_->close_gate();
  const auto started = std::chrono::steady_clock::now();
  const auto slow = tool({"--timeout", "0.3", "snapshot", "/w/a.xlsx", "m"});
  EXPECT_EQ(slow.exit_code, 2);
  EXPECT_NE(slow.err.find("timed out"), std::string::npos) << slow.err;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(MorvekIpcTool, RefusesAWrongCommandLine) {
  struct Case {
    std::vector<std::string_view> args;
    std::string error;
  } cases[] = {
      {{}, "no command given"},
      {{"pong"}, "unknown command `pong`"},
      {{"ping", "extra"}, "unexpected argument `extra`"},
      {{"snapshot", "/w/a.xlsx"}, "`snapshot` needs more arguments"},
      {{"send"}, "`send` needs more arguments"},
      {{"--timeout", "0", "ping"}, "--timeout needs a number of seconds above 0, not `0`"},
      {{"--timeout", "soon", "ping"}, "--timeout needs a number of seconds above 0, not `soon`"},
      {{"--socket"}, "--socket needs a value"},
      {{"--verbose", "ping"}, "unknown option `--verbose`"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_ipc_arguments(c.args);
    ASSERT_FALSE(parsed) << c.error;
    EXPECT_EQ(parsed.error(), c.error);
  }
  // Options may come in either order before the command; 1.5 s becomes 1500 ms.
  auto parsed = parse_ipc_arguments(std::vector<std::string_view>{
      "--timeout", "1.5", "--socket", "/run/x.sock", "snapshot", "p", "m"});
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->timeout, 1500ms);
  EXPECT_EQ(parsed->socket, fs::path("/run/x.sock"));

  // Run as a program, a usage error also prints the usage text and exits 64.
  const auto run = tool({"pong"});
  EXPECT_EQ(run.exit_code, 64);
  EXPECT_NE(run.err.find("usage: morvek-ipc"), std::string::npos);

  // A "\xff" byte is not UTF-8, so the request cannot be written and the backend never starts a
  // capture.
  const auto not_text = tool({"snapshot", "/w/\xff.xlsx", "m"});
  EXPECT_EQ(not_text.exit_code, 64);
  EXPECT_EQ(backend_->captures_started(), 0);
}

TEST(MorvekIpcToolAgainstAnotherUser, RefusesAServerThatRunsAsAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "running a process as another user needs root";
  const std::string setpriv = t::find_program("setpriv");
  if (setpriv.empty()) GTEST_SKIP() << "setpriv is not installed";
  t::RuntimeFolder folder;
  // Mode 0711 lets the other user pass through to its own runtime folder, which it owns at 0700.
  ASSERT_EQ(::chmod(folder.path().c_str(), 0711), 0);
  const fs::path runtime_dir = folder.path() / "other";
  ASSERT_EQ(::mkdir(runtime_dir.c_str(), 0700), 0);
  ASSERT_EQ(::chown(runtime_dir.c_str(), 65534, 65534), 0);
  // The peer runs under setpriv as user and group 65534 with its own XDG_RUNTIME_DIR, and its
  // socket is expected under runtime_dir/morvek.
  t::ChildProcess server = t::ChildProcess::start(
      {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "--", "env",
       "XDG_RUNTIME_DIR=" + runtime_dir.string(), MORVEK_IPC_TEST_PEER, "serve"});
  ASSERT_TRUE(server.started());
  // The peer prints "ready" and its socket path once listening; the client connects only after
  // that line.
  auto ready = server.read_line();
  ASSERT_TRUE(ready) << server.err();
  const fs::path socket = runtime_dir / "morvek" / "ipc.sock";
  ASSERT_EQ(*ready, "ready " + socket.string());

  const auto result = t::run_process({MORVEK_IPC_TOOL, "--socket", socket.string(), "ping"});
  // The connection succeeds but the uid check refuses it: exit 2, with both user ids named in the
  // message.
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("refusing the server at " + socket.string() +
                            ": it runs as user 65534, not as user 0"),
            std::string::npos)
      << result.err;
  server.finish();
}

}  // namespace
}  // namespace morvek::tools
