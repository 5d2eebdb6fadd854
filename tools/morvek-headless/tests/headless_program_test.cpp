// morvek-headless as the page's stand-in: the built program in its own
// process, with its own home folder, driven over its standard input and
// output.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/core/invocation.h"
#include "app/core/legal_documents.h"
#include "app/storage/tests/app_test_support.h"
#include "core/time.h"
#include "platform/tests/test_folder.h"
#include "tools/morvek-ipc/ipc_client.h"

extern char** environ;

namespace morvek::tools {
namespace {

namespace fs = std::filesystem;
using platform::testing::read_file;
using platform::testing::TestFolder;

// The program in a child process, its three standard streams piped here.
class Program {
 public:
  // `runtime` is the program's XDG_RUNTIME_DIR, where its IPC socket lives;
  // without one it keeps the test's own.
  Program(std::vector<std::string> args, std::optional<std::string> home,
          std::optional<std::string> runtime = std::nullopt) {
    // O_CLOEXEC keeps every pipe end out of programs started by exec, and dup2 clears the flag on
    // the copies. A child therefore holds only its three standard streams, and a second Program
    // never inherits the first one's pipes and keeps them open.
    int in[2], out[2], err[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    // Everything the child needs is made before the fork: between fork and
    // exec only async-signal-safe calls are allowed.
    std::vector<std::string> env;
    // HOME and GRIDKEEP_LOG are always dropped, and XDG_RUNTIME_DIR only when a runtime folder is
    // given. Each then appears at most once, from the lines below, and the test's GRIDKEEP_LOG
    // never reaches the child.
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry = *e;
      if (entry.starts_with("HOME=") || entry.starts_with("GRIDKEEP_LOG=")) continue;
      if (runtime && entry.starts_with("XDG_RUNTIME_DIR=")) continue;
      env.emplace_back(entry);
    }
    env.push_back("HOME=" + home.value_or(""));  // set but empty: no home folder
    if (runtime) env.push_back("XDG_RUNTIME_DIR=" + *runtime);
    // Pointers into env are taken only once env is complete, because adding to it afterwards could
    // move the strings.
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = MORVEK_HEADLESS_PROGRAM;
    std::vector<char*> argv;
    argv.push_back(program.data());
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    // In the child, the pipes replace the standard streams and execve starts the program.
    // _exit(127) runs only if execve fails, ending the copied test process without its exit
    // handlers.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(err[1], STDERR_FILENO);
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // The child's ends were closed just above, so once the child exits no write end is left. Reads
    // on stdout_ and stderr_ then meet end-of-file instead of waiting.
    stdin_ = in[1];
    stdout_ = out[0];
    stderr_ = err[0];
  }
  // Closing the input first lets a program without --serve end by itself. SIGKILL and waitpid
  // follow only when the child was never reaped, so an already reaped pid is never signalled.
  ~Program() {
    close_input();
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(stdout_);
    ::close(stderr_);
  }

  // Each request is one line. ASSERT_EQ here returns from send alone, so a short write fails the
  // test but the caller's code still runs.
  void send(std::string_view line) {
    std::string text(line);
    text += '\n';
    ASSERT_EQ(::write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // -1 marks the input closed, so the destructor's call after an explicit one does nothing.
  void close_input() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }

  // The next line of standard output (or error), without its line feed.
  std::string out_line() { return next_line(stdout_, out_buffer_); }
  // Each stream has its own buffer, where bytes read past a line feed wait for the next call.
  std::string err_line() { return next_line(stderr_, err_buffer_); }
  // The answer line of request `id`, skipping other lines.
  std::string answer(int id) {
    // The trailing comma keeps id 1 from matching the answer to id 12, whose line starts
    // {"id":12,. An empty line, meaning end of output or a timeout, stops the search so the
    // caller's check fails instead of waiting.
    const std::string prefix = "{\"id\":" + std::to_string(id) + ",";
    for (;;) {
      std::string line = out_line();
      if (line.empty() || line.starts_with(prefix)) return line;
    }
  }

  // The status is kept after the first waitpid, since a second waitpid on the reaped child would
  // fail and leave status at 0. The destructor reads status_ to know the child is gone.
  int wait_status() {
    if (!status_) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      status_ = status;
    }
    return *status_;
  }
  void terminate() { ::kill(pid_, SIGTERM); }

