// Crashes at every file-system step of a run of real commands: captures (the
// source object, the payload object, the link row, graphs.json), a deletion
// and a retention change. Each crash is a real one: the run happens in a
// child process that ends on the spot (_exit, no destructor, no clean-up) at
// step k, a write torn in the middle of its bytes, a database transaction
// before its commit. The storage is then opened again in this process and
// must hold what every answered command promised.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/capture/capture.h"
#include "app/capture/recovery.h"
#include "app/storage/history_commands.h"
#include "app/storage/purge.h"
#include "app/storage/retention.h"
#include "app/storage/tests/storage_test_support.h"
#include "excel-parser/tests/workbook_fixture.h"
#include "platform/temp_file.h"
#include "snapshot-store/object_store.h"

namespace morvek::app {
namespace {

namespace fs = std::filesystem;
using excel::testing::one_value_workbook;
using testing::StorageFixture;
using testing::TestFolder;
using testing::write_file;

constexpr int kCrashed = 77;
constexpr int kScriptFailed = 78;

// Counts every step and ends the process at step `crash_at` (never when it
// is negative). Lives in the child only.
struct CrashPlan {
  int crash_at = -1;
  int steps = 0;
  int report_fd = -1;

  bool crash_now() { return steps++ == crash_at; }
  [[noreturn]] static void crash() { ::_exit(kCrashed); }

  platform::StorageFileHooks hooks() {
    platform::StorageFileHooks out;
    out.write = [this](const platform::FileHandle& file, std::string_view bytes) {
      if (crash_now()) {
        // Torn: half of what was offered reaches the file.
        static_cast<void>(platform::write_some(file, bytes.substr(0, bytes.size() / 2)));
        crash();
      }
      return platform::write_some(file, bytes);
    };
    // A crash of the process loses nothing the system has taken, flushed or
    // not, so the flushes are counted but not made: the sweep stays fast.
    out.sync = [this](const platform::FileHandle&) {
      if (crash_now()) crash();
      return platform::OsStatus();
    };
    out.replace = [this](const fs::path& from, const fs::path& to) {
      if (crash_now()) crash();
      return platform::replace_file(from, to);
    };
    out.sync_folder = [this](const fs::path&) {
      if (crash_now()) crash();
      return core::ok_status();
    };
    return out;
  }

