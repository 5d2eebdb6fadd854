/*
 * Runs the IPC server end to end over a Unix socket in the user's runtime folder. Each test starts
 * it with start_ipc_server or spawn_ipc_server on a TestRuntime, with a FakeBackend, an
 * EventRecorder and a SteppingClock that alone decides when rate credit returns. It then talks to
 * the server through TestClient and checks whole answer lines, when connections close, what is
 * logged, and the modes, ownership and lock that guard the socket. Parse faults are answered on a
 * connection that stays open. Oversized, unterminated and rate-limited frames are answered and
 * then closed, and missed deadlines close the connection unanswered.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

#include "app/ipc/ipc_server.h"
#include "app/ipc/tests/support/ipc_test_support.h"
#include "platform/local_socket.h"

namespace morvek::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::EventRecorder;
using testing::FakeBackend;
using testing::SteppingClock;
using testing::TestClient;
namespace log_capture = testing::log_capture;

const std::string kPong = "{\"status\":\"ok\"}\n";

// Builds the expected error line without JSON escaping, so it suits only texts with no quote,
// backslash or control character.
std::string error_line(std::string_view text) {
  return "{\"error\":\"" + std::string(text) + "\"}\n";
}

// Members are destroyed in reverse declaration order, so the runtime the server runs on goes
// before the backend, recorder, clock and folder handed to it. TearDown opens the backend's gate
// so that any capture held by close_gate can finish.
class IpcServerTest : public ::testing::Test {
 protected:
  // The tests about the deadlines set short ones and wait for them to pass.
  // Every other test runs with the real deadlines, which a slow sanitizer
  // build on a busy machine cannot miss between two steps of a test.
  static constexpr std::chrono::milliseconds kShortDeadline = 300ms;

  void SetUp() override { log_capture::clear(); }
  void TearDown() override { backend_->open_gate(); }

  // Passing &clock_ puts the rate limiter on the stepping clock, so real time earns no credit and
  // only clock_.advance() does. The deadlines in timeouts follow real time, as the deadline tests
  // measure with steady_clock.
  void start(IpcTimeouts timeouts = {}, PipeServerOptions pipe = {}) {
    IpcServerOptions options;
    options.timeouts = timeouts;
    options.clock = &clock_;
    options.pipe = pipe;
    auto server = start_ipc_server(runtime_->runtime(), backend_, events_.emitter(), options);
    ASSERT_TRUE(server) << server.error();
    socket_ = server->socket_path;
  }

  TestClient connect() {
    TestClient client = TestClient::connect(socket_);
    EXPECT_TRUE(client.connected());
    return client;
  }

  // Connection ends are logged after the socket closes; wait for the line.
  void expect_logged_end(std::string_view reason) {
    const std::string line =
        "DEBUG gridkeep_lib::ipc_server::windows_pipe: IPC client ended: " + std::string(reason);
    EXPECT_TRUE(log_capture::wait_for({line})) << line;
  }

  testing::RuntimeFolder folder_;
  SteppingClock clock_;
  std::shared_ptr<FakeBackend> backend_ = std::make_shared<FakeBackend>();
  EventRecorder events_;
  std::unique_ptr<testing::TestRuntime> runtime_ = std::make_unique<testing::TestRuntime>();
  fs::path socket_;
};

// lstat does not follow links, so these check the folder and the socket themselves. The folder
// must be a real directory with mode 0700, and the socket must have mode 0600.
TEST_F(IpcServerTest, ClaimsAPrivateSocketInTheUsersRuntimeFolder) {
  start();
  EXPECT_EQ(socket_, folder_.path() / "morvek" / "ipc.sock");
  struct stat folder {};
  ASSERT_EQ(::lstat(socket_.parent_path().c_str(), &folder), 0);
  EXPECT_TRUE(S_ISDIR(folder.st_mode));
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  struct stat socket {};
  ASSERT_EQ(::lstat(socket_.c_str(), &socket), 0);
  EXPECT_TRUE(S_ISSOCK(socket.st_mode));
  EXPECT_EQ(socket.st_mode & 07777, 0600u);
  EXPECT_EQ(testing::ask(socket_, "{\"cmd\":\"ping\"}\n"), kPong);
}

// Parse faults are answered with the parser's text after "Invalid JSON: ", and the connection
// stays open for the next step. Where no answer is expected, quiet_for checks that nothing arrives
// for 50 ms. That also shows the half frame is held until its line feed comes.
TEST_F(IpcServerTest, AnswersEachFrameInTurnAndKeepsTheConnectionAfterBadRequests) {
  start();
  TestClient client = connect();
  struct Step {
    std::string sent;
    std::vector<std::string> answers;
  } steps[] = {
      {"{\"cmd\":\"ping\"}\n", {kPong}},
      // Several frames in one write are taken one at a time, in order.
      {"{\"cmd\":\"ping\"}\r\n{\"id\":7,\"cmd\":\"status\"}\n",
       {kPong, "{\"status\":\"ok\",\"workbooks\":[],\"total_snapshots\":0}\n"}},
      {"{\"cmd\":\"Ping\"}\n",
       {error_line("Invalid JSON: unknown variant `Ping`, expected one of `ping`, `snapshot`, "
                   "`status` at line 1 column 13")}},
      {"{\"cmd\":\"ping\"} {\"cmd\":\"ping\"}\n",
       {error_line("Invalid JSON: trailing characters at line 1 column 16")}},
      {"{\"cmd\":\"\xff\"}\n",
       {error_line("Invalid JSON: invalid UTF-8 in string at line 1 column 10")}},
      {"{\"cmd\":\"snapshot\",\"message\":\"x\"}\n",
       {error_line("Invalid JSON: missing field `path`")}},
      // Blank frames get no answer.
      {"\n \r\n\t\n", {}},
      // A frame may arrive in pieces.
      {"{\"cmd\":", {}},
      {"\"ping\"}\n", {kPong}},
  };
  for (const Step& step : steps) {
    ASSERT_TRUE(client.send(step.sent));
    for (const std::string& answer : step.answers) {
      EXPECT_EQ(client.read_line(), answer) << step.sent;
    }
    if (step.answers.empty()) {
      EXPECT_TRUE(client.quiet_for(50ms)) << step.sent;
    }
  }
  EXPECT_TRUE(events_.events().empty());
}

// frame_of(n) pads the 14-byte ping with spaces so the frame, line feed included, is n bytes long,
// which means kIpcFrameLimit counts the line feed. A frame of exactly the limit is served and the
// connection stays usable. One byte more is answered with kIpcFrameTooLarge, and the connection
// closes.
TEST_F(IpcServerTest, TakesAFrameOfExactlyTheLimitAndRefusesOneByteMore) {
  start();
  const std::string request = "{\"cmd\":\"ping\"}";
  auto frame_of = [&](size_t size) {
    return request + std::string(size - request.size() - 1, ' ') + "\n";
  };
  TestClient exact = connect();
  ASSERT_TRUE(exact.send(frame_of(kIpcFrameLimit)));
  EXPECT_EQ(exact.read_line(), kPong);
  ASSERT_TRUE(exact.send("{\"cmd\":\"ping\"}\n"));
  EXPECT_EQ(exact.read_line(), kPong);

  TestClient over = connect();
  ASSERT_TRUE(over.send(frame_of(kIpcFrameLimit + 1)));
  EXPECT_EQ(over.read_until_closed(), error_line(kIpcFrameTooLarge));
  expect_logged_end(kIpcFrameTooLarge);
}

// When the client stops writing, the complete frame is served first. The bytes left after it
// without a line feed get kIpcMissingNewline, then the connection closes and the reason is logged.
TEST_F(IpcServerTest, BytesWithoutTheirLineFeedAreAnsweredAndTheConnectionCloses) {
  start();
  TestClient client = connect();
  ASSERT_TRUE(client.send("{\"cmd\":\"ping\"}\n{\"cmd\":\"ping\"}"));
  client.shutdown_write();
  EXPECT_EQ(client.read_until_closed(), kPong + error_line(kIpcMissingNewline));
  expect_logged_end(kIpcMissingNewline);

  // A client that closes between frames simply ends; there is no reason to log.
  log_capture::clear();
  TestClient quiet = connect();
  quiet.shutdown_write();
  EXPECT_EQ(quiet.read_until_closed(), "");
  EXPECT_EQ(testing::ask(socket_, "{\"cmd\":\"ping\"}\n"), kPong);
  EXPECT_FALSE(log_capture::contains({"IPC client ended"}));
}

TEST_F(IpcServerTest, ClientsThatDoNotFinishAFrameInTimeAreClosedUnanswered) {
  IpcTimeouts timeouts;
  timeouts.frame_timeout = kShortDeadline;
  start(timeouts);
  struct Case {
    const char* name;
    std::string sent;
    std::string received;
  } cases[] = {
      {"silent", "", ""},
      {"half a frame", "{\"cmd\"", ""},
      // The deadline runs again from the end of each answer.
      {"one request, then silence", "{\"cmd\":\"ping\"}\n", kPong},
  };
  // Each case must close no sooner than kShortDeadline after the start, having received nothing or
  // just the pong.
  for (const Case& c : cases) {
    log_capture::clear();
    // Taken before connecting: the server's deadline starts once it has
    // accepted, which can be a moment before connect() returns here.
    const auto started = std::chrono::steady_clock::now();
    TestClient client = connect();
    ASSERT_TRUE(client.send(c.sent)) << c.name;
    EXPECT_EQ(client.read_until_closed(), c.received) << c.name;
    EXPECT_GE(std::chrono::steady_clock::now() - started, kShortDeadline) << c.name;
    expect_logged_end("IPC frame deadline exceeded");
  }
}

TEST_F(IpcServerTest, BytesThatKeepComingDoNotMoveTheFrameDeadline) {
  IpcTimeouts timeouts;
  timeouts.frame_timeout = kShortDeadline;
  start(timeouts);
  TestClient client = connect();
  // One byte every 20 ms, never a line feed: were the deadline counted from
  // the last byte, this would go on for the whole ten seconds.
  const auto started = std::chrono::steady_clock::now();
  bool closed = false;
  // A send fails once the server has closed the connection, which ends the loop. No answer is ever
  // sent.
  while (!closed && std::chrono::steady_clock::now() - started < 10s) {
    closed = !client.send(" ");
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(closed);
  EXPECT_EQ(client.read_until_closed(), "");
  expect_logged_end("IPC frame deadline exceeded");
}

TEST_F(IpcServerTest, AnAnswerThatCannotBeWrittenInTimeEndsTheConnection) {
  // About 830 kB of status: more than the socket buffers hold while the
  // client reads nothing.
  std::vector<std::pair<std::string, uint64_t>> keys;
  // Each key is written as 83 bytes with its quotes and comma, so 10000 keys make about 830000
  // bytes.
  for (int i = 0; i < 10000; ++i)
    keys.emplace_back(std::string(80, static_cast<char>('a' + (i % 26))), 1);
  backend_->set_workbooks(keys);
  IpcTimeouts timeouts;
  timeouts.response_timeout = kShortDeadline;
  start(timeouts);
  TestClient client = connect();
  ASSERT_TRUE(client.send("{\"cmd\":\"status\"}\n"));
  // The log line is awaited before reading, so the client reads only after the server has given
  // up. Getting fewer than 800000 bytes shows the answer stopped partway.
  expect_logged_end("IPC response deadline exceeded");
  auto received = client.read_until_closed();
  ASSERT_TRUE(received);
  EXPECT_LT(received->size(), 800000u);
}

// Both connections draw on one credit. After the first spends the burst of 40, the second's first
// frame is refused and answered with kIpcRateLimited, and only the second connection is closed.
// Advancing 50 ms returns one frame of credit. Advancing 100 ms returns two; the two blank frames
// spend both, so the ping after them is refused and the first connection closes as well.
TEST_F(IpcServerTest, TheRateCreditIsSharedByAllConnections) {
  start();
  TestClient first = connect();
  TestClient second = connect();
  std::string burst;
  for (int i = 0; i < 40; ++i) burst += "{\"cmd\":\"ping\"}\n";
  ASSERT_TRUE(first.send(burst));
  for (int i = 0; i < 40; ++i) ASSERT_EQ(first.read_line(), kPong) << i;

  ASSERT_TRUE(second.send("{\"cmd\":\"ping\"}\n"));
  EXPECT_EQ(second.read_until_closed(), error_line(kIpcRateLimited));
  expect_logged_end(kIpcRateLimited);

  // The first connection stays open and is served again once credit returns.
  clock_.advance(50ms);
  ASSERT_TRUE(first.send("{\"cmd\":\"ping\"}\n"));
  EXPECT_EQ(first.read_line(), kPong);

  // Blank frames are not answered but cost credit all the same.
  clock_.advance(100ms);
  ASSERT_TRUE(first.send("\n\r\n{\"cmd\":\"ping\"}\n"));
  EXPECT_EQ(first.read_until_closed(), error_line(kIpcRateLimited));
}

// kIpcMaxConnections clients each hold a slot once their ping is answered. The next client can
// still connect and send, but gets no answer while every slot is taken. Closing the first client
// frees a slot, and the waiting frame is then answered.
TEST_F(IpcServerTest, ANinthClientWaitsUnansweredUntilASlotFrees) {
  // The system's time limits: no connection may end on its own here.
  start();
  std::vector<TestClient> clients;
  for (size_t i = 0; i < kIpcMaxConnections; ++i) {
    clients.push_back(connect());
    ASSERT_TRUE(clients.back().send("{\"cmd\":\"ping\"}\n"));
    ASSERT_EQ(clients.back().read_line(), kPong) << i;
  }
  TestClient ninth = connect();
  ASSERT_TRUE(ninth.send("{\"cmd\":\"ping\"}\n"));
  EXPECT_TRUE(ninth.quiet_for(300ms));
  clients.front().close();
  EXPECT_EQ(ninth.read_line(), kPong);
}

// close_gate holds each capture inside the backend. wait_for_captures confirms all of them have
// arrived there before the waiting client connects, so every slot is held by a request whose
// client has already left. Opening the gate lets the captures finish. Only then is the ping
// answered, and each finished capture still sends its event.
TEST_F(IpcServerTest, ASlotStaysTakenUntilTheLastRequestOfItsConnectionFinishes) {
  runtime_.reset();
  runtime_ = std::make_unique<testing::TestRuntime>(kIpcMaxConnections + 1);
  start();
  backend_->close_gate();
  // Each client asks for a snapshot and leaves at once; its request is
  // carried out all the same, and holds the slot while it runs.
  for (size_t i = 0; i < kIpcMaxConnections; ++i) {
    TestClient client = connect();
    ASSERT_TRUE(client.send("{\"cmd\":\"snapshot\",\"path\":\"/w/" + std::to_string(i) +
                            ".xlsx\",\"message\":\"m\"}\n"));
  }
  ASSERT_TRUE(backend_->wait_for_captures(static_cast<int>(kIpcMaxConnections)));
  TestClient waiting = connect();
  ASSERT_TRUE(waiting.send("{\"cmd\":\"ping\"}\n"));
  EXPECT_TRUE(waiting.quiet_for(300ms));
  backend_->open_gate();
  EXPECT_EQ(waiting.read_line(), kPong);
  EXPECT_TRUE(testing::eventually([&] { return events_.events().size() == kIpcMaxConnections; }));
}

// A snapshot frame without path and message is a parse fault: it is answered with an error and
// sends no event. The three read_line calls take the ping, status and error answers. A capture
// that fails is answered with its text, and the event count stays at one.
TEST_F(IpcServerTest, OnlyASnapshotTakenOverIpcNotifiesTheUserInterface) {
  start();
  TestClient client = connect();
  ASSERT_TRUE(client.send("{\"cmd\":\"ping\"}\n{\"cmd\":\"status\"}\n{\"cmd\":\"snapshot\"}\n"));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client.read_line());
  EXPECT_TRUE(events_.events().empty());

  ASSERT_TRUE(client.send("{\"cmd\":\"snapshot\",\"path\":\"/w/a.xlsx\",\"message\":\"\"}\n"));
  EXPECT_EQ(client.read_line(),
            "{\"status\":\"ok\",\"workbook_id\":\"file:v1:/w/a.xlsx\",\"snapshot_id\":\"00000000-"
            "0000-4000-8000-000000000001\",\"content_hash\":\"" +
                std::string(64, 'a') + "\"}\n");
  EXPECT_EQ(events_.events(), std::vector<std::string>{"snapshots-updated"});

  backend_->set_capture(
      [](std::string_view, std::string_view) -> core::Result<std::optional<CapturedSnapshot>> {
        return core::make_error("Choose an .xlsx or .xlsm workbook filename");
      });
  ASSERT_TRUE(client.send("{\"cmd\":\"snapshot\",\"path\":\"/w/a.txt\",\"message\":\"m\"}\n"));
  EXPECT_EQ(client.read_line(), error_line("Choose an .xlsx or .xlsm workbook filename"));
  EXPECT_EQ(events_.events().size(), 1u);
}

// When handle_ipc_request returns a failed Result, the server sends its text as an error line and
// keeps the connection open.
TEST_F(IpcServerTest, APoisonedHistoryIsAnsweredAndTheConnectionStaysOpen) {
  start();
  backend_->poison_history();
  TestClient client = connect();
  ASSERT_TRUE(client.send("{\"cmd\":\"status\"}\n"));
  EXPECT_EQ(client.read_line(), error_line("History lock poisoned"));
  ASSERT_TRUE(client.send("{\"cmd\":\"ping\"}\n"));
  EXPECT_EQ(client.read_line(), kPong);
}

// The bystander connects before the failing request. Its ping, answered afterwards, shows the
// thrown exception ended only the one connection, which closes with nothing sent and logs the
// exception's text.
TEST_F(IpcServerTest, AFailedWorkerEndsItsConnectionAloneWithoutAnAnswer) {
  start();
  struct Case {
    std::function<void()> arrange;
    std::string request;
    std::string reason;
  } cases[] = {
      {[&] {
         backend_->set_capture(
             [](std::string_view,
                std::string_view) -> core::Result<std::optional<CapturedSnapshot>> {
               throw std::runtime_error("parser blew up");
             });
       },
       "{\"cmd\":\"snapshot\",\"path\":\"/w/a.xlsx\",\"message\":\"m\"}\n",
       "IPC request worker failed: the request panicked: parser blew up"},
  };
  for (const Case& c : cases) {
    c.arrange();
    TestClient bystander = connect();
    TestClient client = connect();
    ASSERT_TRUE(client.send(c.request));
    EXPECT_EQ(client.read_until_closed(), "");
    expect_logged_end(c.reason);
    ASSERT_TRUE(bystander.send("{\"cmd\":\"ping\"}\n"));
    EXPECT_EQ(bystander.read_line(), kPong);
  }
}

// The socket file is bound and closed without listening, so connecting to it fails, just as for a
// socket left by a dead process. The server must take that path over, since the test then gets an
// answer on it.
TEST_F(IpcServerTest, AStaleSocketIsReplacedByTheHolderOfTheLock) {
  const fs::path folder = folder_.path() / "morvek";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  // A socket file left behind by a process that died.
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (folder / "ipc.sock").string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  EXPECT_FALSE(TestClient::connect(folder / "ipc.sock").connected());
  start();
  EXPECT_EQ(testing::ask(socket_, "{\"cmd\":\"ping\"}\n"), kPong);
}

// The second start fails while claiming, with "Resource temporarily unavailable", and logs it. The
// first server keeps serving both the connection made before and new ones.
TEST_F(IpcServerTest, ASecondInstanceFailsToClaimTheSocketAndTheFirstServesOn) {
  start();
  TestClient before = connect();
  auto second = start_ipc_server(runtime_->runtime(), std::make_shared<FakeBackend>(),
                                 EventRecorder().emitter());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(),
            "Failed to claim IPC pipe: Resource temporarily unavailable (os error 11)");
  EXPECT_TRUE(log_capture::contains(
      {"ERROR gridkeep_lib: Failed to start IPC server",
       "error=Failed to claim IPC pipe: Resource temporarily unavailable (os error 11)"}));
  ASSERT_TRUE(before.send("{\"cmd\":\"ping\"}\n"));
  EXPECT_EQ(before.read_line(), kPong);
  EXPECT_EQ(testing::ask(socket_, "{\"cmd\":\"ping\"}\n"), kPong);
}

// spawn_ipc_server returns no result. The first start is seen only by polling the socket with
// eventually(), and the second start's failure only in the log.
TEST_F(IpcServerTest, StartsAsATaskAndASecondStartOnlyLogsItsFailure) {
  IpcServerOptions options;
  options.clock = &clock_;
  spawn_ipc_server(runtime_->runtime(), backend_, events_.emitter(), options);
  const fs::path socket = folder_.socket_path();
  EXPECT_TRUE(
      testing::eventually([&] { return testing::ask(socket, "{\"cmd\":\"ping\"}\n") == kPong; }));
  spawn_ipc_server(runtime_->runtime(), std::make_shared<FakeBackend>(), EventRecorder().emitter());
  EXPECT_TRUE(log_capture::wait_for(
      {"ERROR gridkeep_lib: Failed to start IPC server", "error=Failed to claim IPC pipe: "}));
  EXPECT_EQ(testing::ask(socket, "{\"cmd\":\"status\"}\n"),
            "{\"status\":\"ok\",\"workbooks\":[],\"total_snapshots\":0}\n");
}

// Each case first removes whatever is at the folder path. In every case no ipc.lock exists
// afterwards. The ownership case runs only as root, because only root can hand the folder to
// another user id.
TEST_F(IpcServerTest, RefusesToStartInAFolderOthersCouldReach) {
  const fs::path folder = folder_.path() / "morvek";
  const std::string shown = folder.string();
  struct Case {
    std::function<void()> arrange;
    std::string error;
  } cases[] = {
      {[&] {
         ::mkdir(folder.c_str(), 0700);
         ::chmod(folder.c_str(), 0755);
       },
       "Failed to restrict IPC pipe access: " + shown + " has mode 0755; it must be 0700"},
      {[&] {
         ::mkdir((folder_.path() / "elsewhere").c_str(), 0700);
         ::symlink((folder_.path() / "elsewhere").c_str(), folder.c_str());
       },
       "Failed to restrict IPC pipe access: " + shown + " is a symbolic link, not a folder"},
      {[&] { ::close(::open(folder.c_str(), O_CREAT | O_WRONLY, 0600)); },
       "Failed to restrict IPC pipe access: " + shown + " is not a folder"},
  };
  for (const Case& c : cases) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    c.arrange();
    auto server = start_ipc_server(runtime_->runtime(), backend_, events_.emitter());
    ASSERT_FALSE(server);
    EXPECT_EQ(server.error(), c.error);
    EXPECT_FALSE(fs::exists(folder / "ipc.lock")) << c.error;
  }
  if (::geteuid() == 0) {
    fs::remove_all(folder);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    auto server = start_ipc_server(runtime_->runtime(), backend_, events_.emitter());
    ASSERT_FALSE(server);
    EXPECT_EQ(server.error(), "Failed to restrict IPC pipe access: " + shown +
                                  " belongs to user 65534, not to user 0");
  }
}

// Opening and closing /dev/null finds the lowest free descriptor, and a limit one above it leaves
// that number as the only usable one. The limit is restored before the ASSERTs, so a failed check
// cannot leave the process short of descriptors. With PipeServerOptions{100ms}, at most 6 failure
// lines over the waits show the accept loop pausing between tries instead of retrying at once.
TEST_F(IpcServerTest, RunningOutOfDescriptorsPausesTheAcceptLoopInsteadOfSpinning) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' runtime opens files of its own and fails without descriptors";
#endif
  start({}, PipeServerOptions{100ms});
  ASSERT_EQ(testing::ask(socket_, "{\"cmd\":\"ping\"}\n"), kPong);
  // Allow exactly one more descriptor: the lowest free number and none above.
  const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowest_free) + 1;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  // The client takes the last descriptor, so the server cannot accept it.
  TestClient client = connect();
  const bool sent = client.send("{\"cmd\":\"ping\"}\n");
  const bool logged =
      log_capture::wait_for({"ERROR gridkeep_lib::ipc_server::windows_pipe: Failed "
                             "to create IPC pipe: Too many open files (os error 24)"});
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(sent);
  EXPECT_TRUE(logged);
  size_t failures = 0;
  for (const std::string& line : log_capture::lines()) {
    if (line.find("Failed to create IPC pipe") != std::string::npos) ++failures;
  }
  // Once per pause, not once per turn of a loop.
  EXPECT_LE(failures, 6u);
  // Once descriptors are free again the waiting client is served.
  EXPECT_EQ(client.read_line(), kPong);
}

// The baseline is taken once two counts 20 ms apart agree, after a warm-up whose close the client
// has seen. Advancing clock_ by 50 ms before each of the 200 connections returns one frame of
// credit, so the rate limit never closes one. Every fourth client leaves without sending, which
// covers connections that end with no frame.
TEST_F(IpcServerTest, LeaksNoDescriptorOver200Connections) {
  start();
  // Warm up, so that whatever the runtime opens on first use is open
  // before counting, and wait for the server to close its end.
  {
    TestClient warm_up = connect();
    ASSERT_TRUE(warm_up.send("{\"cmd\":\"ping\"}\n"));
    warm_up.shutdown_write();
    ASSERT_EQ(warm_up.read_until_closed(), kPong);
  }
  size_t before = 0;
  ASSERT_TRUE(testing::eventually([&] {
    const size_t now = testing::open_descriptor_count();
    std::this_thread::sleep_for(20ms);
    before = testing::open_descriptor_count();
    return before == now;
  }));
  for (int i = 0; i < 200; ++i) {
    clock_.advance(50ms);
    TestClient client = connect();
    if (i % 4 == 3) continue;  // some leave without a word
    ASSERT_TRUE(client.send("{\"cmd\":\"ping\"}\n"));
    ASSERT_EQ(client.read_line(), kPong) << i;
  }
  EXPECT_TRUE(testing::eventually([&] { return testing::open_descriptor_count() == before; }))
      << testing::open_descriptor_count() << " open, " << before << " before";
}

}  // namespace
}  // namespace morvek::app
