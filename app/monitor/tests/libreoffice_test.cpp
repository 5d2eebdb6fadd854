/*
 * Tests how spreadsheets open in LibreOffice are found. The profile file is parsed for
 * recent-document order entries, and each file URL becomes a local path with a lock file beside
 * it. A document is reported only while the probe finds that lock file. ProfileScan tests show the
 * per-profile state carried between calls: the file stamp, the parsed documents and per-document
 * holds. The stamp is kept only after a complete, successful read, so any other read is retried. A
 * slow lock check puts the rest of that folder on hold. LibreOfficeDocuments tests show the
 * configuration folder is looked up once, and a caller arriving during a scan gets the previous
 * result.
 */
#include "app/monitor/libreoffice.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/monitor/tests/probe_fakes.h"
#include "platform/tests/test_folder.h"

namespace morvek::app {
namespace {

namespace fs = std::filesystem;
using platform::ProbeAnswer;
using platform::testing::TestFolder;
using testing::ManualMonotonicClock;
using testing::ScriptedProbe;
using namespace std::chrono_literals;

// --- profile texts ---------------------------------------------------------

// One entry of the recent-documents order, as LibreOffice writes it.
std::string order_entry(std::string_view value, int index = 0) {
  // The value goes in without escaping, so cases can feed entities and bad percent-encodings
  // straight to the parser; the index only changes the path text.
  return "<item oor:path=\"/org.openoffice.Office.Histories/Histories/"
         "org.openoffice.Office.Histories:HistoryInfo['PickList']/OrderList/"
         "org.openoffice.Office.Histories:OrderList['" +
         std::to_string(index) + "']\"><prop oor:name=\"HistoryItemRef\" oor:op=\"fuse\"><value>" +
         std::string(value) + "</value></prop></item>\n";
}

// The entry LibreOffice keeps beside each order entry: it names the same URL
// but is not part of the order, so it must never count.
std::string item_list_entry(std::string_view url) {
  // This item has neither the "['PickList']/OrderList" marker nor "HistoryItemRef", which is what
  // keeps the parser from counting each URL twice.
  return "<item oor:path=\"/org.openoffice.Office.Histories/Histories/"
         "org.openoffice.Office.Histories:HistoryInfo['PickList']/ItemList\"><node oor:name=\"" +
         std::string(url) +
         "\" oor:op=\"replace\"><prop oor:name=\"Title\" oor:op=\"fuse\"><value>" +
         std::string(url) + "</value></prop></node></item>\n";
}

// A whole profile listing `urls` as recent documents, among unrelated
// settings; without `complete` the closing tag is missing, as in a file
// caught while LibreOffice writes it.
std::string profile_text(const std::vector<std::string>& urls, bool complete = true) {
  // The unrelated Misc item has neither marker, so every profile makes the parser pass over an
  // entry it must ignore.
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<oor:items xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xmlns:oor=\"http://openoffice.org/2001/registry\">\n"
      "<item oor:path=\"/org.openoffice.Office.Common/Misc\"><prop oor:name=\"FirstRun\" "
      "oor:op=\"fuse\"><value>false</value></prop></item>\n";
  // Each URL adds its item-list entry, then its order entry, so order entries appear in the order
  // of `urls`, which the tests expect back.
  for (std::size_t i = 0; i < urls.size(); ++i) {
    text += item_list_entry(urls[i]);
    text += order_entry(urls[i], static_cast<int>(i));
  }
  if (complete) text += "</oor:items>\n";
  return text;
}

// Keeps only the paths, so order can be compared without lock files or holds.
std::vector<std::string> paths_of(const std::vector<RecentDocument>& documents) {
  std::vector<std::string> paths;
  for (const RecentDocument& document : documents) paths.push_back(document.path);
  return paths;
}

// Writes the profile and gives it the last-write time `seconds`, so whether
// two versions look alike to a cheap check is the test's choice.
void write_profile(const fs::path& file, std::string_view text, std::int64_t seconds) {
  platform::testing::write_file(file, text);
  // Access and modification times are both set to `seconds` with zero nanoseconds; flag 0 follows
  // symlinks. Two writes of equal length with equal seconds then have equal stamps.
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// --- names and places ------------------------------------------------------

TEST(LibreOfficeNames, LockFileAndProfileLocation) {
  // The lock name is ".~lock." + name + "#", with spaces and "&" kept as they are.
  EXPECT_EQ(libreoffice_lock_file_name("Q3 plan.xlsx"), ".~lock.Q3 plan.xlsx#");
  EXPECT_EQ(libreoffice_lock_file_name("R&D.xlsm"), ".~lock.R&D.xlsm#");
  // One candidate only: libreoffice/4/user/registrymodifications.xcu under the given configuration
  // folder.
  EXPECT_EQ(
      libreoffice_profile_files("/home/ada/.config"),
      std::vector<fs::path>{"/home/ada/.config/libreoffice/4/user/registrymodifications.xcu"});
}

// --- parsing ---------------------------------------------------------------

TEST(ParseRegistryModifications, TurnsEachEntryUrlIntoALocalPathOrSkipsIt) {
  // lock_file stays empty for rejected cases, where only the missing path is checked.
  struct Case {
    std::string value;
    std::optional<std::string> path;
    std::string lock_file = {};
  };
  // Besides the commented groups: the host "localhost" is accepted in any letter case, white space
  // around the value is trimmed, and the lock file always sits in the decoded path's own folder.
  const Case cases[] = {
      {"file:///home/ada/Q3%20plan.xlsx", "/home/ada/Q3 plan.xlsx",
       "/home/ada/.~lock.Q3 plan.xlsx#"},
      {"file:///a.xlsx", "/a.xlsx", "/.~lock.a.xlsx#"},
      {"file://localhost/home/ada/Book.xlsm", "/home/ada/Book.xlsm", "/home/ada/.~lock.Book.xlsm#"},
      {"file://LocalHost/x/Book.XLSM", "/x/Book.XLSM", "/x/.~lock.Book.XLSM#"},
      {"  file:///home/ada/a.xlsx \n\t", "/home/ada/a.xlsx", "/home/ada/.~lock.a.xlsx#"},
      // Strict percent-decoding, then UTF-8.
      {"file:///home/ada/%C3%A9t%C3%A9%2a%2A.xlsx", "/home/ada/\xC3\xA9t\xC3\xA9**.xlsx",
       "/home/ada/.~lock.\xC3\xA9t\xC3\xA9**.xlsx#"},
      {"file:///home/ada/%G1.xlsx", std::nullopt},
      {"file:///home/ada/a%2.xlsx", std::nullopt},
      {"file:///home/ada/a.xlsx%", std::nullopt},
      {"file:///home/ada/a.xlsx%4", std::nullopt},
      {"file:///home/ada/%FF.xlsx", std::nullopt},
      {"file:///home/ada/%C3.xlsx", std::nullopt},
      {"file:///home/ada/a%00.xlsx", std::nullopt},
      // The only separator is "/": a backslash belongs to the name, and an
      // encoded slash is a slash once decoded.
      {"file:///home/ada/a%5Cb.xlsx", "/home/ada/a\\b.xlsx", "/home/ada/.~lock.a\\b.xlsx#"},
      {"file:///home/ada/sub%2Fa.xlsx", "/home/ada/sub/a.xlsx", "/home/ada/sub/.~lock.a.xlsx#"},
      // Another machine's document has no local path.
      {"file://server/share/Book.xlsx", std::nullopt},
      {"file://localhostile/a.xlsx", std::nullopt},
      {"file://", std::nullopt},
      {"file:///", std::nullopt},
      // Not a file URL.
      {"https://example.com/a.xlsx", std::nullopt},
      {"FILE:///home/ada/a.xlsx", std::nullopt},
      {"file:/home/ada/a.xlsx", std::nullopt},
      {"/home/ada/a.xlsx", std::nullopt},
      // Not a workbook this system reads.
      {"file:///home/ada/a.ods", std::nullopt},
      {"file:///home/ada/a.xls", std::nullopt},
      {"file:///home/ada/a.xlsb", std::nullopt},
      {"file:///home/ada/a.xlsx.bak", std::nullopt},
      {"file:///home/ada/xlsx", std::nullopt},
      {"file:///home/ada/a.xlsx/", std::nullopt},
      // The five predefined entities, each replaced once, &amp; last; nothing
      // else is expanded.
      {"file:///home/ada/R&amp;D.xlsx", "/home/ada/R&D.xlsx", "/home/ada/.~lock.R&D.xlsx#"},
      {"file:///home/ada/&lt;&gt;&quot;&apos;.xlsx", "/home/ada/<>\"'.xlsx",
       "/home/ada/.~lock.<>\"'.xlsx#"},
      {"file:///home/ada/&amp;lt;.xlsx", "/home/ada/&lt;.xlsx", "/home/ada/.~lock.&lt;.xlsx#"},
      {"file:///home/ada/&#47;&xxe;.xlsx", "/home/ada/&#47;&xxe;.xlsx",
       "/home/ada/.~lock.&#47;&xxe;.xlsx#"},
      // Owner files of the spreadsheet program are left to the caller's filter.
      {"file:///home/ada/%7E%24a.xlsx", "/home/ada/~$a.xlsx", "/home/ada/.~lock.~$a.xlsx#"},
  };
  // Each value is wrapped in a whole profile, so it reaches the parser through the same
  // order-entry markers as a real file.
  for (const Case& c : cases) {
    const std::vector<RecentDocument> documents =
        parse_registry_modifications(profile_text({c.value}));
    if (!c.path) {
      // The streamed text is only evaluated when the check fails, so front() is only called on a
      // non-empty vector.
      EXPECT_TRUE(documents.empty()) << c.value << " gave " << documents.front().path;
      continue;
    }
    ASSERT_EQ(documents.size(), 1u) << c.value;
    EXPECT_EQ(documents[0].path, *c.path) << c.value;
    EXPECT_EQ(documents[0].lock_file, fs::path(c.lock_file)) << c.value;
    // A fresh parse never carries a hold.
    EXPECT_EQ(documents[0].skip_until, std::nullopt);
  }
}

TEST(ParseRegistryModifications, ReadsOnlyOrderEntriesByPlainSubstrings) {
  // Both markers as bare text with no XML around them: the parser looks for substrings, not for
  // structure.
  const std::string marks = "['PickList']/OrderList HistoryItemRef ";
  // Each text is split into entries at "<item". An entry counts only if it holds both markers, and
  // its value is the text between its first "<value>" and the next "</value>".
  const struct {
    std::string text;
    std::vector<std::string> paths;
  } cases[] = {
      // In file order, among unrelated settings and the item-list entries.
      {profile_text({"file:///b/2.xlsx", "file:///a/1.xlsx", "file:///c/3.xlsm"}),
       {"/b/2.xlsx", "/a/1.xlsx", "/c/3.xlsm"}},
      // The text before the first separator is an entry like any other.
      {marks + "<value>file:///a/1.xlsx</value>", {"/a/1.xlsx"}},
      // Both markers are needed.
      {"<item ['PickList']/OrderList <value>file:///a/1.xlsx</value>", {}},
      {"<item HistoryItemRef <value>file:///a/1.xlsx</value>", {}},
      // The value runs from the first opening to the first closing after it.
      {"<item " + marks + "</value><value>file:///a/1.xlsx</value><value>file:///b/2.xlsx</value>",
       {"/a/1.xlsx"}},
      {"<item " + marks + "<value>file:///a/1.xlsx", {}},
      // An entry ends where the next one begins.
      {"<item " + marks + "<value>file:///a/1.xlsx<item x</value>", {}},
      // Declarations are text like any other: nothing is expanded.
      {"<!DOCTYPE oor:items [<!ENTITY a \"file:///a/1.xlsx\">]>\n<item " + marks +
           "<value>&a;</value>",
       {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paths_of(parse_registry_modifications(c.text)), c.paths) << c.text;
  }
}

TEST(ParseRegistryModifications, KeepsAtMostTheFirstThousandDocuments) {
  std::vector<std::string> urls;
  // Makes kMaxRecentDocuments + 1 URLs, numbered 0 to the limit.
  for (std::size_t i = 0; i <= kMaxRecentDocuments; ++i) {
    urls.push_back("file:///d/" + std::to_string(i) + ".xlsx");
  }
  const std::vector<RecentDocument> documents = parse_registry_modifications(profile_text(urls));
  // With a limit N, entries 0 to N-1 are kept in file order, and "/d/N.xlsx" is dropped.
  ASSERT_EQ(documents.size(), kMaxRecentDocuments);
  EXPECT_EQ(documents.front().path, "/d/0.xlsx");
  EXPECT_EQ(documents.back().path, "/d/" + std::to_string(kMaxRecentDocuments - 1) + ".xlsx");
}

// --- one profile -------------------------------------------------------------

class ProfileScan : public ::testing::Test {
 protected:
  // Every call passes the same profile_, so its stamp, documents and holds carry over from one
  // scan to the next.
  std::vector<std::string> scan() {
    return read_libreoffice_recent_documents(profile_, clock_, probe_);
  }
  void write(const std::vector<std::string>& urls, std::int64_t seconds, bool complete = true) {
    write_profile(profile_.file, profile_text(urls, complete), seconds);
  }

  TestFolder folder_;
  // Starts with no documents and no stamp, so the first scan always reads the file.
  LibreOfficeProfile profile_{folder_ / "registrymodifications.xcu", {}, std::nullopt, 1s};
  ManualMonotonicClock clock_;
  // The probe takes the clock, so the duration scripted for an answer shows on it; holds are
  // measured from the end of a check.
  ScriptedProbe probe_{&clock_};
};

TEST_F(ProfileScan, ReportsARecentDocumentOnlyWhileItsLockFileExists) {
  write({"file:///home/ada/Q3%20plan.xlsx", "file:///home/ada/other.xlsx"}, 1000);
  // No lock file is set, so nothing is open, yet both lock files are asked for in list order.
  EXPECT_EQ(scan(), std::vector<std::string>{});
  EXPECT_EQ(probe_.asked(), (std::vector<fs::path>{"/home/ada/.~lock.Q3 plan.xlsx#",
                                                   "/home/ada/.~lock.other.xlsx#"}));

  // An empty script makes the lock file answer as present at once.
  probe_.set("/home/ada/.~lock.Q3 plan.xlsx#", {});
  EXPECT_EQ(scan(), std::vector<std::string>{"/home/ada/Q3 plan.xlsx"});
  probe_.remove("/home/ada/.~lock.Q3 plan.xlsx#");
  EXPECT_EQ(scan(), std::vector<std::string>{});
}

TEST_F(ProfileScan, RereadsTheFileOnlyWhenItsTimeOrSizeChanged) {
  probe_.set("/a/.~lock.1.xlsx#", {});
  probe_.set("/b/.~lock.2.xlsx#", {});
  write({"file:///a/1.xlsx"}, 1000);
  EXPECT_EQ(scan(), std::vector<std::string>{"/a/1.xlsx"});
  // After a complete read the stored stamp equals the file's current stamp.
  EXPECT_EQ(profile_.stamp, platform::read_file_stamp(profile_.file));

  // Same size, same time: taken as unchanged, so not read.
  write({"file:///b/2.xlsx"}, 1000);
  EXPECT_EQ(scan(), std::vector<std::string>{"/a/1.xlsx"});

  // Only the time changes, one second later, and that is enough to reread.
  write({"file:///b/2.xlsx"}, 1001);
  EXPECT_EQ(scan(), std::vector<std::string>{"/b/2.xlsx"});

  // Same time as before, but two entries make the file longer, so the size change forces a reread.
  write({"file:///b/2.xlsx", "file:///a/1.xlsx"}, 1001);
  EXPECT_EQ(scan(), (std::vector<std::string>{"/b/2.xlsx", "/a/1.xlsx"}));
}

TEST_F(ProfileScan, AFileWithoutItsClosingTagIsUsedAndReadAgainNextTime) {
  probe_.set("/a/.~lock.1.xlsx#", {});
  probe_.set("/b/.~lock.2.xlsx#", {});
  write({"file:///a/1.xlsx"}, 1000, /*complete=*/false);
  EXPECT_EQ(scan(), std::vector<std::string>{"/a/1.xlsx"});
  // The unfinished file is used, but no stamp is stored.
  EXPECT_EQ(profile_.stamp, std::nullopt);

  // Same time, and the same size as the first write, yet it is reread, because no stamp was kept.
  write({"file:///b/2.xlsx"}, 1000, /*complete=*/false);
  EXPECT_EQ(scan(), std::vector<std::string>{"/b/2.xlsx"});

  // Trailing white space after the closing tag still makes it complete.
  write_profile(profile_.file, profile_text({"file:///b/2.xlsx"}) + " \r\n\n", 1000);
  EXPECT_EQ(scan(), std::vector<std::string>{"/b/2.xlsx"});
  // Complete this time, so a stamp is stored and later scans may skip the read.
  EXPECT_NE(profile_.stamp, std::nullopt);
}

TEST_F(ProfileScan, AProfileThatVanishesForgetsItsDocuments) {
  probe_.set("/a/.~lock.1.xlsx#", {});
  write({"file:///a/1.xlsx"}, 1000);
  EXPECT_EQ(scan(), std::vector<std::string>{"/a/1.xlsx"});

  fs::remove(profile_.file);
  probe_.forget_asked();
  // A missing file clears the list and stamp, and no lock file is asked for.
  EXPECT_EQ(scan(), std::vector<std::string>{});
  EXPECT_TRUE(profile_.documents.empty());
  EXPECT_EQ(profile_.stamp, std::nullopt);
  EXPECT_TRUE(probe_.asked().empty());
}

TEST_F(ProfileScan, AProfileThatCannotBeReadKeepsThePreviousDocuments) {
  const fs::path& file = profile_.file;
  const struct {
    std::string name;
    std::function<void()> spoil;
  } spoilers[] = {
      {"not UTF-8", [&] { write_profile(file, profile_text({"file:///b/\xFF.xlsx"}), 2000); }},
      {"a folder", [&] { fs::create_directory(file); }},
      // A FIFO would block an ordinary open until a writer came.
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      // Sparse, so the test costs no disk space; never read at all.
      {"too large",
       [&] {
         // Written, then stretched past kMaxLibreOfficeProfileBytes, so only the size shows it is
         // too large.
         write_profile(file, profile_text({"file:///b/2.xlsx"}), 2000);
         fs::resize_file(file, kMaxLibreOfficeProfileBytes + 1);
       }},
  };
  // Both lock files exist, so a wrongly adopted "/b/..." list would show in the result.
  probe_.set("/a/.~lock.1.xlsx#", {});
  probe_.set("/b/.~lock.2.xlsx#", {});
  for (const auto& spoiler : spoilers) {
    SCOPED_TRACE(spoiler.name);
    std::error_code ignored;
    // Clears a folder or FIFO left by the previous spoiler; the error_code form ignores an absent
    // path.
    fs::remove_all(file, ignored);
    write({"file:///a/1.xlsx"}, 1000);
    // Rebuilds the same starting state for each spoiler: one read list and a stored stamp.
    ASSERT_EQ(scan(), std::vector<std::string>{"/a/1.xlsx"});

    // Removed first, since making a folder or FIFO on an existing path would fail.
    fs::remove(file);
    spoiler.spoil();
    EXPECT_EQ(scan(), std::vector<std::string>{"/a/1.xlsx"});
    EXPECT_EQ(profile_.stamp, std::nullopt) << "a failed read must be tried again";
  }
}

TEST_F(ProfileScan, ASlowCheckPutsEveryDocumentOfThatFolderOnHold) {
  write({"file:///mnt/share/a.xlsx", "file:///mnt/share/b.xlsx", "file:///home/ada/c.xlsx",
         "file:///mnt/share/sub/d.xlsx"},
        1000);
  // a is found, but the check takes 2 s.
  probe_.set("/mnt/share/.~lock.a.xlsx#", {ProbeAnswer::file, 2s});
  probe_.set("/mnt/share/.~lock.b.xlsx#", {});
  probe_.set("/home/ada/.~lock.c.xlsx#", {});
  probe_.set("/mnt/share/sub/.~lock.d.xlsx#", {});

  // The slow check still counts; b is put on hold before its turn.
  EXPECT_EQ(scan(), (std::vector<std::string>{"/mnt/share/a.xlsx", "/home/ada/c.xlsx",
                                              "/mnt/share/sub/d.xlsx"}));
  EXPECT_EQ(probe_.asked(),
            (std::vector<fs::path>{"/mnt/share/.~lock.a.xlsx#", "/home/ada/.~lock.c.xlsx#",
                                   "/mnt/share/sub/.~lock.d.xlsx#"}));

  // The hold runs 300 s from the end of the slow check.
  clock_.advance(300s - 1ns);
  probe_.forget_asked();
  EXPECT_EQ(scan(), (std::vector<std::string>{"/home/ada/c.xlsx", "/mnt/share/sub/d.xlsx"}));
  EXPECT_EQ(probe_.asked(),
            (std::vector<fs::path>{"/home/ada/.~lock.c.xlsx#", "/mnt/share/sub/.~lock.d.xlsx#"}));

  probe_.set("/mnt/share/.~lock.a.xlsx#", {});
  // The clock reaches 302 s. a now answers at once, both holds lapse, and all four are reported in
  // list order.
  clock_.advance(1ns);
  EXPECT_EQ(scan(), (std::vector<std::string>{"/mnt/share/a.xlsx", "/mnt/share/b.xlsx",
                                              "/home/ada/c.xlsx", "/mnt/share/sub/d.xlsx"}));
  EXPECT_EQ(profile_.documents[1].skip_until, std::nullopt);
}

TEST_F(ProfileScan, SlowMeansOneSecondOrLongerOrNoAnswerInTime) {
  // Boundary cases: 1 s minus 1 ns is fast, exactly 1 s is slow even when found, and a missing
  // file found slowly is slow. A timeout is slow whatever the clock shows.
  const struct {
    ScriptedProbe::Script script;
    bool reported;
    bool on_hold;
  } cases[] = {
      {{ProbeAnswer::file, 1s - 1ns}, true, false},
      {{ProbeAnswer::file, 1s}, true, true},
      {{ProbeAnswer::no_file, 1s}, false, true},
      // Told by the probe, however little time the clock saw go by.
      {{ProbeAnswer::timed_out, 0s}, false, true},
  };
  write({"file:///mnt/share/a.xlsx", "file:///mnt/share/b.xlsx"}, 1000);
  probe_.set("/mnt/share/.~lock.b.xlsx#", {});
  for (const auto& c : cases) {
    // Clearing documents and stamp makes each case reread the list, with no hold left over from
    // the case before.
    profile_.documents.clear();
    profile_.stamp.reset();
    probe_.set("/mnt/share/.~lock.a.xlsx#", c.script);
    const std::vector<std::string> open = scan();
    // a is first in the list, so it is reported only if it leads the result.
    EXPECT_EQ(!open.empty() && open.front() == "/mnt/share/a.xlsx", c.reported);
    // documents[1] is b, in a's folder, which is held only when a's check was slow.
    EXPECT_EQ(profile_.documents[1].skip_until.has_value(), c.on_hold);
  }
}

TEST_F(ProfileScan, AHoldOutlivesARereadOfTheList) {
  write({"file:///mnt/share/a.xlsx"}, 1000);
  probe_.set("/mnt/share/.~lock.a.xlsx#", {ProbeAnswer::timed_out, 0s});
  EXPECT_EQ(scan(), std::vector<std::string>{});
  const std::optional<core::MonotonicTime> hold = profile_.documents[0].skip_until;
  ASSERT_NE(hold, std::nullopt);

  probe_.forget_asked();
  // The reread moves a to the second place.
  write({"file:///home/ada/new.xlsx", "file:///mnt/share/a.xlsx"}, 1001);
  scan();
  EXPECT_EQ(profile_.documents[0].skip_until, std::nullopt);
  // The hold follows the path, not the position, and keeps its end time.
  EXPECT_EQ(profile_.documents[1].skip_until, hold);
  // Only the new document is checked; a is still on hold and is skipped.
  EXPECT_EQ(probe_.asked(), std::vector<fs::path>{"/home/ada/.~lock.new.xlsx#"});
}

// --- the process-wide scan -------------------------------------------------

TEST(LibreOfficeDocuments, WithoutAConfigurationFolderThereIsNothingForGood) {
  TestFolder folder;
  int lookups = 0;
  std::optional<fs::path> answer;
  ManualMonotonicClock clock;
  ScriptedProbe probe(&clock);
  LibreOfficeDocuments documents(
      [&] {
        ++lookups;
        return answer;
      },
      clock, probe);

  // The lookup finds no folder, and that answer is kept for good.
  EXPECT_EQ(documents.list_open_documents(), std::vector<std::string>{});
  // A folder that appears later is not looked for again.
  answer = folder.path();
  EXPECT_EQ(documents.list_open_documents(), std::vector<std::string>{});
  // The later folder is never seen: one lookup in all.
  EXPECT_EQ(lookups, 1);
}

TEST(LibreOfficeDocuments, FindsAnOpenDocumentThroughTheRealFileSystem) {
  TestFolder folder;
  const fs::path config = folder / "config";
  const fs::path documents_folder = folder / "My Documents";
  fs::create_directories(config / "libreoffice" / "4" / "user");
  fs::create_directories(documents_folder);
  platform::testing::write_file(documents_folder / "R&D plan.xlsx", "PK");
  // closed.xlsx has no lock file, so it must not be reported.
  platform::testing::write_file(documents_folder / "closed.xlsx", "PK");
  platform::testing::write_file(documents_folder / ".~lock.R&D plan.xlsx#", "ada,host");
  // The folder goes into the URL unencoded, space included. Only the file name is percent-encoded:
  // "%26" decodes to "&" and "%20" to a space.
  const std::string base = "file://" + documents_folder.string();
  platform::testing::write_file(config / "libreoffice" / "4" / "user" / "registrymodifications.xcu",
                                profile_text({base + "/R%26D%20plan.xlsx", base + "/closed.xlsx"}));

  // The real probe, with a deadline only a hung look could miss.
  platform::DeadlineFileProbe probe(
      platform::DeadlineProbeOptions{60s, 16, platform::names_existing_file});
  LibreOfficeDocuments documents([&] { return std::optional<fs::path>(config); },
                                 core::SteadyClock::instance(), probe);
  EXPECT_EQ(documents.list_open_documents(),
            std::vector<std::string>{(documents_folder / "R&D plan.xlsx").string()});
}

TEST(LibreOfficeDocuments, ASecondCallerGetsTheLastResultWhileAScanRuns) {
  TestFolder folder;
  const fs::path profile = folder / "libreoffice" / "4" / "user" / "registrymodifications.xcu";
  fs::create_directories(profile.parent_path());
  platform::testing::write_file(profile, profile_text({"file:///a/1.xlsx"}));
  ManualMonotonicClock clock;
  ScriptedProbe probe(&clock);
  probe.set("/a/.~lock.1.xlsx#", {});
  LibreOfficeDocuments documents([&] { return std::optional<fs::path>(folder.path()); }, clock,
                                 probe);
  // The first scan finds the lock file and stores its result.
  ASSERT_EQ(documents.list_open_documents(), std::vector<std::string>{"/a/1.xlsx"});

  // The next scan stops inside its lock-file check and will find it gone.
  probe.remove("/a/.~lock.1.xlsx#");
  // The probe stops the next check until release(), so the scanner thread sits inside its scan.
  probe.hold_next();
  std::vector<std::string> scanned = {"not yet"};
  std::thread scanner([&] { scanned = documents.list_open_documents(); });
  probe.wait_until_held();

  // Arriving while a scan runs, this caller gets the stored result at once.
  EXPECT_EQ(documents.list_open_documents(), std::vector<std::string>{"/a/1.xlsx"});
  // Two checks in all: one from the first scan and the held one; this call added none.
  EXPECT_EQ(probe.asked().size(), 2u) << "the second caller must not scan";

  probe.release();
  scanner.join();
  // Released, the scan finds the lock file gone and reports nothing.
  EXPECT_EQ(scanned, std::vector<std::string>{});
  // The finished scan is now what everyone gets.
  probe.hold_next();
  std::thread again([&] { scanned = documents.list_open_documents(); });
  probe.wait_until_held();
  // During another held scan, callers now get the finished scan's empty result.
  EXPECT_EQ(documents.list_open_documents(), std::vector<std::string>{});
  probe.release();
  again.join();
}

}  // namespace
}  // namespace morvek::app