 private:
  // A buffered complete line is returned first; otherwise this waits up to 60 000 ms for more
  // bytes. A timeout adds a failure and, like read returning 0 at end of file, gives an empty
  // string, which callers take as the end of output.
  static std::string next_line(int fd, std::string& buffer) {
    for (;;) {
      const size_t newline = buffer.find('\n');
      if (newline != std::string::npos) {
        std::string line = buffer.substr(0, newline);
        buffer.erase(0, newline + 1);
        return line;
      }
      // A guard against a program that hangs, not a timing assumption.
      pollfd pfd{fd, POLLIN, 0};
      if (::poll(&pfd, 1, 60'000) <= 0) {
        ADD_FAILURE() << "no output within a minute";
        return {};
      }
      char chunk[4096];
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) return {};
      buffer.append(chunk, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int stderr_ = -1;
  std::string out_buffer_;
  std::string err_buffer_;
  std::optional<int> status_;
};

// The version is quoted with json_string, so any characters legal_documents_version returns stay
// valid inside the request.
std::string accept_line(int id) {
  return "{\"id\":" + std::to_string(id) + ",\"cmd\":\"accept_agreement\",\"args\":{\"version\":" +
         app::json_string(app::legal_documents_version()) + "}}";
}

TEST(HeadlessProgram, AgreementFlowThenDeclineExitsZero) {
  TestFolder home;
  TestFolder runtime;
  Program program({}, home.path().string(), runtime.path().string());
  const std::string data = (home.path() / ".morvek" / "data").string();
  program.send(R"({"id":1,"cmd":"initialize_app"})");
  EXPECT_EQ(
      program.answer(1),
      R"({"id":1,"ok":true,"value":{"ready":false,"storage_path":")" + data +
          R"(","error":null,"agreement_required":"eula=November 23, 2026; terms=November 23, 2026; privacy=November 23, 2026"}})");
  program.send(accept_line(2));
  EXPECT_EQ(program.answer(2), R"({"id":2,"ok":true,"value":null})");
  program.send(R"({"id":3,"cmd":"initialize_app"})");
  EXPECT_EQ(program.answer(3), R"({"id":3,"ok":true,"value":{"ready":true,"storage_path":")" +
                                   data + R"(","error":null,"agreement_required":null}})");
  program.send(R"({"id":4,"cmd":"list_workbooks"})");
  EXPECT_EQ(program.answer(4), R"({"id":4,"ok":true,"value":[]})");

  // The input stays open: the decline alone ends the program, with 0.
  program.send(R"({"id":5,"cmd":"decline_agreement"})");
  // Blocks until the child ends; the input was never closed, so only the decline can have ended
  // it.
  const int status = program.wait_status();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // Acceptance left a record in the home folder whose version begins with the same document list.
  const std::string record = read_file(home.path() / ".morvek" / "agreement.json");
  EXPECT_TRUE(record.starts_with("{\n  \"version\": \"eula=November 23, 2026; ")) << record;
  const std::string log =
      read_file(home.path() / ".morvek" / "logs" /
                ("morvek." + core::format_utc_date(core::SystemClock::instance().now()) + ".log"));
  EXPECT_NE(
      log.find(R"( INFO gridkeep_lib: MORVEK starting version="1.0.3" os="linux" arch="x86_64")"),
      std::string::npos)
      << log;
  EXPECT_LT(log.find("MORVEK starting"), log.find("Legal documents accepted"));
  EXPECT_NE(log.find(" INFO gridkeep_lib::startup: Legal documents declined"), std::string::npos);
}

// Accepts the agreement and opens the storage; the answer of the opening.
std::string open_storage(Program& program) {
  // Uses ids 1 and 2, so callers continue at 3. Accepting first lets this single initialize_app
  // open the storage.
  program.send(accept_line(1));
  EXPECT_EQ(program.answer(1), R"({"id":1,"ok":true,"value":null})");
  program.send(R"({"id":2,"cmd":"initialize_app"})");
  return program.answer(2);
}

// Matches open_storage's answer, hence id 2. The path is quoted with json_string so the folder
// name compares as escaped JSON.
std::string ready_line(const fs::path& home) {
  return R"({"id":2,"ok":true,"value":{"ready":true,"storage_path":)" +
         app::json_string((home / ".morvek" / "data").string()) +
         R"(,"error":null,"agreement_required":null}})";
}

