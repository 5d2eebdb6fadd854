/*
 * Checks the logging set-up. parse_log_level turns the level variable into a filter, and
 * make_target_filter applies that filter to the program's own targets while every other target
 * stays at warn. prepare_logging makes a private log folder under a home, removes old or surplus
 * log files, opens the file for the current UTC day, and returns a logger together with
 * DiagnosticsInfo saying where logs go or why they do not. ManualClock drives time and
 * MemoryWriter captures lines; each fixture test gets a fresh temporary root that TearDown
 * removes. make_logging_panic_hook is checked for logging before it calls the previous hook, and
 * init_logging for installing process-wide state only once.
 */
#include "app/core/logging_setup.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/tests/fresh_process.h"
#include "platform/tests/local_time_zone.h"

namespace morvek::app {
namespace {

namespace fs = std::filesystem;
namespace log = core::log;

// A clock whose time the test sets. The atomic lets now and set run without a lock, even from
// different threads.
class ManualClock final : public core::Clock {
 public:
  // Stored as nanoseconds since the epoch.
  explicit ManualClock(core::UtcTime time) : nanos_(time.time_since_epoch().count()) {}
  core::UtcTime now() const override {
    return core::UtcTime(std::chrono::nanoseconds(nanos_.load()));
  }
  void set(core::UtcTime time) { nanos_.store(time.time_since_epoch().count()); }

 private:
  std::atomic<int64_t> nanos_;
};

// A line writer that keeps lines in memory and ignores the time argument, so tests check only
// which lines were written.
class MemoryWriter final : public log::LineWriter {
 public:
  void write_line(core::UtcTime, std::string_view line) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Builds a UTC instant from civil fields, at noon when no hour is given.
core::UtcTime log_time(int64_t year, unsigned month, unsigned day, unsigned hour = 12,
                       unsigned minute = 0, unsigned second = 0, uint32_t nanos = 0) {
  return core::from_civil(core::CivilTime{year, month, day, hour, minute, second, nanos});
}

// 2025-03-01T12:00:00.500000Z: a reference time with a fraction, so that the
// age rule is tested on both sides of it.
const core::UtcTime kLogNow = log_time(2025, 3, 1, 12, 0, 0, 500'000'000);
// kLogNow as the log line prints it: six fractional digits and a Z.
constexpr std::string_view kLogNowText = "2025-03-01T12:00:00.500000Z";
// The name of the day file for kLogNow's UTC day.
constexpr std::string_view kTodayFile = "morvek.2025-03-01.log";

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sets a path's last-modification time without following a link.
void set_log_mtime(const fs::path& path, core::UtcTime time) {
  const int64_t nanos = time.time_since_epoch().count();
  int64_t whole_seconds = nanos / 1'000'000'000;
  int64_t fraction = nanos % 1'000'000'000;
  // C++ division truncates toward zero, so a time before the epoch gives a negative fraction.
  // Shifting it into [0, 1e9) turns -1.5 s from -1 and -500000000 into -2 and 500000000.
  if (fraction < 0) {
    fraction += 1'000'000'000;
    --whole_seconds;
  }
  const struct timespec times[2] = {{whole_seconds, fraction}, {whole_seconds, fraction}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void write_file(const fs::path& path, core::UtcTime mtime) {
  // The time is set after writing, because the write would otherwise change it.
  std::ofstream(path) << "old line\n";
  set_log_mtime(path, mtime);
}

// The process's own time zone must not matter: only UTC days count.
using platform::testing::LocalTimeZone;

class LoggingSetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "morvek-logging-XXXXXX").string();
    // mkdtemp replaces the X's in place, so each test gets a folder of its own.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    home_ = root_ / "home";
    fs::create_directory(home_);
    // Only the log folder's path is set here; the tests expect prepare_logging to create .morvek
    // and logs under home.
    folder_ = home_ / ".morvek" / "logs";
  }
  void TearDown() override { fs::remove_all(root_); }

  // Options always point at the fixture's clock; env stands for the level variable and is unset by
  // default.
  LoggingOptions options(std::optional<std::string> env = std::nullopt) const {
    LoggingOptions o;
    o.log_level_env = std::move(env);
    o.clock = &clock_;
    return o;
  }

