#include "platform/file_probe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/panic.h"
#include "platform/tests/test_folder.h"

namespace morvek::platform {
namespace {

namespace fs = std::filesystem;
using testing::TestFolder;
using testing::write_file;

// A door a check waits at until the test opens it, so that "no answer before
// the deadline" is a fact of the test and not a race with the clock.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Waits (without a time limit that could fail a slow machine) for the helper
// threads to finish once nothing holds them any more.
void wait_until_finished(const DeadlineFileProbe& probe) {
  while (probe.unfinished() != 0) std::this_thread::yield();
}

// Long enough that only a hung look could miss it.
constexpr std::chrono::seconds kGenerous{60};
// For looks held at a gate: the deadline passes before they can answer, however
// fast or slow the machine is.
constexpr std::chrono::nanoseconds kNoWait{0};

TEST(NamesExistingFile, AnythingButAFolderWhoseMetadataCanBeRead) {
  TestFolder folder;
  write_file(folder / "book.xlsx", "PK");
  write_file(folder / "empty.xlsx", "");
  fs::create_directory(folder / "folder.xlsx");
  fs::create_symlink(folder / "book.xlsx", folder / "link.xlsx");
  fs::create_symlink(folder / "folder.xlsx", folder / "folder-link.xlsx");
  fs::create_symlink(folder / "missing.xlsx", folder / "dangling.xlsx");
  ASSERT_EQ(::mkfifo((folder / "pipe.xlsx").c_str(), 0600), 0);

  const struct {
    fs::path path;
    bool expected;
  } cases[] = {
      {folder / "book.xlsx", true},
      {folder / "empty.xlsx", true},
      {folder / "link.xlsx", true},
      {folder / "pipe.xlsx", true},  // only looked at, never opened, so it cannot block
      {folder / "folder.xlsx", false},
      {folder / "folder-link.xlsx", false},
      {folder / "dangling.xlsx", false},
      {folder / "missing.xlsx", false},
      {folder / "book.xlsx" / "inner.xlsx", false},
      // Without the NUL check this would look up book.xlsx and say yes.
      {fs::path((folder / "book.xlsx").string() + std::string(1, '\0') + "x"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names_existing_file(c.path), c.expected) << c.path;
  }
}

TEST(FileStamp, ReadsTheLastWriteTimeToTheNanosecondAndTheSize) {
  TestFolder folder;
  const fs::path file = folder / "registrymodifications.xcu";
  EXPECT_EQ(read_file_stamp(file), std::nullopt);

  write_file(file, "12345");
  const struct timespec times[2] = {{1'700'000'000, 0}, {1'700'000'123, 456'789'012}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  EXPECT_EQ(read_file_stamp(file), (FileStamp{1'700'000'123, 456'789'012, 5}));

  EXPECT_EQ(read_file_stamp(fs::path(file.string() + std::string(1, '\0'))), std::nullopt);
}

TEST(DeadlineFileProbe, AnswersWhatTheLookFindsWhenItFinishesInTime) {
  TestFolder folder;
  write_file(folder / ".~lock.a.xlsx#", "lock");
  fs::create_directory(folder / "sub");
  DeadlineFileProbe probe(DeadlineProbeOptions{kGenerous, 16, names_existing_file});

  EXPECT_EQ(probe.probe(folder / ".~lock.a.xlsx#"), ProbeAnswer::file);
  EXPECT_EQ(probe.probe(folder / ".~lock.b.xlsx#"), ProbeAnswer::no_file);
  EXPECT_EQ(probe.probe(folder / "sub"), ProbeAnswer::no_file);
  // The count drops before the answer is handed over.
  EXPECT_EQ(probe.unfinished(), 0u);
}

TEST(DeadlineFileProbe, ALookThatHangsTimesOutAndFinishesLaterOnItsOwn) {
  Gate gate;
  std::atomic<int> looks{0};
  DeadlineFileProbe probe(DeadlineProbeOptions{kNoWait, 16, [&](const fs::path&) {
                                                 ++looks;
                                                 gate.wait();
                                                 return true;
                                               }});

  EXPECT_EQ(probe.probe("/mnt/hung/.~lock.a.xlsx#"), ProbeAnswer::timed_out);
  EXPECT_EQ(probe.unfinished(), 1u);

  gate.open();
  wait_until_finished(probe);
  EXPECT_EQ(looks.load(), 1);
}

TEST(DeadlineFileProbe, StopsStartingLooksWhileTooManyAreStuck) {
  Gate gate;
  std::atomic<int> looks{0};
  DeadlineFileProbe probe(DeadlineProbeOptions{kNoWait, 2, [&](const fs::path&) {
                                                 ++looks;
                                                 gate.wait();
                                                 return true;
                                               }});

  EXPECT_EQ(probe.probe("/mnt/hung/a"), ProbeAnswer::timed_out);
  EXPECT_EQ(probe.probe("/mnt/hung/b"), ProbeAnswer::timed_out);
  EXPECT_EQ(probe.probe("/mnt/hung/c"), ProbeAnswer::timed_out);
  EXPECT_EQ(probe.unfinished(), 2u);

  gate.open();
  wait_until_finished(probe);
  EXPECT_EQ(looks.load(), 2) << "no thread may be started past the limit";
}

TEST(DeadlineFileProbe, ALookThatPanicsCountsAsNoFileAndFinishes) {
  std::mutex mutex;
  std::vector<std::string> reports;
  core::PanicHook previous = core::set_panic_hook([&](const core::PanicInfo& info) {
    std::lock_guard lock(mutex);
    reports.push_back(info.message);
  });
  DeadlineFileProbe probe(DeadlineProbeOptions{
      kGenerous, 16, [](const fs::path&) -> bool { throw std::runtime_error("stat exploded"); }});

  EXPECT_EQ(probe.probe("/home/ada/.~lock.a.xlsx#"), ProbeAnswer::no_file);
  EXPECT_EQ(probe.unfinished(), 0u);
  // The helper reports its panic after it has answered; wait for the report
  // before putting the previous hook back.
  while (true) {
    {
      std::lock_guard lock(mutex);
      if (!reports.empty()) break;
    }
    std::this_thread::yield();
  }
  core::set_panic_hook(std::move(previous));
  EXPECT_EQ(reports, std::vector<std::string>{"stat exploded"});
}

TEST(DeadlineFileProbe, APathHoldingANulIsNeverLookedUp) {
  std::atomic<int> looks{0};
  DeadlineFileProbe probe(DeadlineProbeOptions{kGenerous, 16, [&](const fs::path&) {
                                                 ++looks;
                                                 return true;
                                               }});
  EXPECT_EQ(probe.probe(fs::path(std::string("/home/ada/a.xlsx\0x", 18))), ProbeAnswer::no_file);
  EXPECT_EQ(looks.load(), 0);
}

}  // namespace
}  // namespace morvek::platform