// Two instances on one home folder: the second cannot take the data folder,
// says why, and keeps answering; the first goes on unharmed.
TEST(HeadlessProgram, ASecondInstanceCannotOpenTheSameStorage) {
  TestFolder home;
  TestFolder runtime;
  Program first({"--serve"}, home.path().string(), runtime.path().string());
  ASSERT_EQ(open_storage(first), ready_line(home.path()));
  // The second instance shares the home folder, so the agreement the first accepted already holds
  // for it. Its initialize_app answers agreement_required null but fails on the storage lock.
  Program second({"--serve"}, home.path().string(), runtime.path().string());
  second.send(R"({"id":2,"cmd":"initialize_app"})");
  EXPECT_EQ(
      second.answer(2),
      R"({"id":2,"ok":true,"value":{"ready":false,"storage_path":)" +
          app::json_string((home.path() / ".morvek" / "data").string()) +
          R"(,"error":"Cannot lock MORVEK storage (another instance may be using it): lock )"
          R"(acquisition failed because the operation would block","agreement_required":null}})");
  // Commands that need the open storage are refused, yet the instance keeps answering.
  second.send(R"({"id":3,"cmd":"get_settings"})");
  EXPECT_EQ(
      second.answer(3),
      R"({"id":3,"ok":false,"error":"State `state` is not available for command `get_settings`"})");
  first.send(R"({"id":3,"cmd":"list_workbooks"})");
  EXPECT_EQ(first.answer(3), R"({"id":3,"ok":true,"value":[]})");
}

// One IPC exchange with the program's socket through morvek-ipc's client.
struct IpcExchange {
  int code = -1;
  std::string out;
  std::string err;
};
// Prepends the socket path and a 10 second timeout to the command words. The client's output and
// error text are captured in string streams rather than the test's own.
IpcExchange ipc(const fs::path& socket, std::vector<std::string_view> args) {
  std::vector<std::string_view> full = {"--socket", socket.native(), "--timeout", "10"};
  full.insert(full.end(), args.begin(), args.end());
  auto invocation = tools::parse_ipc_arguments(full);
  EXPECT_TRUE(invocation.ok());
  if (!invocation) return {};
  std::ostringstream out, err;
  IpcExchange exchange;
  exchange.code = tools::run_ipc_client(*invocation, -1, out, err);
  exchange.out = out.str();
  exchange.err = err.str();
  return exchange;
}

// Once the storage is open, the background work answers local clients on
// the user's socket: ping, and the status read from the history.
TEST(HeadlessProgram, ServesIpcClientsOnceTheStorageIsOpen) {
  TestFolder home;
  TestFolder runtime;
  const fs::path socket = runtime.path() / "morvek" / "ipc.sock";
  Program program({"--serve"}, home.path().string(), runtime.path().string());
  // Nothing listens before the storage is open.
  EXPECT_EQ(ipc(socket, {"ping"}).code, tools::kIpcExitNoConnection);
  ASSERT_EQ(open_storage(program), ready_line(home.path()));
  // The server starts as a task after the answer: wait for it, within bounds.
  IpcExchange ping;
  // Retries every 20 ms for up to 30 s; the do loop makes at least one attempt, and the last
  // result is checked afterwards.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    ping = ipc(socket, {"ping"});
    if (ping.code == tools::kIpcExitOk) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(ping.code, tools::kIpcExitOk) << ping.err;
  EXPECT_EQ(ping.out, "{\"status\":\"ok\"}\n");
  const IpcExchange status = ipc(socket, {"status"});
  EXPECT_EQ(status.code, tools::kIpcExitOk) << status.err;
  EXPECT_EQ(status.out, "{\"status\":\"ok\",\"workbooks\":[],\"total_snapshots\":0}\n");
  // A capture of a file that is not there is refused with the capture's own
  // text, and nothing else happens.
  const fs::path missing = home.path() / "Plan.xlsx";
  const IpcExchange snapshot = ipc(socket, {"snapshot", missing.string(), "Before audit"});
  EXPECT_EQ(snapshot.code, tools::kIpcExitErrorAnswer) << snapshot.err;
  EXPECT_EQ(snapshot.out, "{\"error\":\"Cannot resolve workbook " + missing.string() +
                              ": No such file or directory (os error 2)\"}\n");
  // The program still answers the page.
  program.send(R"({"id":3,"cmd":"get_capture_errors"})");
  EXPECT_EQ(program.answer(3),
            R"({"id":3,"ok":true,"value":{"revision":0,"errors":[],"omitted":false}})");
  // In serve mode only the signal ends the program, so the status reports a signal rather than an
  // exit.
  program.terminate();
  const int code = program.wait_status();
  EXPECT_TRUE(WIFSIGNALED(code)) << code;
}