  // Each answer goes out before the next command starts, so what the parent
  // reads is exactly what was answered before the crash.
  void answer(const std::string& line) const {
    const std::string text = line + "\n";
    if (::write(report_fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      ::_exit(kScriptFailed);
    }
  }
};

// A commit the database is about to make is a step too: a crash there
// leaves the transaction's journal behind.
int crash_before_commit(void* plan) {
  if (static_cast<CrashPlan*>(plan)->crash_now()) CrashPlan::crash();
  return 0;
}

// The workbook files of the run, written before the child starts; the
// script writes B's later content into B itself.
struct Books {
  explicit Books(const TestFolder& folder) : a(folder / "A.xlsx"), b(folder / "B.xlsx") {
    write_file(a, a_bytes);
    write_file(b, b_bytes);
  }
  fs::path a, b;
  std::string a_bytes = one_value_workbook(1);
  std::string b_bytes = one_value_workbook(2);
  std::string b_later_bytes = one_value_workbook(3);
};

// The commands, in order. The parent knows from the number of answers which
// commands finished, which one was cut short, and which never began.
enum Command { kCaptureA, kCaptureB, kCaptureBLater, kDeleteA, kRetention, kCaptureAAgain, kDone };

[[noreturn]] void run_script(StorageFixture& f, const Books& books, CrashPlan& plan) {
  f.environment.files = plan.hooks();
  f.environment.store.publish = plan.hooks();
  auto opened = f.try_open();
  if (!opened) ::_exit(kScriptFailed);
  AppStorage& storage = **opened;
  {
    auto database = storage.store().database().lock();
    if (!database) ::_exit(kScriptFailed);
    sqlite3_commit_hook((*database)->handle(), crash_before_commit, &plan);
    // As with the files: a process crash loses nothing the system took.
    if (sqlite3_exec((*database)->handle(), "PRAGMA synchronous = OFF", nullptr, nullptr,
                     nullptr) != SQLITE_OK) {
      ::_exit(kScriptFailed);
    }
  }
  const auto capture = [&](const fs::path& path) {
    CaptureOutcome outcome = capture_workbook(storage, path.string(), "", false);
    if (!outcome || !*outcome) ::_exit(kScriptFailed);
    plan.answer((*outcome)->snapshot.id);
    return (*outcome)->snapshot.id;
  };
  const std::string a = capture(books.a);
  capture(books.b);
  // B's content changes in place, so both versions sit in one graph, the
  // later one a minute newer.
  write_file(books.b, books.b_later_bytes);
  f.clock.advance(std::chrono::minutes(1));
  capture(books.b);
  if (!delete_snapshot(storage, a, false)) ::_exit(kScriptFailed);
  plan.answer("deleted");
  auto kept = set_retention(storage, Retention::versions(1), 1, f.clock.now());
  if (!kept || kept->removed_snapshots != 1 || kept->warning) {
    plan.answer(kept ? "retention removed " + std::to_string(kept->removed_snapshots) + " " +
                           kept->warning.value_or("")
                     : kept.error());
    ::_exit(kScriptFailed);
  }
  plan.answer("retention");
  // The same bytes as the deleted snapshot: its payload is remembered by the
  // capture cache and was erased by the clean-up.
  capture(books.a);
  plan.answer("steps " + std::to_string(plan.steps));
  ::_exit(0);
}

struct ChildRun {
  bool crashed = false;
  std::vector<std::string> answers;  // without the closing step count
  int steps = 0;                     // of a run that was not crashed
};

ChildRun run_child(StorageFixture& f, const Books& books, int crash_at) {
  ChildRun run;
  int fds[2];
  if (::pipe(fds) != 0) {
    ADD_FAILURE() << "cannot make a pipe";
    return run;
  }
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    CrashPlan plan;
    plan.crash_at = crash_at;
    plan.report_fd = fds[1];
    run_script(f, books, plan);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  EXPECT_TRUE(code == 0 || code == kCrashed)
      << "step " << crash_at << ": the run ended with " << code << " after " << text;
  run.crashed = code == kCrashed;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("steps ", 0) == 0) {
      run.steps = std::stoi(line.substr(6));
    } else {
      run.answers.push_back(line);
    }
  }
  return run;
}

std::vector<std::string> temporary_files_under(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (platform::is_temporary_file_name(entry.path().filename().string())) {
      found.push_back(fs::relative(entry.path(), folder).string());
    }
  }
  return found;
}

std::set<std::string> listed_snapshots(AppStorage& storage) {
  std::set<std::string> ids;
  for (const WorkbookSummary& workbook : list_workbooks(storage)) {
    auto snapshots = get_snapshots(storage, workbook.id);
    EXPECT_TRUE(snapshots) << snapshots.error();
    if (!snapshots) continue;
    for (const SnapshotRecord& snapshot : *snapshots) ids.insert(snapshot.id);
  }
  return ids;
}

// Every listed snapshot's payload and captured file can be read back.
void expect_nothing_listed_is_missing(AppStorage& storage, const std::string& where) {
  for (const std::string& id : listed_snapshots(storage)) {
    auto source = find_recovery_source(storage, id);
    ASSERT_TRUE(source) << where << ": snapshot " << id << ": " << source.error();
    auto file = store::get_object(storage.store(), source->second.content_hash);
    EXPECT_TRUE(file) << where << ": snapshot " << id << ": " << file.error();
  }
}

void expect_recovered(AppStorage& storage, const std::string& id, const std::string& bytes,
                      const TestFolder& out, const std::string& where) {
  static int copies = 0;
  const fs::path destination = out / ("copy-" + std::to_string(++copies) + ".xlsx");
  auto saved = save_recovery_copy(storage, id, destination);
  ASSERT_TRUE(saved) << where << ": snapshot " << id << ": " << saved.error();
  EXPECT_EQ(testing::read_file(destination), bytes) << where << ": " << id;
}

