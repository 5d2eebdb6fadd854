/*
 * Drives DailyLogFile with a manual clock in a fresh temporary folder. The tests expect one file
 * per UTC day named morvek.YYYY-MM-DD.log, whatever the local time zone, and expect that file to
 * be appended to, with new folders made 0700 and the file 0600. Each write carries its own
 * timestamp: a later UTC day moves writing to a new file, an earlier one never moves it back, and
 * a day whose file cannot be opened leaves writing in the old one. Older log files are trimmed to
 * 13 by modification time before each new file opens, and lines from many threads must come out
 * whole.
 */
#include "platform/daily_log_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/tests/local_time_zone.h"

namespace morvek::platform {
namespace {

namespace fs = std::filesystem;

// Holds the time as nanoseconds in an atomic, so now() can be read from many writer threads at
// once while set() may change it.
class ManualClock final : public core::Clock {
 public:
  explicit ManualClock(core::UtcTime time) : nanos_(time.time_since_epoch().count()) {}
  core::UtcTime now() const override {
    return core::UtcTime(std::chrono::nanoseconds(nanos_.load()));
  }
  void set(core::UtcTime time) { nanos_.store(time.time_since_epoch().count()); }

 private:
  std::atomic<int64_t> nanos_;
};

core::UtcTime utc(int64_t year, unsigned month, unsigned day, unsigned hour = 12,
                  unsigned minute = 0, unsigned second = 0, uint32_t nanos = 0) {
  return core::from_civil(core::CivilTime{year, month, day, hour, minute, second, nanos});
}

class DailyLogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the trailing XXXXXX in place and creates the directory, so each test starts
    // from an empty root; logs sits one level down so tests can place files beside it.
    std::string pattern = (fs::temp_directory_path() / "morvek-logfile-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    folder_ = root_ / "logs";
    fs::create_directory(folder_);
  }
  void TearDown() override { fs::remove_all(root_); }

  DailyLogFileOptions options(const core::Clock& clock) const {
    DailyLogFileOptions o;
    o.folder = folder_;
    o.clock = &clock;
    return o;
  }

