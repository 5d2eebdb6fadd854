/*
 * Checks the acceptance record: its exact written JSON form, which texts parse, where the record
 * sits relative to the data folder, when agreement_is_current holds, and how accept_agreement
 * behaves when a folder creation, file flush, move or folder flush fails. The failing cases pass
 * StorageFileHooks so that only chosen platform steps fail, then check the answered error text,
 * the record's bytes and the folder's entries. Declining is checked last: it asks the app to exit
 * with status zero and logs one info line.
 */
#include "app/core/agreement.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/legal_documents.h"
#include "app/storage/tests/app_test_support.h"
#include "platform/files.h"
#include "platform/tests/test_folder.h"

namespace morvek::app {
namespace {

namespace fs = std::filesystem;
using platform::testing::read_file;
using platform::testing::TestFolder;
using platform::testing::write_file;
using testing::SettableUtcClock;
using testing::utc;

// A record carrying exactly this version text counts as current in these tests, and
// accept_agreement takes it, while any other version text is refused as changed.
constexpr std::string_view kVersion =
    "eula=November 23, 2026; terms=November 23, 2026; privacy=November 23, 2026";

// The written form is pretty-printed with a two-space indent, version before accepted_at, and no
// trailing newline after the closing brace.
TEST(Acceptance, WrittenFormByteForByte) {
  struct Case {
    uint32_t nanos;
    std::string_view accepted_at;
  };
  // The fraction is written in groups of three digits, as few as needed: none for whole seconds,
  // 250,000,000 ns as .250, 250,500,000 ns as .250500, and 1 ns as .000000001.
  const Case cases[] = {
      {0, "2026-11-24T08:30:00Z"},
      {250'000'000, "2026-11-24T08:30:00.250Z"},
      {250'500'000, "2026-11-24T08:30:00.250500Z"},
      {1, "2026-11-24T08:30:00.000000001Z"},
  };
  for (const Case& c : cases) {
    auto bytes = serialize_acceptance(Acceptance{"v1", utc(2026, 11, 24, 8, 30, 0, c.nanos)});
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(*bytes, "{\n  \"version\": \"v1\",\n  \"accepted_at\": \"" +
                          std::string(c.accepted_at) + "\"\n}");
  }
}

// Reading takes keys in any order, unknown keys with nested values, a two-string array and
// surrounding whitespace; it refuses a missing or repeated key, a non-string version, a time that
// does not parse, anything after the value, a one-element array and empty input.
TEST(Acceptance, ReadingRules) {
  struct Case {
    std::string_view text;
    bool ok;
  };
  const Case cases[] = {
      {R"({"version":"v","accepted_at":"2026-11-24T08:30:00Z"})", true},
      {R"({"accepted_at":"2026-11-24T08:30:00.250Z","version":"v"})", true},
      {R"({"version":"v","extra":[1,{"a":2}],"accepted_at":"2026-11-24T08:30:00Z"})", true},
      {R"(["v","2026-11-24T08:30:00Z"])", true},
      {" {\"version\":\"v\",\"accepted_at\":\"2026-11-24T08:30:00Z\"} \r\n\t", true},
      {R"({"version":"v"})", false},
      {R"({"version":"v","version":"w","accepted_at":"2026-11-24T08:30:00Z"})", false},
      {R"({"version":1,"accepted_at":"2026-11-24T08:30:00Z"})", false},
      {R"({"version":"v","accepted_at":"yesterday"})", false},
      {R"({"version":"v","accepted_at":"2026-11-24T08:30:00Z"} {})", false},
      {R"({"version":"v","accepted_at":"2026-11-24T08:30:00Z"} x)", false},
      {R"(["v"])", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_acceptance(c.text).ok(), c.ok) << c.text;
  }
  // Key order in the text does not change the result, and the .250 fraction reads back as
  // 250,000,000 ns, equal to the value built directly.
  auto read = parse_acceptance(R"({"accepted_at":"2026-11-24T08:30:00.250Z","version":"v"})");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, (Acceptance{"v", utc(2026, 11, 24, 8, 30, 0, 250'000'000)}));
}

TEST(Agreement, RecordLivesBesideTheDataFolder) {
  // The record goes in the data folder's parent as agreement.json; a relative name with no parent,
  // or the root, gives no path at all.
  EXPECT_EQ(agreement_record_path("/home/u/.morvek/data"),
            fs::path("/home/u/.morvek/agreement.json"));
  EXPECT_EQ(agreement_record_path("data"), std::nullopt);
  EXPECT_EQ(agreement_record_path("/"), std::nullopt);
}

TEST(Agreement, CurrentOnlyForTheCurrentVersion) {
  TestFolder home;
  const fs::path data = home / ".morvek" / "data";
  fs::create_directories(home / ".morvek");
  const fs::path record = home / ".morvek" / "agreement.json";
  struct Case {
    std::string name;
    std::optional<std::string> content;  // none: no record
    bool current;
  };
  // Every case shares this well-formed time, so only the named difference decides whether the
  // record is current.
  const std::string now = "\"2026-11-24T08:30:00Z\"";
  const Case cases[] = {
      {"no record", std::nullopt, false},
      {"current", "{\"version\":\"" + std::string(kVersion) + "\",\"accepted_at\":" + now + "}",
       true},
      {"extra key",
       "{\"x\":1,\"version\":\"" + std::string(kVersion) + "\",\"accepted_at\":" + now + "}", true},
      {"other version", "{\"version\":\"eula=May 1, 2020\",\"accepted_at\":" + now + "}", false},
      {"word as time", "{\"version\":\"" + std::string(kVersion) + "\",\"accepted_at\":\"today\"}",
       false},
      {"second value",
       "{\"version\":\"" + std::string(kVersion) + "\",\"accepted_at\":" + now + "}{}", false},
      {"not json", "accepted", false},
  };
  for (const Case& c : cases) {
    // Removing first means each case starts with no record, and the no-record case really has
    // none.
    fs::remove(record);
    if (c.content) write_file(record, *c.content);
    EXPECT_EQ(agreement_is_current(data), c.current) << c.name;
  }
  // A folder in the record's place is no record.
  fs::remove(record);
  // A directory where the record belongs reads as not current rather than as an error.
  fs::create_directory(record);
  EXPECT_FALSE(agreement_is_current(data));
}

TEST(Agreement, AcceptWritesTheRecordThatIsThenCurrent) {
  TestFolder home;
  const fs::path data = home / ".morvek" / "data";
  SettableUtcClock clock(utc(2026, 11, 24, 8, 30, 0, 250'000'000));
  // Accepting creates the parent folder and writes the record with the clock's time, in the same
  // pretty form serialize_acceptance produces.
  ASSERT_TRUE(accept_agreement(data, kVersion, clock).ok());
  EXPECT_EQ(read_file(home / ".morvek" / "agreement.json"),
            "{\n  \"version\": \"" + std::string(kVersion) +
                "\",\n  \"accepted_at\": \"2026-11-24T08:30:00.250Z\"\n}");
  EXPECT_TRUE(agreement_is_current(data));
  // The folder holding the record is made readable and writable by its owner only.
  EXPECT_EQ(platform::testing::mode_of(home / ".morvek"), 0700u);
  // The data folder itself is not made: only the storage open makes it.
  EXPECT_FALSE(fs::exists(data));

  // Accepting again overwrites the record with the new time.
  clock.set(utc(2026, 11, 25));
  // A second acceptance replaces the record with the later time rather than keeping the first.
  ASSERT_TRUE(accept_agreement(data, kVersion, clock).ok());
  EXPECT_NE(read_file(home / ".morvek" / "agreement.json").find("2026-11-25T00:00:00Z"),
            std::string::npos);
}

// Three refused acceptances follow: a version other than the current one, a data folder with no
// parent, and a failing file flush; none changes the earlier record or leaves a temporary file.
TEST(Agreement, AcceptFailuresLeaveTheEarlierRecord) {
  TestFolder home;
  SettableUtcClock clock(utc(2026, 11, 24));
  const fs::path data = home / ".morvek" / "data";
  ASSERT_TRUE(accept_agreement(data, kVersion, clock).ok());
  const std::string before = read_file(home / ".morvek" / "agreement.json");

  auto changed = accept_agreement(data, "eula=November 23, 2026", clock);
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(
      changed.error(),
      "These documents have changed. Close MORVEK, reopen it and review the current versions.");

  EXPECT_EQ(accept_agreement("data", kVersion, clock).error(),
            "Storage folder has no parent directory");

  platform::StorageFileHooks failing;
  // Every file flush fails with EIO, so the new content never replaces the record.
  failing.sync = [](const platform::FileHandle&) { return platform::OsStatus(EIO); };
  auto unwritten = accept_agreement(data, kVersion, clock, failing);
  ASSERT_FALSE(unwritten.ok());
  EXPECT_TRUE(unwritten.error().starts_with("Failed to write storage file: ")) << unwritten.error();

  EXPECT_EQ(read_file(home / ".morvek" / "agreement.json"), before);
  // Only the record is left in the folder, so the failed write removed its temporary file.
  EXPECT_EQ(platform::testing::entries(home / ".morvek"),
            (std::set<std::string>{"agreement.json"}));
}

// An acceptance answered as failed because the folder's flush after the move
// failed leaves the record as it was: the user is asked again exactly when
// they would have been.
TEST(Agreement, AnAcceptanceWhoseFolderFlushFailedLeavesTheRecordAsItWas) {
  // Each case sets up a different earlier record; in every case the flush of the folder after the
  // move then fails.
  struct Case {
    const char* name;
    std::optional<std::string> earlier;  // the record before; none: no file
    bool current_before;
  };
  const std::string older_version =
      "{\n  \"version\": \"eula=May 1, 2020\",\n  \"accepted_at\": \"2020-05-02T00:00:00Z\"\n}";
  // For the current-record case the empty text is unused: its bytes are read back after a real
  // acceptance.
  const Case cases[] = {
      {"no record", std::nullopt, false},
      {"a record of older documents", older_version, false},
      {"a current record", std::string(), true},
      {"a record too large to be one", std::string(70 * 1024, ' ') + older_version, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder home;
    SettableUtcClock clock(utc(2026, 11, 24));
    const fs::path data = home / ".morvek" / "data";
    const fs::path record = home / ".morvek" / "agreement.json";
    std::optional<std::string> before = c.earlier;
    if (c.current_before) {
      ASSERT_TRUE(accept_agreement(data, kVersion, clock).ok());
      before = read_file(record);
    } else if (before) {
      fs::create_directories(record.parent_path());
      write_file(record, *before);
    }
    ASSERT_EQ(agreement_is_current(data), c.current_before);

    clock.set(utc(2026, 11, 25));
    platform::StorageFileHooks failing;
    // The file flush and the move succeed and only the folder flush fails, so accept_agreement has
    // to put the earlier state back.
    failing.sync_folder = [](const fs::path&) {
      return core::Status(core::make_error(platform::OsStatus(EIO).text()));
    };
    auto unflushed = accept_agreement(data, kVersion, clock, failing);
    ASSERT_FALSE(unflushed.ok());
    EXPECT_EQ(unflushed.error(), "Failed to write storage file: Input/output error (os error 5)");
    EXPECT_EQ(agreement_is_current(data), c.current_before);
    // With the test's 64 KiB bound, a record of 70 KiB plus the JSON falls to the else branch,
    // while the smaller records must come back byte for byte.
    if (before && before->size() <= 64 * 1024) {
      EXPECT_EQ(read_file(record), *before);
    } else {
      // No record, or one too large to be read, which named nothing accepted
      // and is put back as what it meant: no record.
      EXPECT_FALSE(fs::exists(record));
    }
    // The folder holds only the restored record, or nothing at all, with no temporary file in
    // either case.
    EXPECT_EQ(platform::testing::entries(record.parent_path()),
              before && before->size() <= 64 * 1024 ? std::set<std::string>{"agreement.json"}
                                                    : std::set<std::string>{});
  }
}

// An acceptance whose folder flush failed and whose undoing failed too: the
// new record stays, so the documents count as accepted, and the answer is the
// failure that says the earlier record could not be put back; the event is
// logged.
TEST(Agreement, AnAcceptanceWhoseUndoFailedIsRecordedAndTheAnswerSaysSo) {
  const std::string io_error = "Input/output error (os error 5)";
  struct Case {
    const char* name;
    bool put_back_flush_fails;  // else its move fails
  };
  // In both cases the folder flush always fails; the first file flush and first move, which write
  // the new record, succeed, and the second of one of them, which belongs to putting the older
  // record back, fails.
  for (const Case& c :
       {Case{"the put-back's flush fails", true}, Case{"the put-back's move fails", false}}) {
    SCOPED_TRACE(c.name);
    TestFolder home;
    const fs::path data = home / ".morvek" / "data";
    const fs::path record = home / ".morvek" / "agreement.json";
    fs::create_directories(record.parent_path());
    write_file(
        record,
        "{\n  \"version\": \"eula=May 1, 2020\",\n  \"accepted_at\": \"2020-05-02T00:00:00Z\"\n}");
    SettableUtcClock clock(utc(2026, 11, 25));

    int file_flushes = 0;
    int moves = 0;
    platform::StorageFileHooks failing;
    failing.sync = [&](const platform::FileHandle& file) {
      // The first flush is the new record's; only the later flush of the put-back fails, and only
      // in the flush case.
      if (++file_flushes > 1 && c.put_back_flush_fails) return platform::OsStatus(EIO);
      return platform::sync_file(file);
    };
    failing.replace = [&](const fs::path& from, const fs::path& to) {
      // The first move installs the new record; only the second, the put-back, fails, and only in
      // the move case.
      if (++moves > 1 && !c.put_back_flush_fails) return platform::OsStatus(EIO);
      return platform::replace_file(from, to);
    };
    failing.sync_folder = [&](const fs::path&) { return core::Status(core::make_error(io_error)); };
    auto& log = testing::CapturedLog::instance();
    log.clear();
    auto accepted = accept_agreement(data, kVersion, clock, failing);
    ASSERT_FALSE(accepted.ok());
    // The put-back's failure reads differently by step: a flush failure uses the write text, a
    // move failure names the record path and the temporary file.
    const std::string cause = c.put_back_flush_fails
                                  ? "Failed to write storage file: " + io_error
                                  : "Failed to replace " + record.string() +
                                        ": failed to persist temporary file: " + io_error;
    // The answer joins the folder-flush failure and the failure to put the earlier content back.
    EXPECT_EQ(accepted.error(), "Failed to write storage file: " + io_error +
                                    "; the previous content could not be put back: " + cause);
    // Since the undo failed, the new record stays and now counts as current.
    EXPECT_TRUE(agreement_is_current(data));
    EXPECT_NE(read_file(record).find("2026-11-25T00:00:00Z"), std::string::npos);
    EXPECT_EQ(platform::testing::entries(record.parent_path()),
              std::set<std::string>{"agreement.json"});
    // Exactly one error line is logged for the failed undo, with path, error and cause fields.
    EXPECT_EQ(log.matching("could not be undone"),
              std::vector<std::string>{"ERROR gridkeep_lib::storage_format: A failed write could "
                                       "not be undone path=" +
                                       record.string() + " error=Failed to write storage file: " +
                                       io_error + " cause=" + cause});
  }
}

TEST(Agreement, FolderThatCannotBeMade) {
  TestFolder home;
  // A plain file where the folder belongs makes folder creation fail with EEXIST, answered as the
  // create-folder error with the OS text.
  write_file(home / ".morvek", "a file where the folder belongs");
  SettableUtcClock clock(utc(2026, 11, 24));
  auto accepted = accept_agreement(home / ".morvek" / "data", kVersion, clock);
  ASSERT_FALSE(accepted.ok());
  EXPECT_EQ(accepted.error(), "Failed to create the MORVEK folder: File exists (os error 17)");
}

// decline_agreement asks the app handle to exit once with code 0 and logs one info line.
TEST(Agreement, DeclineLogsAndAsksToExitWithZero) {
  auto& log = testing::CapturedLog::instance();
  log.clear();
  testing::RecordingApp app;
  decline_agreement(app);
  EXPECT_EQ(app.exits(), std::vector<int>{0});
  EXPECT_EQ(log.matching("declined"),
            std::vector<std::string>{" INFO gridkeep_lib::startup: Legal documents declined"});
}

}  // namespace
}  // namespace morvek::app