// What the answers before a crash promise, checked on the storage opened
// again after it.
void check_after_crash(StorageFixture& f, const Books& books, const ChildRun& run,
                       const std::string& where) {
  // The real steps, never crashing; only the flushes are left out, as in
  // the child.
  CrashPlan never;
  StorageEnvironment plain;
  plain.clock = &f.clock;
  plain.store.clock = &f.clock;
  plain.free_space = f.environment.free_space;
  plain.files = never.hooks();
  plain.store.publish = never.hooks();
  auto opened = open_app_storage(f.data, plain);
  ASSERT_TRUE(opened) << where << ": " << opened.error();
  AppStorage& storage = **opened;
  EXPECT_EQ(temporary_files_under(f.data), std::vector<std::string>{}) << where;

  // answers[i] is command i's; the command after the last answer was cut
  // short, and those after it never began.
  const std::size_t answered = run.answers.size();
  const auto answer_of = [&](Command command) -> const std::string& {
    return run.answers.at(static_cast<std::size_t>(command));
  };
  const std::set<std::string> listed = listed_snapshots(storage);
  const auto expect_listed = [&](Command command, const std::string& bytes) {
    const std::string& id = answer_of(command);
    EXPECT_TRUE(listed.contains(id)) << where << ": answered capture " << command << " is lost";
    expect_recovered(storage, id, bytes, f.home, where);
  };
  // A snapshot whose removal was answered is gone; one whose removal was cut
  // short may be either, and is checked with the others below.
  if (answered > kCaptureA) {
    if (answered < kDeleteA) {
      expect_listed(kCaptureA, books.a_bytes);
    } else if (answered > kDeleteA) {
      EXPECT_FALSE(listed.contains(answer_of(kCaptureA))) << where;
    }
  }
  if (answered > kCaptureB) {
    if (answered < kRetention) {
      expect_listed(kCaptureB, books.b_bytes);
    } else if (answered > kRetention) {
      EXPECT_FALSE(listed.contains(answer_of(kCaptureB))) << where;
    }
  }
  if (answered > kCaptureBLater) expect_listed(kCaptureBLater, books.b_later_bytes);
  if (answered > kCaptureAAgain) expect_listed(kCaptureAAgain, books.a_bytes);
  expect_nothing_listed_is_missing(storage, where);

  // A clean-up after the crash erases nothing a snapshot needs, and the
  // storage takes new captures.
  auto cleaned = run_storage_cleanup(storage);
  EXPECT_TRUE(cleaned) << where << ": " << cleaned.error();
  expect_nothing_listed_is_missing(storage, where + ", cleaned up");
  auto again = capture_workbook(storage, books.a.string(), "", false);
  ASSERT_TRUE(again) << where << ": " << again.error();
  ASSERT_TRUE(*again) << where;
  expect_recovered(storage, (*again)->snapshot.id, books.a_bytes, f.home,
                   where + ", captured again");
}

TEST(CrashSweep, EveryStepOfCaptureDeletionAndRetentionLeavesAStorageThatKeepsItsAnswers) {
  int steps = 0;
  {
    StorageFixture f;
    TestFolder files;
    const Books books(files);
    const ChildRun whole = run_child(f, books, -1);
    ASSERT_FALSE(whole.crashed);
    ASSERT_EQ(whole.answers.size(), static_cast<std::size_t>(kDone));
    steps = whole.steps;
    check_after_crash(f, books, whole, "no crash");
  }
  // Each command takes several steps; far fewer means the hooks missed some.
  ASSERT_GT(steps, 40);
  RecordProperty("steps", steps);
  for (int k = 0; k < steps; ++k) {
    StorageFixture f;
    TestFolder files;
    const Books books(files);
    const ChildRun run = run_child(f, books, k);
    const std::string where = "crash at step " + std::to_string(k);
    ASSERT_TRUE(run.crashed) << where;
    check_after_crash(f, books, run, where);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace morvek::app
