// Output that cannot be written fails every command: a full disk, bytes lost
// at the last flush. A pipe whose reader went away ends the program by
// SIGPIPE instead, silently, as a command-line tool piped into head ends.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <streambuf>
#include <string>
#include <vector>

#include "excel-parser/tests/workbook_fixture.h"
#include "tools/morvek-inspect/diff_command.h"
#include "tools/morvek-inspect/parse_command.h"
#include "tools/morvek-inspect/payload_command.h"
#include "tools/morvek-inspect/tests/inspect_test.h"

extern char** environ;

namespace morvek::tools {
namespace {

constexpr std::string_view kFullDeviceText =
    "Failed to write output: No space left on device (os error 28)\n";

// A device with room for `room` bytes that reports a full disk past them, as
// a file stream does: the write is taken in part and errno says why. Its
// flush fails too when `flush_fails`.
class FullDevice final : public std::streambuf {
 public:
  FullDevice(size_t room, bool flush_fails) : room_(room), flush_fails_(flush_fails) {}
  const std::string& taken() const { return taken_; }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const size_t take = std::min(static_cast<size_t>(n), room_ - taken_.size());
    taken_.append(s, take);
    if (take < static_cast<size_t>(n)) errno = ENOSPC;
    return static_cast<std::streamsize>(take);
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char one = traits_type::to_char_type(c);
    return xsputn(&one, 1) == 1 ? c : traits_type::eof();
  }
  int sync() override {
    if (!flush_fails_) return 0;
    errno = ENOSPC;
    return -1;
  }

 private:
  std::string taken_;
  size_t room_;
  bool flush_fails_;
};

constexpr const char* kPayload =
    R"({"capture_format":1,"sheets":{"S":{"name":"S","cells":{"0,0":{"String":"a"}},)"
    R"("formulas":{},"number_formats":{},"merged_cells":[]}},)"
    R"("metadata":{"sheet_names":["S"],"sheet_visibility":{"S":"visible"},"cell_count":1,)"
    R"("vba_modules":[],"vba_modules_captured":false}})";

class OutputFailure : public testing::InspectTest {
 protected:
  // Each command, run on files that succeed when the output takes them.
  struct Command {
    const char* name;
    std::vector<std::string> arguments;  // for the program
    std::function<int(std::ostream&, std::ostream&)> run;
  };

  std::vector<Command> commands() {
    const std::string payload = write("payload.json", kPayload);
    const std::string workbook =
        write("book.xlsx", excel::testing::one_sheet_workbook(
                               "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>")
                               .bytes());
    return {
        {"payload",
         {"payload", payload},
         [=](std::ostream& out, std::ostream& err) {
           return run_payload_command(payload, out, err);
         }},
        {"diff",
         {"diff", payload, payload},
         [=](std::ostream& out, std::ostream& err) {
           return run_diff_command(payload, payload, out, err);
         }},
        {"parse",
         {"parse", workbook},
         [=](std::ostream& out, std::ostream& err) {
           return run_parse_command(workbook, out, err);
         }},
    };
  }
};

TEST_F(OutputFailure, FailsEveryCommandWithTheCause) {
  constexpr size_t kAll = std::numeric_limits<size_t>::max();
  struct Case {
    const char* what;
    size_t (*room)(size_t whole);  // from the size of the whole output
    bool flush_fails;
  };
  const Case cases[] = {
      {"refused at once", [](size_t) { return size_t{0}; }, false},
      {"taken in part", [](size_t) { return size_t{10}; }, false},
      {"all taken but the line feed", [](size_t whole) { return whole - 1; }, false},
      {"lost at the flush", [](size_t whole) { return whole; }, true},
  };
  for (const Command& command : commands()) {
    // What the command writes when nothing fails.
    FullDevice whole(kAll, false);
    std::ostream whole_out(&whole);
    clear_output();
    ASSERT_EQ(command.run(whole_out, err_), 0) << command.name << ": " << err_.str();
    ASSERT_EQ(whole.taken().back(), '\n') << command.name;

    for (const Case& c : cases) {
      FullDevice device(c.room(whole.taken().size()), c.flush_fails);
      std::ostream out(&device);
      clear_output();
      EXPECT_EQ(command.run(out, err_), 1) << command.name << ", " << c.what;
      EXPECT_EQ(err_.str(), kFullDeviceText) << command.name << ", " << c.what;
    }
  }
}

// Runs the program with these arguments, its standard output on `out_fd`
// and its standard error into the file `err_path`, SIGPIPE at its default
// (as a shell starts it, whatever this test process does with the signal).
// Answers the wait status.
int run_program(const std::vector<std::string>& arguments, int out_fd,
                const std::string& err_path) {
  posix_spawn_file_actions_t actions;
  EXPECT_EQ(posix_spawn_file_actions_init(&actions), 0);
  EXPECT_EQ(posix_spawn_file_actions_adddup2(&actions, out_fd, 1), 0);
  EXPECT_EQ(posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600),
            0);
  posix_spawnattr_t attributes;
  EXPECT_EQ(posix_spawnattr_init(&attributes), 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  EXPECT_EQ(posix_spawnattr_setsigdefault(&attributes, &defaults), 0);
  EXPECT_EQ(posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF), 0);
  std::vector<std::string> args = {MORVEK_INSPECT_PROGRAM};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  EXPECT_EQ(spawned, 0);
  if (spawned != 0) return -1;
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  return status;
}

std::string file_text(const std::string& path) {
  std::ifstream file(path);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Its standard output a pipe nobody reads any more: what "| head" gives it
// once head has what it wanted. The program is ended by SIGPIPE at its first
// write and says nothing; it does not fail with 1.
TEST_F(OutputFailure, TheProgramEndsSilentlyBySigpipeWhenItsReaderIsGone) {
  for (const Command& command : commands()) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[0]);  // the reader is gone before a byte is written
    const std::string err_path = (dir_ / "stderr").string();
    const int status = run_program(command.arguments, ends[1], err_path);
    ::close(ends[1]);
    ASSERT_TRUE(WIFSIGNALED(status)) << command.name << ": status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGPIPE) << command.name;
    EXPECT_EQ(file_text(err_path), "") << command.name;
  }
}

// The program itself, its standard output on a device that is always full:
// what a shell's "> /dev/full" gives it.
TEST_F(OutputFailure, TheProgramExitsWithOneOnAFullDevice) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  for (const Command& command : commands()) {
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    const std::string err_path = (dir_ / "stderr").string();
    const int status = run_program(command.arguments, full, err_path);
    ::close(full);
    ASSERT_TRUE(WIFEXITED(status)) << command.name;
    EXPECT_EQ(WEXITSTATUS(status), 1) << command.name;
    EXPECT_EQ(file_text(err_path), kFullDeviceText) << command.name;
  }
}

}  // namespace
}  // namespace morvek::tools