  // Lists every entry directly in the log folder, folders and links included.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      out.insert(entry.path().filename().string());
    }
    return out;
  }

  std::string today() const { return read(folder_ / kTodayFile); }

  ManualClock clock_{kLogNow};
  fs::path root_;
  fs::path home_;
  fs::path folder_;
};

TEST(ParseLogLevel, ReadsTheVariableExactly) {
  using F = log::LevelFilter;
  struct Case {
    std::optional<std::string> value;
    F expected;
  };
  // Unset gives info, and a value that trims to nothing gives error. After Unicode white space is
  // trimmed, a level name in any ASCII case or an integer from 0 (off) to 5 (trace), with an
  // optional plus sign and any leading zeros, picks a level. Anything else gives info:
  // out-of-range numbers, signs alone or doubled, decimals, lists of directives and non-UTF-8
  // bytes. For example " +5 " trims to "+5", reads as 5 and gives trace.
  const Case cases[] = {
      {std::nullopt, F::info},
      {"", F::error},
      {"   ", F::error},
      {"\t\r\n\v\f", F::error},
      {" Debug ", F::debug},
      {"+04", F::debug},
      {"005", F::trace},
      {"0", F::off},
      {"1", F::error},
      {"2", F::warn},
      {"3", F::info},
      {"+3", F::info},
      {"003", F::info},
      {"00000000000000000000000000001", F::error},
      {" +5 ", F::trace},
      {"6", F::info},
      {"-1", F::info},
      {"+", F::info},
      {"++1", F::info},
      {"1.0", F::info},
      {"99999999999999999999999999", F::info},
      {"OFF", F::off},
      {"off", F::off},
      {"Error", F::error},
      {"WARN", F::warn},
      {"info", F::info},
      {"tRaCe", F::trace},
      {"verbose", F::info},
      {"warning", F::info},
      {"debug,gridkeep_lib=trace", F::info},
      // Unicode white space is trimmed, other invisible characters are not.
      {"\xc2\xa0trace\xe3\x80\x80", F::trace},
      {"\xc2\x85warn\xe2\x80\xa9", F::warn},
      {"\xe1\x9a\x80\xe2\x80\x80\xe2\x80\x8a\xe2\x80\xaf\xe2\x81\x9f"
       "debug\xe2\x80\xa8",
       F::debug},
      {"\xe2\x80\x8btrace", F::info},  // zero-width space
      {"\xef\xbd\x94race", F::info},   // a full-width letter is not ASCII
      // Not UTF-8: treated like an unset variable.
      {"trace\xff", F::info},
      {"\xff", F::info},
  };
  for (const Case& c : cases) {
    // A failure message shows an unset value as (unset).
    EXPECT_EQ(parse_log_level(c.value), c.expected) << (c.value ? *c.value : "(unset)");
  }
}

TEST(TargetFilterTable, OwnTargetsFollowTheVariableAndOthersStayAtWarn) {
  struct Case {
    std::optional<std::string> env;
    log::Level level;
    std::string_view target;
    bool written;
  };
  using L = log::Level;
  // The variable decides only for the program's own targets: the gridkeep_lib tree, morvek, and
  // the parser, store, graph and watcher targets in these cases. Any other target, such as asio,
  // is written from warn upward whatever the variable says, even OFF, and never below warn, even
  // at 5.
  const Case cases[] = {
      {std::nullopt, L::info, "gridkeep_lib", true},
      {std::nullopt, L::debug, "gridkeep_lib::purge", false},
      {std::nullopt, L::warn, "asio", true},
      {std::nullopt, L::info, "asio", false},
      {std::nullopt, L::info, "gridkeep_lib::ipc_server::windows_pipe", true},
      {std::nullopt, L::info, "morvek", true},
      {"OFF", L::error, "gridkeep_lib::diagnostics", false},
      {"OFF", L::warn, "asio", true},
      {"OFF", L::error, "webkit", true},
      {"5", L::trace, "excel_parser::zip", true},
      {"5", L::trace, "snapshot_store", true},
      {"5", L::trace, "vcs_graph", true},
      {"5", L::trace, "file_watcher", true},
      {"5", L::info, "asio", false},
      {"error", L::warn, "gridkeep_lib", false},
      {"error", L::warn, "asio", true},
  };
  for (const Case& c : cases) {
    // A fresh writer and clock per case keep the line counts independent.
    auto writer = std::make_shared<MemoryWriter>();
    ManualClock clock(kLogNow);
    const log::Logger logger(make_target_filter(parse_log_level(c.env)), writer, clock);
    logger.emit(c.level, c.target, "event");
    EXPECT_EQ(writer->lines().size(), c.written ? 1u : 0u)
        << (c.env ? *c.env : "(unset)") << " " << c.target << " " << log::level_label(c.level);
  }
}

