/*
 * Checks export_diagnostics, which writes a zip holding a system.txt summary and the recent log
 * files of the request's log folder to a chosen destination. Each fixture test builds a temporary
 * home with a log folder and an output folder, fills DiagnosticsExport with those folders, the
 * fixed reference time kNow and the destination, adds logs with chosen modification times, and
 * then reads the archive back through read_zip_with_python, comparing the printed listing line by
 * line. DiagnosticsExportHooks replace the write, file sync, place and folder sync steps, so tests
 * can measure writes or inject failures. After each export the output folder must hold either the
 * finished archive or nothing.
 */
#include "app/core/diagnostics_export.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/core/build_info.h"
#include "app/storage/tests/app_test_support.h"
#include "core/app_version.h"
#include "platform/files.h"
#include "platform/tests/test_folder.h"
#include "platform/tests/user_file_steps.h"

namespace morvek::app {
namespace {

namespace fs = std::filesystem;
using platform::testing::entries;
using platform::testing::read_file;
using platform::testing::TestFolder;
using platform::testing::write_file;
using testing::read_zip_with_python;
using testing::utc;

// The fixed reference time for every export; log ages and the "Exported (UTC)" line in
// expected_system_text both follow from it.
const core::UtcTime kNow = utc(2026, 11, 24, 8, 30, 5, 0);

void set_mtime(const fs::path& path, core::UtcTime time) {
  // Splits nanoseconds since the epoch into whole seconds and the remainder, the same for access
  // and modification time; 1.5 s past the epoch becomes {1, 500000000}.
  const int64_t nanos = time.time_since_epoch().count();
  const struct timespec times[2] = {{nanos / 1'000'000'000, nanos % 1'000'000'000},
                                    {nanos / 1'000'000'000, nanos % 1'000'000'000}};
  // Sets the times on the path itself, without following a link; a nonzero return fails the
  // current test and names the path.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Builds the exact system.txt the export should write: version, build kind, fixed OS and
// architecture lines, the export time, both folders, and a Logging error line only when an error
// is given. Because the OS and architecture lines are fixed, the tests expect a Linux x86_64 host.
std::string expected_system_text(std::string_view storage, std::string_view logs,
                                 std::optional<std::string_view> error = std::nullopt) {
  std::string text = "MORVEK version: " + std::string(core::kAppVersion) +
                     "\nBuild: " + std::string(kBuildKind) +
                     "\nOS: linux (unix)\nArchitecture: x86_64\n"
                     "Exported (UTC): 2026-11-24 08:30:05\nStorage folder: " +
                     std::string(storage) + "\nLog folder: " + std::string(logs) + "\n";
  // With no error, the text ends after the log folder line.
  if (error) text += "Logging error: " + std::string(*error) + "\n";
  return text;
}

// The JSON string form of a text, as read_zip_with_python prints contents.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  // Only line feed and double quote are escaped and every other byte passes through unchanged; for
  // example a"b followed by a line feed becomes "a\"b\n" with its quotes.
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Printable lines that deflate hardly shrinks.
std::string random_lines(size_t size, uint32_t seed) {
  // Every byte starts as a line feed and the loop overwrites all but each hundredth, so each line
  // has 99 printable characters.
  std::string text(size, '\n');
  uint32_t state = seed;
  for (size_t i = 0; i < size; ++i) {
    // A linear congruential step with 32-bit wraparound, so the same seed always gives the same
    // text.
    state = state * 1664525u + 1013904223u;
    // The top 8 bits modulo 94 pick one character from '!' to '~' (codes 33 to 126).
    if (i % 100 != 99) text[i] = static_cast<char>('!' + (state >> 24) % 94);
  }
  return text;
}

std::string entry_line(std::string_view name, std::string_view content) {
  // One line of the helper's listing per entry: the name, the fixed timestamp, mode and method
  // fields that every exported entry must carry, then the quoted content.
  return std::string(name) + "|[1980, 1, 1, 0, 0, 0]|100644|8|" + quoted(content) + "\n";
}

class DiagnosticsExportTest : public ::testing::Test {
 protected:
  // Each test gets a fresh log folder and output folder under its temporary home; the storage
  // folder is only named in the request, and nothing here creates it.
  void SetUp() override {
    logs_ = home_ / ".morvek" / "logs";
    fs::create_directories(logs_);
    out_ = home_ / "out";
    fs::create_directories(out_);
    request_.info.log_directory = logs_.string();
    request_.storage_folder = (home_ / ".morvek" / "data").string();
    request_.reference_time = kNow;
    // The destination lies inside out_, so entries(out_) shows whether an export left anything
    // behind.
    request_.destination = (out_ / "report.zip").string();
  }

  // The content is written before the time is set, because writing would otherwise move the
  // modification time.
  void add_log(std::string_view name, std::string_view content, core::UtcTime modified) {
    write_file(logs_ / name, content);
    set_mtime(logs_ / name, modified);
  }

  // The expected system text for the fixture's own folders, with no logging error.
  std::string system_text() const {
    return expected_system_text(request_.storage_folder.value(), logs_.string());
  }

  TestFolder home_;
  fs::path logs_;
  fs::path out_;
  DiagnosticsExport request_;
};

// A name is accepted when it ends in .zip in any letter case with at least one character before
// the dot. .zip alone, a trailing slash, a trailing non-UTF-8 byte, a longer or shorter extension,
// a bare dot and the empty text are refused.
TEST(DiagnosticsDestination, ZipExtensionRule) {
  struct Case {
    std::string_view destination;
    bool accepted;
  };
  const Case cases[] = {
      {"/tmp/Report.ZIP", true}, {"/tmp/a.b.zip", true},         {"report.zip", true},
      {"/tmp/x.Zip", true},      {"/tmp/report", false},         {"/tmp/report.zip.txt", false},
      {"/tmp/report.zi", false}, {"/tmp/.zip", false},           {"/tmp/report.", false},
      {"/tmp/dir.zip/", false},  {"/tmp/report.zip\xff", false}, {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(has_zip_extension(c.destination), c.accepted) << c.destination;
}

TEST_F(DiagnosticsExportTest, RefusedExtensionTouchesNothing) {
  // The extension is checked before anything is created: the error comes back and the output
  // folder stays empty.
  request_.destination = (out_ / "report.zip.txt").string();
  auto result = export_diagnostics(request_);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Choose a .zip filename for the diagnostics file.");
  EXPECT_TRUE(entries(out_).empty());
}

TEST_F(DiagnosticsExportTest, ArchiveReadsBackWithPython) {
  // Logs one hour and four days old both fall inside the window, so both are exported, newest
  // first.
  add_log("morvek.2026-11-24.log", "today line 1\ntoday line 2\n", kNow - std::chrono::hours(1));
  add_log("morvek.2026-11-20.log", "older\n", kNow - std::chrono::hours(96));
  auto& log = testing::CapturedLog::instance();
  // The captured log is cleared first, so only this export's line can match.
  log.clear();
  auto result = export_diagnostics(request_);
  ASSERT_TRUE(result.ok()) << result.error();
  // On success the result is the destination path itself.
  EXPECT_EQ(*result, request_.destination);
  // Entry order: system.txt first, then the logs under logs/ from newest to oldest modification
  // time.
  EXPECT_EQ(read_zip_with_python(request_.destination),
            "None\n" + entry_line("system.txt", system_text()) +
                entry_line("logs/morvek.2026-11-24.log", "today line 1\ntoday line 2\n") +
                entry_line("logs/morvek.2026-11-20.log", "older\n"));
  EXPECT_EQ(entries(out_), (std::set<std::string>{"report.zip"}));
  // files counts the log entries only, not system.txt.
  EXPECT_EQ(
      log.matching("Diagnostics exported"),
      std::vector<std::string>{" INFO gridkeep_lib::diagnostics: Diagnostics exported files=2"});
}

TEST_F(DiagnosticsExportTest, SevenDayWindowAndOrder) {
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  // Candidates by name only: "morvek" ... "log", regular files.
  add_log("morvek.exact.log", "exact\n", kNow - seconds(604800));
  // A log exactly 604800 s (seven days) old is kept; one second or one nanosecond older is left
  // out.
  add_log("morvek.over.log", "over\n", kNow - seconds(604801));
  add_log("morvek.nano-over.log", "nano\n", kNow - seconds(604800) - nanoseconds(1));
  // A time in the future passes the window and, as the newest, comes first in the archive.
  add_log("morvek.future.log", "future\n", kNow + seconds(3600));
  add_log("morvekXlog", "odd name\n", kNow - seconds(10));
  add_log("morvek.log.bak", "not a log\n", kNow);
  add_log("other.log", "not ours\n", kNow);
  // A folder, a link to a kept log and a FIFO all carry matching names, yet none of them appears
  // in the archive.
  fs::create_directory(logs_ / "morvek-folder.log");
  fs::create_symlink(logs_ / "morvek.exact.log", logs_ / "morvek.link.log");
  ASSERT_EQ(::mkfifo((logs_ / "morvek.fifo.log").c_str(), 0600), 0);

  auto result = export_diagnostics(request_);
  ASSERT_TRUE(result.ok()) << result.error();
  // Newest first: an hour ahead, ten seconds old, then exactly seven days old.
  EXPECT_EQ(read_zip_with_python(request_.destination),
            "None\n" + entry_line("system.txt", system_text()) +
                entry_line("logs/morvek.future.log", "future\n") +
                entry_line("logs/morvekXlog", "odd name\n") +
                entry_line("logs/morvek.exact.log", "exact\n"));
}

// Logs with equal modification times must keep the order in which the folder lists them, so the
// sort by time has to be stable. The expectation is therefore built from a real listing, not from
// the names.
TEST_F(DiagnosticsExportTest, EqualTimesKeepTheListingOrder) {
  for (const char* name : {"morvek.c.log", "morvek.a.log", "morvek.b.log"}) {
    // Each log's content is its own name, so the expected entries follow from the names alone.
    add_log(name, name, kNow - std::chrono::seconds(5));
  }
  // The folder's own listing order, whatever it is.
  std::vector<std::string> listing;
  for (const auto& entry : fs::directory_iterator(logs_))
    listing.push_back(entry.path().filename());
  ASSERT_TRUE(export_diagnostics(request_).ok());
  std::string expected = "None\n" + entry_line("system.txt", system_text());
  for (const std::string& name : listing) expected += entry_line("logs/" + name, name);
  EXPECT_EQ(read_zip_with_python(request_.destination), expected);
}

// A log up to cap bytes is copied whole. A longer one keeps only its last cap bytes behind the
// header line, and drops the part of the tail up to and including its first line feed when the
// tail has one. one_more is cap + 1 bytes, so its tail starts at the line feed at offset 1, and
// the entry holds cap - 1 'b' bytes. no_newline's tail has no line feed and is kept whole at cap
// bytes.
TEST_F(DiagnosticsExportTest, LargeFilesKeepTheirLastFourMebibytes) {
  const size_t cap = kDiagnosticsLogBytes;
  const std::string header = "[earlier lines omitted; last 4194304 bytes]\n";
  // Exactly cap bytes long, so copied with no header.
  std::string exact(cap, 'a');
  exact[cap - 1] = '\n';
  std::string one_more = "x\n" + std::string(cap - 1, 'b');  // read from offset 1
  std::string no_newline(cap + 10, 'c');
  add_log("morvek.1.log", exact, kNow - std::chrono::seconds(1));
  add_log("morvek.2.log", one_more, kNow - std::chrono::seconds(2));
  add_log("morvek.3.log", no_newline, kNow - std::chrono::seconds(3));
  // An empty log still gets an entry of its own, with no header.
  add_log("morvek.4.log", "", kNow - std::chrono::seconds(4));
  ASSERT_TRUE(export_diagnostics(request_).ok());
  EXPECT_EQ(read_zip_with_python(request_.destination),
            "None\n" + entry_line("system.txt", system_text()) +
                entry_line("logs/morvek.1.log", exact) +
                entry_line("logs/morvek.2.log", header + std::string(cap - 1, 'b')) +
                entry_line("logs/morvek.3.log", header + std::string(cap, 'c')) +
                entry_line("logs/morvek.4.log", ""));
}

// Eight full logs must not be gathered into one archive in memory: each
// entry reaches the file on its own, so no single write holds more than one
// log's tail.
TEST_F(DiagnosticsExportTest, WritesEachLogToTheFileAsItGoes) {
  constexpr size_t kLogs = 8;
  // 4 << 20 is 4194304 bytes, the size of one log tail.
  constexpr size_t kTail = 4u << 20;
  for (size_t i = 0; i < kLogs; ++i) {
    // Incompressible lines, so each entry stays about as large as its tail.
    std::string content = random_lines(kTail + 1000, static_cast<uint32_t>(i) + 1);
    // The names use four day prefixes and share one time; the index suffix keeps all eight
    // distinct.
    add_log("morvek.2026-11-2" + std::to_string(i % 4) + "-" + std::to_string(i) + ".log", content,
            kNow);
  }
  size_t largest = 0;
  size_t total = 0;
  DiagnosticsExportHooks hooks;
  // Wraps the real partial write, recording the largest single request and the bytes actually
  // written.
  hooks.write = [&](const platform::FileHandle& file, std::string_view bytes) {
    largest = std::max(largest, bytes.size());
    const platform::WriteAttempt attempt = platform::write_some(file, bytes);
    total += attempt.written;
    return attempt;
  };
  auto result = export_diagnostics(request_, hooks);
  ASSERT_TRUE(result.ok()) << result.error();
  // More than three quarters of 8 × 4194304 bytes must reach the file, so the random tails really
  // are in the archive and were not squeezed away.
  EXPECT_GT(total, kLogs * kTail * 3 / 4);
  // No single write may exceed one tail by more than an eighth, well under the size of two tails.
  EXPECT_LE(largest, kTail + (kTail / 8));
  // The file size equals the sum of the reported writes, so every byte went through the hook.
  EXPECT_EQ(fs::file_size(request_.destination), total);
}

TEST_F(DiagnosticsExportTest, NoHomeFolder) {
  // With no log folder and no storage folder, both lines read unavailable and the error from
  // DiagnosticsInfo appears as a Logging error line.
  request_.info =
      DiagnosticsInfo{std::nullopt, "Cannot locate your home directory, so logs are not saved."};
  request_.storage_folder.reset();
  ASSERT_TRUE(export_diagnostics(request_).ok());
  EXPECT_EQ(read_zip_with_python(request_.destination),
            "None\n" + entry_line("system.txt",
                                  expected_system_text("unavailable", "unavailable",
                                                       "Cannot locate your home directory, so "
                                                       "logs are not saved.")));
}

TEST_F(DiagnosticsExportTest, MissingLogFolderIsNoFailure) {
  // A missing log folder is not an error: the archive holds system.txt alone and the log line
  // reports files=0.
  fs::remove_all(logs_);
  auto& log = testing::CapturedLog::instance();
  log.clear();
  ASSERT_TRUE(export_diagnostics(request_).ok());
  EXPECT_EQ(read_zip_with_python(request_.destination),
            "None\n" + entry_line("system.txt", system_text()));
  EXPECT_EQ(
      log.matching("Diagnostics exported"),
      std::vector<std::string>{" INFO gridkeep_lib::diagnostics: Diagnostics exported files=0"});
}

TEST_F(DiagnosticsExportTest, ExistingDestinationIsNeverReplaced) {
  // The second export to the same path fails even though a new log now exists; the first archive's
  // bytes stay as they were and no extra file appears beside it.
  ASSERT_TRUE(export_diagnostics(request_).ok());
  const std::string first = read_file(request_.destination);
  add_log("morvek.new.log", "new\n", kNow);
  auto second = export_diagnostics(request_);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "A file already exists at that location. Choose a new filename.");
  EXPECT_EQ(read_file(request_.destination), first);
  EXPECT_EQ(entries(out_), (std::set<std::string>{"report.zip"}));
}

TEST_F(DiagnosticsExportTest, FailuresLeaveNothingBehind) {
  struct Case {
    std::string name;
    DiagnosticsExportHooks hooks;
    std::string_view error;
  };
  DiagnosticsExportHooks write_fails;
  // Each hook fails one step. The error's start names the step and carries the OS text, and after
  // every failure the output folder must be empty.
  write_fails.write = [](const platform::FileHandle&, std::string_view) {
    return platform::WriteAttempt{0, platform::OsStatus(ENOSPC)};
  };
  DiagnosticsExportHooks sync_fails;
  sync_fails.sync = [](const platform::FileHandle&) { return platform::OsStatus(EIO); };
  DiagnosticsExportHooks move_fails;
  // Returns EXDEV without ever calling the callback it is given.
  move_fails.place = [](const fs::path&, const std::function<platform::OsStatus()>&) {
    return platform::OsStatus(EXDEV);
  };
  DiagnosticsExportHooks folder_sync_fails;
  folder_sync_fails.sync_folder = [](const fs::path&) {
    return core::Status(core::make_error(platform::OsStatus(EIO).text()));
  };
  const Case cases[] = {
      {"write", write_fails,
       "Cannot write diagnostics file: No space left on device (os error 28)"},
      {"sync", sync_fails, "Cannot save diagnostics file: Input/output error (os error 5)"},
      {"move", move_fails, "Cannot save diagnostics file: Invalid cross-device link (os error 18)"},
      {"folder sync", folder_sync_fails,
       "Cannot save diagnostics file: Input/output error (os error 5)"},
  };
  for (const Case& c : cases) {
    auto result = export_diagnostics(request_, c.hooks);
    ASSERT_FALSE(result.ok()) << c.name;
    // Only the start of the error text is fixed.
    EXPECT_TRUE(result.error().starts_with(c.error)) << c.name << ": " << result.error();
    EXPECT_TRUE(entries(out_).empty()) << c.name;
  }
}

// The archive takes its name only once complete and flushed, and the name
// reaches the disk before the export answers: a kill or a power cut at any
// step before leaves nothing in the user's folder.
TEST_F(DiagnosticsExportTest, TheArchiveHasNoNameUntilCompleteAndIsFlushedBeforeTheAnswer) {
  add_log("morvek.2026-11-24.log", "today\n", kNow);
  platform::testing::UserFileStepRecorder recorder(out_);
  ASSERT_TRUE(export_diagnostics(request_, recorder.hooks()).ok());
  // The steps come in this order: write, sync the file, place it under its name, then sync the
  // folder.
  EXPECT_EQ(recorder.counted(),
            (std::vector<std::string>{"write 0", "sync 0", "place 0", "sync_folder 1"}));
  EXPECT_EQ(entries(out_), (std::set<std::string>{"report.zip"}));
}

// A folder the user may write into but not read cannot be opened to be
// flushed; that is no failed flush, and the archive is saved and kept.
TEST_F(DiagnosticsExportTest, ADropFolderThatCannotBeOpenedToBeFlushedKeepsTheArchive) {
  add_log("morvek.2026-11-24.log", "today\n", kNow);
  DiagnosticsExportHooks hooks;
  // Replaces only the folder sync and leaves every other step real.
  hooks.sync_folder = platform::testing::sync_drop_folder;
  auto result = export_diagnostics(request_, hooks);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(entries(out_), (std::set<std::string>{"report.zip"}));
}

TEST_F(DiagnosticsExportTest, FolderThatDoesNotExist) {
  // A destination in a folder that does not exist fails at creation, with the OS text for ENOENT.
  request_.destination = (out_ / "missing" / "report.zip").string();
  auto result = export_diagnostics(request_);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            "Cannot create diagnostics file: No such file or directory (os error 2)");
}

TEST_F(DiagnosticsExportTest, UnlistableLogFolder) {
  fs::remove_all(logs_);
  // A regular file where the log folder belongs makes listing fail with ENOTDIR, and nothing
  // remains in out_.
  write_file(logs_, "a file where the folder belongs");
  auto result = export_diagnostics(request_);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Cannot read log folder: Not a directory (os error 20)");
  EXPECT_TRUE(entries(out_).empty());
}

}  // namespace
}  // namespace morvek::app