  std::unique_ptr<DailyLogFile> open(const core::Clock& clock) {
    auto file = DailyLogFile::create(options(clock));
    EXPECT_TRUE(file) << (file ? "" : file.error());
    return file ? std::move(*file) : nullptr;
  }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Writes a small file and sets both its access and modification times to the given Unix seconds;
  // the trim tests age files through these times.
  static void touch(const fs::path& path, int64_t mtime_seconds) {
    std::ofstream(path) << "old\n";
    const struct timespec times[2] = {{mtime_seconds, 0}, {mtime_seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      out.insert(entry.path().filename().string());
    }
    return out;
  }

  fs::path root_;
  fs::path folder_;
};

// The process's own time zone must not matter: only UTC days count.
using testing::LocalTimeZone;

TEST_F(DailyLogFileTest, NamesEachFileAfterTheUtcDate) {
  struct Case {
    const char* zone;
    core::UtcTime time;
    const char* name;
  };
  // At UTC midnight of March 1, Los Angeles is still on February 28 locally, yet the file must be
  // named 03-01; the 1969 row checks a time before the Unix epoch.
  const Case cases[] = {
      {"UTC", utc(2025, 3, 1, 14, 5, 9), "morvek.2025-03-01.log"},
      // Already the next day in Kiribati (UTC+14), still the day before in UTC.
      {"Pacific/Kiritimati", utc(2025, 2, 28, 23, 59, 59, 999'999'999), "morvek.2025-02-28.log"},
      {"America/Los_Angeles", utc(2025, 3, 1, 0, 0, 0), "morvek.2025-03-01.log"},
      {"UTC", utc(2024, 12, 31, 23, 59, 59), "morvek.2024-12-31.log"},
      {"UTC", utc(1969, 12, 31, 23, 59, 59), "morvek.1969-12-31.log"},
  };
  for (const Case& c : cases) {
    LocalTimeZone zone(c.zone);
    ManualClock clock(c.time);
    auto file = open(clock);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->current_path(), folder_ / c.name) << c.zone;
    EXPECT_TRUE(fs::is_regular_file(folder_ / c.name)) << c.zone;
  }
}

TEST_F(DailyLogFileTest, AppendsEachLineAndKeepsWhatADayAlreadyHas) {
  ManualClock clock(utc(2025, 3, 1, 9));
  const fs::path path = folder_ / "morvek.2025-03-01.log";
  std::ofstream(path) << "from an earlier run\n";
  auto file = open(clock);
  ASSERT_TRUE(file);
  file->write_line(clock.now(), "first\n");
  file->write_line(clock.now(), "second\n");
  EXPECT_EQ(read(path), "from an earlier run\nfirst\nsecond\n");
}

TEST_F(DailyLogFileTest, CreatesFileAndMissingFolderPrivately) {
  ManualClock clock(utc(2025, 3, 1));
  const fs::path nested = root_ / "a" / "b" / "logs";
  DailyLogFileOptions o = options(clock);
  o.folder = nested;
  auto file = DailyLogFile::create(o);
  ASSERT_TRUE(file) << file.error();
  struct stat st;
  ASSERT_EQ(stat(nested.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((root_ / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((nested / "morvek.2025-03-01.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DailyLogFileTest, ReportsWhyTheFileCannotBeOpened) {
  ManualClock clock(utc(2025, 3, 1));
  std::ofstream(root_ / "plain-file") << "x";
  struct Case {
    fs::path folder;
    std::string error;
  };
  // A directory stands where today's file should be, so opening folder_ fails with EISDIR, while
  // plain-file used as a path component gives ENOTDIR; each message names the failed step and the
  // system's text with its error number.
  fs::create_directories(folder_ / "morvek.2025-03-01.log");
  const Case cases[] = {
      {root_ / "plain-file" / "logs",
       "failed to create log directory: Not a directory (os error 20)"},
      {folder_, "failed to create log file: Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    DailyLogFileOptions o = options(clock);
    o.folder = c.folder;
    auto file = DailyLogFile::create(o);
    ASSERT_FALSE(file) << c.folder;
    EXPECT_EQ(file.error(), c.error);
  }
}

TEST_F(DailyLogFileTest, SwitchesFilesAtUtcMidnightAndNeverBack) {
  // Opened half a second before midnight, so the first write lands in the February file and the
  // March stamp forces the switch.
  ManualClock clock(utc(2025, 2, 28, 23, 59, 59, 500'000'000));
  auto file = open(clock);
  ASSERT_TRUE(file);
  file->write_line(utc(2025, 2, 28, 23, 59, 59, 999'999'999), "last of february\n");
  file->write_line(utc(2025, 3, 1, 0, 0, 0), "first of march\n");
  // Formatted just before midnight by a slower thread: stays in the new file.
  file->write_line(utc(2025, 2, 28, 23, 59, 59, 999'000'000), "late\n");
  EXPECT_EQ(file->current_path(), folder_ / "morvek.2025-03-01.log");
  EXPECT_EQ(read(folder_ / "morvek.2025-02-28.log"), "last of february\n");
  EXPECT_EQ(read(folder_ / "morvek.2025-03-01.log"), "first of march\nlate\n");
}

TEST_F(DailyLogFileTest, KeepsThePreviousFileWhenTheNextDayCannotBeOpened) {
  ManualClock clock(utc(2025, 3, 1));
  auto file = open(clock);
  ASSERT_TRUE(file);
  fs::create_directory(folder_ / "morvek.2025-03-02.log");
  file->write_line(utc(2025, 3, 2, 1), "day two\n");
  file->write_line(utc(2025, 3, 2, 2), "day two again\n");
  // Both day-two lines went into the first file, which stays current, instead of being lost.
  EXPECT_EQ(file->current_path(), folder_ / "morvek.2025-03-01.log");
  // The next change of day tries again.
  file->write_line(utc(2025, 3, 3, 1), "day three\n");
  EXPECT_EQ(read(folder_ / "morvek.2025-03-01.log"), "day two\nday two again\n");
  EXPECT_EQ(read(folder_ / "morvek.2025-03-03.log"), "day three\n");
}

TEST_F(DailyLogFileTest, TrimsToThirteenBeforeOpening) {
  struct Case {
    const char* name;
    int candidates;
    bool todays_file_among_them;
    size_t expected_log_files;
  };
  // With 20 old files, the 13 newest stay and today's is added, giving 14. When today's file is
  // the newest of the 20, it is among the 13 kept and no file is added, giving 13. Thirteen old
  // files stay whole, giving 14. Fourteen lose the oldest, giving 14.
  const Case cases[] = {
      {"twenty old files", 20, false, 14},
      {"twenty files, the newest being today's", 20, true, 13},
      {"thirteen files are left alone", 13, false, 14},
      {"fourteen files lose one", 14, false, 14},
  };
  const core::UtcTime now = utc(2025, 3, 1, 12);
  for (const Case& c : cases) {
    fs::remove_all(folder_);
    fs::create_directory(folder_);
    // Created oldest first, and named in the same order, so that files the
    // file system gives the same creation time still sort the same way.
    std::vector<std::string> created;
    for (int i = 1; i <= c.candidates; ++i) {
      const bool today = c.todays_file_among_them && i == c.candidates;
      char name[40];
      std::snprintf(name, sizeof name, "morvek.2025-01-%02d.log", i);
      created.push_back(today ? "morvek.2025-03-01.log" : name);
      // File i is (candidates − i + 1) hours old: with 20 candidates, file 01 is 20 hours old and
      // file 20 one hour, so age order matches name order.
      touch(folder_ / created.back(), core::to_unix_seconds(now) - 3600 * (c.candidates - i + 1));
    }
    // Not log files: left alone and not counted.
    fs::create_directory(folder_ / "morvek-old.log");
    touch(folder_ / "morvek.log.bak", 0);
    touch(folder_ / "other.log", 0);
    touch(root_ / "outside.log", 0);
    fs::create_symlink(root_ / "outside.log", folder_ / "morvek-link.log");
    touch(folder_ / "morvek-\xff.log", 0);

    ManualClock clock(now);
    auto file = open(clock);
    ASSERT_TRUE(file) << c.name;

    std::set<std::string> expected = {"morvek-old.log",  "morvek.log.bak",
                                      "other.log",       "morvek-link.log",
                                      "morvek-\xff.log", "morvek.2025-03-01.log"};
    // The newest 13 of the created names, or all of them when fewer, are expected to remain; when
    // today's name is among them, the set already holds it once.
    const size_t kept = std::min<size_t>(created.size(), 13);
    expected.insert(created.end() - static_cast<ptrdiff_t>(kept), created.end());
    EXPECT_EQ(names(), expected) << c.name;
    // Five of the set's entries are the non-log entries, so the rest counts log files, today's
    // included.
    EXPECT_EQ(expected.size() - 5, c.expected_log_files) << c.name;
    EXPECT_TRUE(fs::exists(root_ / "outside.log")) << c.name;
  }
}

TEST_F(DailyLogFileTest, TrimsAgainAtEachChangeOfDay) {
  ManualClock clock(utc(2025, 3, 1));
  for (int i = 1; i <= 13; ++i) {
    char name[40];
    std::snprintf(name, sizeof name, "morvek.2025-02-%02d.log", i);
    // Files for February 1 to 13, each dated noon of its own day, so 02-01 is the oldest.
    touch(folder_ / name, core::to_unix_seconds(utc(2025, 2, static_cast<unsigned>(i))));
  }
  auto file = open(clock);  // 13 old files: nothing to trim, then today's: 14
  ASSERT_TRUE(file);
  EXPECT_EQ(names().size(), 14u);
  // A write stamped March 2 opens a new file; the trim before it removes 02-01, leaving 12
  // February files, 03-01 and 03-02.
  file->write_line(utc(2025, 3, 2, 0, 0, 1), "next day\n");
  const auto after = names();
  EXPECT_EQ(after.size(), 14u);
  EXPECT_EQ(after.count("morvek.2025-02-01.log"), 0u);
  EXPECT_EQ(after.count("morvek.2025-03-02.log"), 1u);
}

TEST_F(DailyLogFileTest, LinesFromManyThreadsStayWhole) {
  ManualClock clock(utc(2025, 3, 1));
  auto file = open(clock);
  ASSERT_TRUE(file);
  constexpr int kThreads = 8;
  constexpr int kLines = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&file, &clock, t] {
      for (int i = 0; i < kLines; ++i) {
        // Thread t pads its line with 100·t x's, up to 700 for thread 7, so long and short writes
        // interleave; thread and index make every line distinct.
        const std::string line = "thread " + std::to_string(t) + " line " + std::to_string(i) +
                                 " " + std::string(static_cast<size_t>(100 * t), 'x') + "\n";
        file->write_line(clock.now(), line);
      }
    });
  }
  for (auto& t : threads) t.join();
  std::istringstream in(read(folder_ / "morvek.2025-03-01.log"));
  std::set<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.insert(line);
  ASSERT_EQ(lines.size(), size_t{kThreads * kLines});
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(lines.count("thread " + std::to_string(t) + " line 7 " +
                          std::string(static_cast<size_t>(100 * t), 'x')),
              1u);
  }
}

}  // namespace
}  // namespace morvek::platform