TEST_F(LoggingSetupTest, OpensTheDaysFileInAPrivateFolder) {
  const LoggingSetup setup = prepare_logging(home_, options());
  EXPECT_EQ(setup.info.log_directory, folder_.string());
  EXPECT_EQ(setup.info.error, std::nullopt);

  struct stat st;
  ASSERT_EQ(stat((home_ / ".morvek").c_str(), &st), 0);
  // Both folders must be 0700 and the day file 0600, so only the owner can read the logs.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(folder_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((folder_ / kTodayFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A line reads: time, level right-aligned in five characters, target, message, then the fields.
  // Text fields are quoted; other fields are not, but a line feed in their value is escaped as \n.
  setup.logger->emit(log::Level::info, "gridkeep_lib", "MORVEK starting",
                     {log::text_field("version", "1.0.3"), log::text_field("os", "linux"),
                      log::text_field("arch", "x86_64")});
  setup.logger->emit(log::Level::info, "gridkeep_lib::diagnostics", "Diagnostics exported",
                     {log::field("files", 3)});
  // The default level is info, so this debug line is dropped.
  setup.logger->emit(log::Level::debug, "gridkeep_lib::purge", "not written");
  setup.logger->emit(log::Level::error, "gridkeep_lib", "Capture failed",
                     {log::field("path", "/data/a\nb.xlsx")});
  EXPECT_EQ(today(), std::string(kLogNowText) +
                         "  INFO gridkeep_lib: MORVEK starting version=\"1.0.3\" os=\"linux\" "
                         "arch=\"x86_64\"\n" +
                         std::string(kLogNowText) +
                         "  INFO gridkeep_lib::diagnostics: Diagnostics exported files=3\n" +
                         std::string(kLogNowText) +
                         " ERROR gridkeep_lib: Capture failed path=/data/a\\nb.xlsx\n");
}

TEST_F(LoggingSetupTest, AFolderOthersCanEnterIsMadePrivateAndSaid) {
  // A log folder that others can enter is set to 0700, and the first line of the day file reports
  // it with the old mode as four octal digits, for example 0755.
  for (const unsigned mode : {0777u, 0755u, 0701u}) {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    ASSERT_EQ(::chmod(folder_.c_str(), mode), 0);
    const LoggingSetup setup = prepare_logging(home_, options());
    EXPECT_EQ(setup.info.log_directory, folder_.string());
    struct stat st;
    ASSERT_EQ(stat(folder_.c_str(), &st), 0);
    // The 07777 mask also requires any setuid, setgid and sticky bits to be cleared.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << std::oct << mode;
    EXPECT_EQ(today(), std::string(kLogNowText) +
                           "  INFO gridkeep_lib::storage_format: Storage folder made private "
                           "path=" +
                           folder_.string() + " mode=" + fmt::format("{:04o}", mode) + "\n");
  }
  // A folder made here, and one private already, are left alone unsaid.
  fs::remove_all(folder_);
  // Two runs on a folder made here add only each run's own line, with no notice.
  for (int run = 0; run < 2; ++run) {
    const LoggingSetup setup = prepare_logging(home_, options());
    setup.logger->emit(log::Level::info, "gridkeep_lib", "run");
  }
  EXPECT_EQ(today(), std::string(kLogNowText) + "  INFO gridkeep_lib: run\n" +
                         std::string(kLogNowText) + "  INFO gridkeep_lib: run\n");
}