TEST(HeadlessProgram, EndsOnceTheInputEndedAndAllIsAnswered) {
  TestFolder home;
  Program program({}, home.path().string());
  program.send(R"({"id":1,"cmd":"get_diagnostics_info"})");
  program.send(R"({"id":2,"cmd":"initialize_app"})");
  // An unknown command with a string id is still answered under that same id.
  program.send(R"({"id":"x","cmd":"nope"})");
  // Without --serve, closing the input lets the program exit once every request is answered.
  // Reading until an empty line then collects all answers up to end of output.
  program.close_input();
  std::vector<std::string> lines;
  for (std::string line; !(line = program.out_line()).empty();) lines.push_back(line);
  // The answers' order is not checked, so they are sorted. {"id":"x" comes first because a quote
  // sorts before a digit, then id 1, then id 2.
  std::sort(lines.begin(), lines.end());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with(R"({"id":"x","ok":false,"error":"Command nope not found"})"));
  EXPECT_TRUE(lines[1].starts_with(R"({"id":1,"ok":true,"value":{"log_directory":")"));
  EXPECT_TRUE(lines[2].starts_with(R"({"id":2,"ok":true,"value":{"ready":false,)"));
  const int status = program.wait_status();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(HeadlessProgram, ServeKeepsRunningUntilSigterm) {
  TestFolder home;
  Program program({"--serve"}, home.path().string());
  program.send(R"({"id":1,"cmd":"get_diagnostics_info"})");
  EXPECT_TRUE(program.answer(1).starts_with(R"({"id":1,"ok":true,)"));
  program.close_input();
  // The on_input_end message on standard error shows the program saw the end of its input and kept
  // running.
  EXPECT_EQ(program.err_line(), "morvek-headless: input ended; serving until SIGTERM");
  program.terminate();
  const int status = program.wait_status();
  // Ended by the signal, not by the end of its input.
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST(HeadlessProgram, WithoutAHomeFolder) {
  // nullopt sets HOME to an empty value; both commands still answer, each with an error text and
  // null paths.
  Program program({}, std::nullopt);
  program.send(R"({"id":1,"cmd":"get_diagnostics_info"})");
  EXPECT_EQ(
      program.answer(1),
      R"({"id":1,"ok":true,"value":{"log_directory":null,"error":"Cannot locate your home directory, so logs are not saved."}})");
  program.send(R"({"id":2,"cmd":"initialize_app"})");
  EXPECT_EQ(
      program.answer(2),
      R"({"id":2,"ok":true,"value":{"ready":false,"storage_path":null,"error":"Cannot locate your home directory. Check your user profile and restart MORVEK.","agreement_required":null}})");
}

TEST(HeadlessProgram, DiagnosticsArchiveReadsBackWithPython) {
  TestFolder home;
  Program program({}, home.path().string());
  const std::string zip = (home.path() / "diagnostics.zip").string();
  program.send(R"({"id":1,"cmd":"export_diagnostics","args":{"destination":)" +
               app::json_string(zip) + "}}");
  EXPECT_EQ(program.answer(1), R"({"id":1,"ok":true,"value":)" + app::json_string(zip) + "}");
  // The archive is read back through a Python helper, and its listing is checked for system.txt
  // and for today's log, which holds the start line.
  const std::string archive = app::testing::read_zip_with_python(zip);
  const std::string today = core::format_utc_date(core::SystemClock::instance().now());
  EXPECT_TRUE(
      archive.starts_with("None\nsystem.txt|[1980, 1, 1, 0, 0, 0]|100644|8|\"MORVEK "
                          "version: 1.0.3\\nBuild: "))
      << archive;
  EXPECT_NE(archive.find("\\nOS: linux (unix)\\nArchitecture: x86_64\\n"), std::string::npos);
  EXPECT_NE(archive.find("\nlogs/morvek." + today + ".log|[1980, 1, 1, 0, 0, 0]|100644|8|"),
            std::string::npos)
      << archive;
  EXPECT_NE(archive.find("MORVEK starting version=\\\"1.0.3\\\""), std::string::npos) << archive;
}

TEST(HeadlessProgram, RefusesUnknownOptions) {
  // An unknown option is refused before any request is read: the usage text goes to standard error
  // and the exit code is 2.
  Program program({"--window"}, std::nullopt);
  EXPECT_EQ(program.err_line(), "usage: morvek-headless [--serve]");
  const int status = program.wait_status();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

}  // namespace
}  // namespace morvek::tools
