// Memory left by a large comparison, given back once the application rests,
// through the real dispatcher and command bodies on a real data folder: what
// counts as large, that no command running lets it start, that the quiet
// time counts from a command's end, and that the shell's serving of a long
// answer pushes it back. Each setup has a schedule of its own on a clock
// that moves only when the test moves it, so that after a quiet time other
// than none giving back is never due by accident.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/capture/capture.h"
#include "app/capture/diff_command.h"
#include "app/core/memory_return.h"
#include "app/core/tests/give_back_counter.h"
#include "app/storage/storage_format.h"
#include "core/monotonic_clock.h"
#include "excel-parser/tests/workbook_fixture.h"
#include "platform/tests/test_folder.h"
#include "shell/tests/headless_harness.h"

namespace morvek::shell::memory_give_back {
namespace {

namespace fs = std::filesystem;
using app::MemoryReturn;
using app::MemoryReturnSchedule;
using testing::Answer;
using testing::Harness;
using Clock = MemoryReturn::Clock;

constexpr int64_t kQuietMs = 2000;
constexpr Clock::duration kQuiet = std::chrono::milliseconds(kQuietMs);

// When giving back is due, in milliseconds after `from`, so that a failure
// says it.
std::optional<int64_t> due_after(const MemoryReturnSchedule& schedule, Clock::time_point from) {
  const std::optional<Clock::time_point> due = schedule.due();
  if (!due) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(*due - from).count();
}

// The smallest workbook, and one whose stored form is many times larger.
std::string small_workbook(int value) { return excel::testing::one_value_workbook(value); }
std::string larger_workbook() {
  std::string rows;
  for (int r = 1; r <= 200; ++r) {
    const std::string n = std::to_string(r);
    rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c></row>";
  }
  return excel::testing::one_sheet_workbook("<sheetData>" + rows + "</sheetData>").bytes();
}

// The application on a headless shell whose bodies tell a schedule of the
// test's, with the real storage open and registered as initialize_app would,
// and yet no command run: only the commands a test sends ever count as
// running.
struct GiveBackApp {
  GiveBackApp() {
    auto opened = app::open_app_storage(h.home_folder_.path() / ".morvek" / "data");
    EXPECT_TRUE(opened.ok()) << opened.error();
    if (!opened) return;
    storage = std::move(*opened);
    EXPECT_TRUE(h.shell().states().try_register<app::AppStorage>("AppStorage", storage));
  }
  ~GiveBackApp() { give_backs.observe({}); }

  // Starts the application with a schedule of these options on `clock`,
  // after `adjust_bodies` when set.
  void start(MemoryReturn::Options options) {
    options.clock = &clock;
    options.give_back = [this] { give_backs.give_back(); };
    memory = std::make_shared<MemoryReturn>(std::move(options));
    h.adjust_bodies = [this](app::CommandBodies& bodies) {
      bodies.memory_return = memory;
      app::bind_storage_command_bodies(bodies);
      if (adjust_bodies) adjust_bodies(bodies);
    };
    h.start();
  }

  // The id of a new snapshot of Plan.xlsx holding `bytes`.
  std::string snapshot(const std::string& bytes) {
    if (!storage) return {};
    const fs::path book = h.home_folder_.path() / "Plan.xlsx";
    platform::testing::write_file(book, bytes);
    auto made = app::create_snapshot(*storage, book.string(), "");
    EXPECT_TRUE(made.ok()) << made.error();
    return made ? made->snapshot.id : std::string();
  }
  // What comparing a with b reads, asked of the comparison itself.
  uint64_t read_bytes(const std::string& a, const std::string& b) {
    uint64_t bytes = 0;
    if (!storage) return bytes;
    EXPECT_TRUE(app::get_diff(*storage, a, b, &bytes).ok());
    return bytes;
  }
  int send_compare(const std::string& a, const std::string& b) {
    return h.send("get_diff", "{\"snapshotAId\":\"" + a + "\",\"snapshotBId\":\"" + b + "\"}");
  }
  Answer compare(const std::string& a, const std::string& b) { return h.wait(send_compare(a, b)); }