TEST_F(LoggingSetupTest, WithoutAHomeFolderNothingIsWritten) {
  // Even with trace requested, no home means a logger that is disabled for error too, and nothing
  // appears under home.
  const LoggingSetup setup = prepare_logging(std::nullopt, options("trace"));
  EXPECT_EQ(setup.info.log_directory, std::nullopt);
  EXPECT_EQ(setup.info.error, "Cannot locate your home directory, so logs are not saved.");
  ASSERT_TRUE(setup.logger);
  EXPECT_FALSE(setup.logger->enabled(log::Level::error, "gridkeep_lib"));
  setup.logger->emit(log::Level::error, "gridkeep_lib", "dropped");
  EXPECT_TRUE(fs::is_empty(home_));
}

TEST_F(LoggingSetupTest, FolderThatCannotBeCreatedIsReported) {
  // A file where .morvek belongs makes folder creation fail with ENOTDIR; the error names the logs
  // folder and the logger is off.
  std::ofstream(home_ / ".morvek") << "a file where the folder should be";
  const LoggingSetup setup = prepare_logging(home_, options());
  EXPECT_EQ(setup.info.log_directory, std::nullopt);
  EXPECT_EQ(setup.info.error, "Logs are not saved: cannot create " + folder_.string() +
                                  ": Not a directory (os error 20)");
  EXPECT_EQ(setup.logger->max_level(), log::LevelFilter::off);
}

TEST_F(LoggingSetupTest, FileThatCannotBeOpenedIsReportedAfterTheCleanUp) {
  // A folder in the day file's place makes opening fail, yet the 30-day-old log is already
  // removed, so clean-up runs before the open and does not depend on it.
  fs::create_directories(folder_ / kTodayFile);  // a folder in the file's place
  write_file(folder_ / "morvek.2025-01-01.log", kLogNow - std::chrono::days(30));
  const LoggingSetup setup = prepare_logging(home_, options());
  EXPECT_EQ(setup.info.log_directory, std::nullopt);
  EXPECT_EQ(setup.info.error, "Logs are not saved: cannot open log file in " + folder_.string() +
                                  ": failed to create log file: Is a directory (os error 21)");
  EXPECT_EQ(setup.logger->max_level(), log::LevelFilter::off);
  EXPECT_FALSE(fs::exists(folder_ / "morvek.2025-01-01.log"));
}

// A file's age is kLogNow minus its modification time, compared at nanosecond precision. Only an
// age strictly over 1209600 s (14 days) deletes, so exactly 14 days, one nanosecond less, the same
// instant and future times all stay. A candidate's name must start with morvek and end with log,
// matched case-sensitively, with any bytes between, invalid UTF-8 included.
TEST_F(LoggingSetupTest, CleanUpDeletesOnlyFilesOlderThanFourteenDays) {
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  struct Case {
    const char* name;
    nanoseconds age;
    bool deleted;
  };
  const Case cases[] = {
      {"morvek.exactly-14-days.log", seconds(1'209'600), false},
      {"morvek.one-second-more.log", seconds(1'209'601), true},
      {"morvek.one-nanosecond-more.log", seconds(1'209'600) + nanoseconds(1), true},
      {"morvek.one-nanosecond-less.log", seconds(1'209'600) - nanoseconds(1), false},
      {"morvek.half-a-second-more.log", seconds(1'209'600) + nanoseconds(500'000'000), true},
      {"morvek.thirty-days.log", std::chrono::days(30), true},
      {"morvek.same-instant.log", nanoseconds(0), false},
      {"morvek.in-the-future.log", -std::chrono::hours(1), false},
      {"morvek.far-future.log", -std::chrono::days(365 * 100), false},
      {"morveklog", std::chrono::days(30), true},  // no dot needed before "log"
      {"morvek-\xff-name.log", std::chrono::days(30), true},
      {"morvek.log.bak", std::chrono::days(30), false},
      {"morvek.LOG", std::chrono::days(30), false},
      {"xmorvek.log", std::chrono::days(30), false},
      {"Morvek.log", std::chrono::days(30), false},
  };
  fs::create_directories(folder_);
  for (const Case& c : cases) write_file(folder_ / c.name, kLogNow - c.age);
  // A folder named like a log file, and a link to an old file elsewhere.
  fs::create_directory(folder_ / "morvek-old.log");
  // A folder and a link named like old logs both survive, and the link's target outside the folder
  // is untouched.
  set_log_mtime(folder_ / "morvek-old.log", kLogNow - std::chrono::days(30));
  write_file(root_ / "elsewhere.log", kLogNow - std::chrono::days(30));
  fs::create_symlink(root_ / "elsewhere.log", folder_ / "morvek-link.log");
  set_log_mtime(folder_ / "morvek-link.log", kLogNow - std::chrono::days(30));

  const LoggingSetup setup = prepare_logging(home_, options());
  ASSERT_TRUE(setup.info.log_directory);

  const auto left = names();
  for (const Case& c : cases) EXPECT_EQ(left.count(c.name), c.deleted ? 0u : 1u) << c.name;
  EXPECT_EQ(left.count("morvek-old.log"), 1u);
  EXPECT_EQ(left.count("morvek-link.log"), 1u);
  EXPECT_TRUE(fs::exists(root_ / "elsewhere.log"));
  // The day file still exists after the clean-up.
  EXPECT_EQ(left.count(std::string(kTodayFile)), 1u);
}

// Twenty logs, all younger than 14 days, leave the 13 newest plus the day file. When the day file
// is itself the newest of the twenty, it counts among those 13 and 13 files remain in all.
TEST_F(LoggingSetupTest, TwentyRecentFilesLeaveTheThirteenNewestAndTheDaysFile) {
  struct Case {
    const char* name;
    bool todays_file_is_the_newest;
    size_t log_files_after;
  };
  const Case cases[] = {
      {"today's file is new", false, 14},
      {"today's file is one of the twenty", true, 13},
  };
  for (const Case& c : cases) {
    fs::remove_all(home_ / ".morvek");
    fs::create_directories(folder_);
    std::vector<std::string> created;
    for (int i = 1; i <= 20; ++i) {
      char name[40];
      std::snprintf(name, sizeof name, "morvek.2025-02-%02d.log", i);
      created.push_back(c.todays_file_is_the_newest && i == 20 ? std::string(kTodayFile) : name);
      // All within the last 14 days, in the order they were created.
      write_file(folder_ / created.back(), kLogNow - std::chrono::hours(21 - i));
    }
    const LoggingSetup setup = prepare_logging(home_, options());
    ASSERT_TRUE(setup.info.log_directory) << c.name;

    // File i is 21 - i hours old, so indices 7 to 19 are the 13 newest.
    std::set<std::string> expected(created.begin() + 7, created.end());
    expected.insert(std::string(kTodayFile));
    EXPECT_EQ(names(), expected) << c.name;
    EXPECT_EQ(names().size(), c.log_files_after) << c.name;
  }
}

// Each line goes to the file of its own UTC day even when the local zone is 14 hours ahead. A
// microsecond before midnight and midnight itself land in different files, and the 999999000 ns
// fraction prints as .999999.
TEST_F(LoggingSetupTest, EventsAroundMidnightGoToTheirUtcDaysFile) {
  const LocalTimeZone zone("Pacific/Kiritimati");  // UTC+14: local dates differ all day
  clock_.set(log_time(2025, 2, 28, 23, 59, 59, 999'999'000));
  const LoggingSetup setup = prepare_logging(home_, options());
  ASSERT_TRUE(setup.info.log_directory);
  setup.logger->emit(log::Level::info, "gridkeep_lib", "before midnight");
  clock_.set(log_time(2025, 3, 1, 0, 0, 0));
  setup.logger->emit(log::Level::info, "gridkeep_lib", "after midnight");
  EXPECT_EQ(read(folder_ / "morvek.2025-02-28.log"),
            "2025-02-28T23:59:59.999999Z  INFO gridkeep_lib: before midnight\n");
  EXPECT_EQ(read(folder_ / "morvek.2025-03-01.log"),
            "2025-03-01T00:00:00.000000Z  INFO gridkeep_lib: after midnight\n");
}