  core::ManualMonotonicClock clock;
  app::testing::GiveBackCounter give_backs;
  std::shared_ptr<MemoryReturn> memory;
  std::function<void(app::CommandBodies&)> adjust_bodies;
  // Destroyed first: no command outlives the schedule it tells.
  Harness h;
  app::StorageHandle storage;
};

MemoryReturn::Options quiet_for(Clock::duration quiet) {
  MemoryReturn::Options options;
  options.quiet = quiet;
  return options;
}

// A comparison asks for giving back when it read at least the large size,
// and only then. The clock stands still, so what was asked for stays asked.
TEST(MemoryGiveBack, AComparisonCountsAsLargeFromTheBytesItRead) {
  struct Case {
    const char* name;
    // The large size as an offset from what the comparison reads; none:
    // the application's own.
    std::optional<int> large_from;
    bool large;
  };
  const Case cases[] = {
      {"exactly what it read", 0, true},
      {"a byte less than it read", -1, true},
      {"a byte more than it read", 1, false},
      {"the application's size", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GiveBackApp s;
    const std::string a = s.snapshot(small_workbook(1));
    const std::string b = s.snapshot(small_workbook(2));
    const uint64_t read = s.read_bytes(a, b);
    ASSERT_GT(read, 1u);
    MemoryReturn::Options options = quiet_for(kQuiet);
    if (c.large_from) {
      options.large_work_bytes = static_cast<uint64_t>(static_cast<int64_t>(read) + *c.large_from);
    }
    s.start(options);
    const Answer diff = s.compare(a, b);
    ASSERT_TRUE(diff.ok) << diff;
    EXPECT_EQ(s.memory->schedule().waiting(), c.large);
  }
}

// With no quiet time at all, the large comparison after a small one is the
// one that asks for it: memory is given back once, and only after the large
// comparison has answered.
TEST(MemoryGiveBack, GivenBackAfterTheLargeComparisonHasAnsweredNotAfterTheSmallOne) {
  GiveBackApp s;
  const std::string a = s.snapshot(small_workbook(1));
  const std::string b = s.snapshot(small_workbook(2));
  const std::string c = s.snapshot(larger_workbook());
  const uint64_t large = s.read_bytes(a, c);
  ASSERT_LT(s.read_bytes(a, b), large);
  MemoryReturn::Options options = quiet_for(Clock::duration::zero());
  options.large_work_bytes = large;
  s.start(options);
  // Whether both comparisons had answered when memory was given back.
  s.give_backs.observe([&s] {
    size_t answers = 0;
    for (const std::string& line : s.h.lines()) answers += line.starts_with("{\"id\":") ? 1 : 0;
    return answers == 2;
  });
  ASSERT_TRUE(s.compare(a, b).ok);
  ASSERT_TRUE(s.compare(a, c).ok);
  ASSERT_TRUE(s.give_backs.wait_for(1));
  EXPECT_EQ(s.give_backs.seen(), std::vector<bool>{true});
}

// While a command runs the schedule counts it, so giving back cannot be due
// under it, and the quiet time counts from its end: a comparison (a task on
// the runtime) and the capture errors (a quick command, answered on the
// shell's thread before the call returns). Each body moves the clock on.
TEST(MemoryGiveBack, NothingIsDueWhileACommandRuns) {
  struct Case {
    const char* name;
    std::string_view command;
    bool answered_on_call;
  };
  const Case cases[] = {
      {"a task", "get_diff", false},
      {"a quick command", "get_capture_errors", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GiveBackApp s;
    const std::string a = s.snapshot(small_workbook(1));
    const std::string b = s.snapshot(small_workbook(2));
    // What the schedule held while the command's body ran.
    std::optional<MemoryReturnSchedule> inside;
    s.adjust_bodies = [&](app::CommandBodies& bodies) {
      bodies.get_diff = [&s, &inside, real = bodies.get_diff](const app::StorageHandle& storage,
                                                              const std::string& first,
                                                              const std::string& second) {
        auto value = real(storage, first, second);
        inside = s.memory->schedule();
        s.clock.advance(std::chrono::seconds(1));
        return value;
      };
      bodies.get_capture_errors =
          [&s, &inside, real = bodies.get_capture_errors](const app::StorageHandle& storage) {
            inside = s.memory->schedule();
            s.clock.advance(std::chrono::seconds(1));
            return real(storage);
          };
    };
    s.start(quiet_for(kQuiet));
    s.memory->large_work_done();
    const Clock::time_point start = s.clock.now();
    const Answer answer = c.command == "get_diff" ? s.compare(a, b) : s.h.call(c.command);
    ASSERT_TRUE(answer.ok) << answer;
    ASSERT_TRUE(inside.has_value());
    EXPECT_TRUE(inside->waiting());
    EXPECT_EQ(inside->running(), 1u);
    EXPECT_EQ(due_after(*inside, start), std::nullopt);
    if (c.answered_on_call) {
      EXPECT_EQ(due_after(s.memory->schedule(), start), 1000 + kQuietMs);
    }
  }
}

// A shell that serves long answers in pieces, as the window does: it keeps
// the handler that install_application gives it and calls it for each piece.
class PieceServingShell final : public Shell {
 public:
  void register_plugin(Plugin) override {}
  void set_command_handler(CommandHandler handler) override { commands_ = std::move(handler); }
  void set_activity_handler(ActivityHandler handler) override { activity_ = std::move(handler); }
  AppHandlePtr app_handle() override { return states_.app_handle(); }
  int run(ApplicationContext) override { return 0; }

  void serve_piece() const {
    if (activity_) activity_();
  }

 private:
  HeadlessShell states_{HeadlessOptions{-1, [](std::string_view) {}, false, {}}};
  CommandHandler commands_;
  ActivityHandler activity_;
};

// The page reads a long answer piece by piece after its command answered;
// each piece the shell serves counts as activity, and giving back waits the
// quiet time from the last one.
TEST(MemoryGiveBack, ServingAPieceOfALongAnswerPushesItBack) {
  core::ManualMonotonicClock clock;
  MemoryReturn::Options options = quiet_for(kQuiet);
  options.clock = &clock;
  options.give_back = [] {};
  auto memory = std::make_shared<MemoryReturn>(options);
  auto runtime = app::AsyncRuntime::start({1, 1});
  ASSERT_TRUE(runtime.ok()) << runtime.error();
  app::CommandBodies bodies;
  bodies.memory_return = memory;
  platform::testing::TestFolder home;
  PieceServingShell shell;
  install_application(shell, app::new_startup_state(home.path()),
                      std::make_shared<app::DiagnosticsInfo>(),
                      std::make_shared<const app::CommandDispatcher>(**runtime, std::move(bodies)));

  memory->large_work_done();
  const Clock::time_point done = clock.now();
  ASSERT_EQ(due_after(memory->schedule(), done), kQuietMs);
  for (int piece = 1; piece <= 2; ++piece) {
    SCOPED_TRACE(piece);
    clock.advance(std::chrono::seconds(1));
    shell.serve_piece();
    EXPECT_EQ(due_after(memory->schedule(), done), piece * 1000 + kQuietMs);
  }
}

}  // namespace
}  // namespace morvek::shell::memory_give_back