TEST_F(LoggingSetupTest, PanicsAreLoggedThenThePreviousHookRuns) {
  struct Case {
    std::optional<std::string> env;
    core::PanicInfo panic;
    std::string expected_file;
  };
  const core::PanicInfo boom{"boom", "src/x.cpp", 12};
  // The hook writes one error line with location file:line and the escaped message, then calls the
  // previous hook. A payload that is not a string gives unknown:0 and a fixed message. With off
  // nothing is written, but the previous hook still runs once and sees 0 bytes.
  const Case cases[] = {
      {std::nullopt, boom,
       std::string(kLogNowText) +
           " ERROR gridkeep_lib::diagnostics: Panic location=src/x.cpp:12 boom\n"},
      {"", core::panic_info_from(std::make_exception_ptr(42)),
       std::string(kLogNowText) +
           " ERROR gridkeep_lib::diagnostics: Panic location=unknown:0 non-string panic payload\n"},
      {"error", core::PanicInfo{"line\nfeed", "src/y.cpp", 3},
       std::string(kLogNowText) +
           " ERROR gridkeep_lib::diagnostics: Panic location=src/y.cpp:3 line\\nfeed\n"},
      // Its target is one of the program's own, so off silences it too.
      {"off", boom, ""},
  };
  for (const Case& c : cases) {
    // Each case starts without the folder, so today() holds only this case's line.
    fs::remove_all(home_ / ".morvek");
    const LoggingSetup setup = prepare_logging(home_, options(c.env));
    ASSERT_TRUE(setup.info.log_directory);
    std::vector<std::string> previous_saw;
    const core::PanicHook hook =
        make_logging_panic_hook(setup.logger, [&](const core::PanicInfo& info) {
          // The line is already on disk when the previous hook runs.
          previous_saw.push_back(info.message + "@" + info.location() + " after " +
                                 std::to_string(today().size()) + " bytes");
        });
    // previous_saw records the file size at the moment the previous hook runs, proving the line
    // was written first.
    hook(c.panic);
    EXPECT_EQ(today(), c.expected_file) << (c.env ? *c.env : "(unset)");
    EXPECT_EQ(previous_saw,
              std::vector<std::string>{c.panic.message + "@" + c.panic.location() + " after " +
                                       std::to_string(c.expected_file.size()) + " bytes"});
  }
}

// The only test that installs process-wide state in this binary.
TEST_F(LoggingSetupTest, InitInstallsTheLoggerAndPanicHookOnce) {
  core::testing::run_in_fresh_process(log::installed_logger() == nullptr, [this] {
    // The installed logger keeps its clock until the process ends.
    static const ManualClock* const process_clock = new ManualClock(kLogNow);
    // Only the clock differs from the fixture options; it points at the leaked clock that outlives
    // this body.
    LoggingOptions process_options = options();
    process_options.clock = process_clock;
    const DiagnosticsInfo info = init_logging(home_, process_options);
    EXPECT_EQ(info.log_directory, folder_.string());
    EXPECT_EQ(info.error, std::nullopt);

    log::info("gridkeep_lib", "Starting", {log::field("step", 1)});
    // debug is below the default info and is dropped, while asio's warn passes at the warn floor
    // for other targets.
    log::debug("gridkeep_lib", "not written");
    log::warn("asio", "platform warning");

    ::testing::internal::CaptureStderr();
    // The logging hook writes the Panic line to the file, and stderr still receives the default
    // report.
    core::report_panic(std::make_exception_ptr(core::PanicError("boom", "src/x.cpp", 12)));
    // The default hook, which was in place before, still gives its report.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "thread 'main' panicked at src/x.cpp:12:\nboom\n");

    // A second set-up reports its own folder, but its logger is dropped.
    const fs::path other_home = root_ / "other-home";
    fs::create_directory(other_home);
    // A second init_logging prepares its own folder and reports it, and its day file is created
    // but stays empty while lines keep going to the first file.
    const DiagnosticsInfo second = init_logging(other_home, process_options);
    EXPECT_EQ(second.log_directory, log_folder_of(other_home).string());
    log::info("gridkeep_lib", "still the first file");

    const std::string now(kLogNowText);
    EXPECT_EQ(today(), now + "  INFO gridkeep_lib: Starting step=1\n" + now +
                           "  WARN asio: platform warning\n" + now +
                           " ERROR gridkeep_lib::diagnostics: Panic location=src/x.cpp:12 boom\n" +
                           now + "  INFO gridkeep_lib: still the first file\n");
    // The second home's day file exists and holds nothing, since only the first logger is
    // installed.
    EXPECT_EQ(read(log_folder_of(other_home) / kTodayFile), "");
  });
}

}  // namespace
}  // namespace morvek::app
