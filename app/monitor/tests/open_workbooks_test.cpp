/*
 * Tests how open workbooks are found. One part lists a spreadsheet program's workbooks through
 * scripted fakes, another filters paths to existing absolute .xlsx and .xlsm files through a
 * scripted probe, and a third merges both finders. ProgramScript is shared by reference between
 * FakeProgram and FakeCollection, so after a call the test can read how often it attached, which
 * item indices were asked and whether the session was released. The last tests use the platform's
 * real source and probe on a temporary folder, and check the file-name helpers.
 */
#include "app/monitor/open_workbooks.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/monitor/tests/probe_fakes.h"
#include "app/monitor/workbook_file_name.h"
#include "platform/tests/test_folder.h"

namespace morvek::app {
namespace {

namespace fs = std::filesystem;
using platform::ProbeAnswer;
using testing::ScriptedProbe;
using Strings = std::vector<std::string>;

// What a fake spreadsheet program answers, and what it was asked.
struct ProgramScript {
  // When set, attach fails with this text and no collection is created.
  std::optional<std::string> attach_error;
  core::Result<std::int32_t> count = 0;
  // Item i's answer is items[i - 1]; items past the end fail.
  std::vector<core::Result<std::string>> items;

  // Filled in by the fakes during the call, for the test to check afterwards.
  int attached = 0;
  std::vector<std::int32_t> asked;
  bool released = false;
};

ProgramScript not_running() {
  ProgramScript script;
  script.attach_error = std::string(platform::kSpreadsheetProgramNotRunning);
  return script;
}

ProgramScript running(core::Result<std::int32_t> count,
                      std::vector<core::Result<std::string>> items) {
  ProgramScript script;
  script.count = std::move(count);
  script.items = std::move(items);
  return script;
}

class FakeCollection final : public platform::OpenWorkbookCollection {
 public:
  explicit FakeCollection(ProgramScript& script) : script_(script) {}
  // Destroying the collection marks the session as released.
  ~FakeCollection() override { script_.released = true; }

  core::Result<std::int32_t> count() override { return script_.count; }
  core::Result<std::string> full_name(std::int32_t index) override {
    script_.asked.push_back(index);
    // Indices are 1-based: with five items, index 5 answers items[4], while 0, negatives and 6
    // fail.
    if (index < 1 || static_cast<std::size_t>(index) > script_.items.size()) {
      return core::make_error("Item failed");
    }
    return script_.items[static_cast<std::size_t>(index) - 1];
  }

 private:
  ProgramScript& script_;
};

class FakeProgram final : public platform::OpenWorkbookSource {
 public:
  explicit FakeProgram(ProgramScript& script) : script_(script) {}
  core::Result<std::unique_ptr<platform::OpenWorkbookCollection>> attach() override {
    ++script_.attached;
    if (script_.attach_error) return core::make_error(*script_.attach_error);
    return std::unique_ptr<platform::OpenWorkbookCollection>(
        std::make_unique<FakeCollection>(script_));
  }

 private:
  ProgramScript& script_;
};

core::Result<std::string> name(std::string text) { return text; }
core::Result<std::string> failed() { return core::make_error("FullName failed"); }

TEST(SpreadsheetProgramWorkbooks, EveryProblemOnlyShortensTheList) {
  struct Case {
    std::string label;
    ProgramScript script;
    Strings names;
    std::vector<std::int32_t> asked;
  };
  // With an unreadable count, zero or -3, no item is asked even though items exist. In the last
  // case the failed second item and the empty third name are dropped; "Book1" stays, since this
  // step does not filter names.
  Case cases[] = {
      {"not running", not_running(), {}, {}},
      {"count unreadable", running(core::make_error("Count failed"), {name("/w/a.xlsx")}), {}, {}},
      {"none open", running(0, {name("/w/a.xlsx")}), {}, {}},
      {"negative count", running(-3, {name("/w/a.xlsx")}), {}, {}},
      {"in the program's order, bad items skipped, empty names dropped",
       running(5, {name("/w/b.xlsx"), failed(), name(""), name("Book1"), name("/w/a.xlsm")}),
       {"/w/b.xlsx", "Book1", "/w/a.xlsm"},
       {1, 2, 3, 4, 5}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeProgram program(c.script);
    EXPECT_EQ(list_spreadsheet_program_workbooks(program), c.names);
    EXPECT_EQ(c.script.attached, 1);
    EXPECT_EQ(c.script.asked, c.asked);
    // Whatever happened, the session ended before the call returned.
    EXPECT_EQ(c.script.released, !c.script.attach_error.has_value());
  }
}

TEST(KeepCapturableWorkbooks, KeepsExistingAbsoluteWorkbookPathsOnly) {
  const struct {
    std::string path;
    ProbeAnswer exists;
    bool kept;
    bool probed;
  } cases[] = {
      {"/home/ada/a.xlsx", ProbeAnswer::file, true, true},
      {"/home/ada/B.XLSM", ProbeAnswer::file, true, true},
      {"/home/ada/~a.xlsx", ProbeAnswer::file, true, true},
      {"/home/ada/a~$.xlsx", ProbeAnswer::file, true, true},
      // Not an absolute path: a bare title, a web address, a relative path.
      {"Book1", ProbeAnswer::file, false, false},
      {"https://example.com/a.xlsx", ProbeAnswer::file, false, false},
      {"home/ada/a.xlsx", ProbeAnswer::file, false, false},
      // Not an .xlsx or .xlsm file.
      {"/home/ada/a.xls", ProbeAnswer::file, false, false},
      {"/home/ada/a.csv", ProbeAnswer::file, false, false},
      {"/home/ada/a.xlsxx", ProbeAnswer::file, false, false},
      {"/home/ada/xlsx", ProbeAnswer::file, false, false},
      {"/home/ada/a.xlsx/", ProbeAnswer::file, false, false},
      // The program's owner file beside an open workbook.
      {"/home/ada/~$a.xlsx", ProbeAnswer::file, false, false},
      // Deleted after opening, a folder, or on a share that did not answer.
      {"/home/ada/gone.xlsx", ProbeAnswer::no_file, false, true},
      {"/mnt/hung/a.xlsx", ProbeAnswer::timed_out, false, true},
      // A NUL: the name would end there, so a workbook's name hides
      // another file, and the other way round.
      {std::string("/home/ada/a.xlsx\0.csv", 21), ProbeAnswer::file, false, false},
      {std::string("/home/ada/a.csv\0.xlsx", 21), ProbeAnswer::file, false, false},
  };
  for (const auto& c : cases) {
    ScriptedProbe probe;
    probe.set(c.path, {c.exists, {}});
    EXPECT_EQ(keep_capturable_workbooks({c.path}, probe), c.kept ? Strings{c.path} : Strings{})
        << c.path;
    // Paths rejected by their shape never reach the probe; only names that pass those checks are
    // probed. "~a.xlsx" and "a~$.xlsx" are kept, because only a name starting with "~$" is treated
    // as an owner file.
    EXPECT_EQ(probe.asked().size(), c.probed ? 1u : 0u) << c.path;
  }
}

TEST(DiscoverOpenWorkbooks, TheProgramsWorkbooksComeFirstAndEachPathOnce) {
  // "/w/gone.xlsx" has no probe entry and is dropped.
  ProgramScript script = running(3, {name("/w/a.xlsx"), name("/w/gone.xlsx"), name("/w/b.xlsx")});
  FakeProgram program(script);
  ScriptedProbe probe;
  for (const char* path : {"/w/a.xlsx", "/w/b.xlsx", "/w/c.xlsm"}) probe.set(path, {});
  const OpenWorkbookFinders finders{
      program,
      [] {
        // The program gives a, then b; this finder adds c, and its repeated b, a and c each appear
        // only once.
        return Strings{"/w/b.xlsx", "/w/c.xlsm", "/w/a.xlsx", "/w/c.xlsm"};
      },
      probe};

  EXPECT_EQ(discover_open_workbooks(finders), (Strings{"/w/a.xlsx", "/w/b.xlsx", "/w/c.xlsm"}));
}

TEST(DiscoverOpenWorkbooks, WithoutTheProgramOnlyLibreOfficesDocumentsRemain) {
  ProgramScript script = not_running();
  FakeProgram program(script);
  ScriptedProbe probe;
  probe.set("/w/a.xlsx", {});
  const OpenWorkbookFinders finders{program,
                                    [] {
                                      // The .ods document is dropped by extension.
                                      return Strings{"/w/a.ods", "/w/a.xlsx"};
                                    },
                                    probe};
  EXPECT_EQ(discover_open_workbooks(finders), Strings{"/w/a.xlsx"});
}

TEST(DiscoverOpenWorkbooks, ChecksFilesOnThisPlatformWithTheRealProbe) {
  platform::testing::TestFolder folder;
  platform::testing::write_file(folder / "open.xlsx", "PK");
  platform::testing::write_file(folder / "deleted.xlsx", "PK");
  fs::remove(folder / "deleted.xlsx");
  fs::create_directory(folder / "folder.xlsm");
  std::unique_ptr<platform::OpenWorkbookSource> program = platform::make_open_workbook_source();
  platform::DeadlineFileProbe probe(
      platform::DeadlineProbeOptions{std::chrono::seconds(60), 16, platform::names_existing_file});
  const Strings libreoffice = {(folder / "deleted.xlsx").string(),
                               (folder / "folder.xlsm").string(), (folder / "open.xlsx").string()};
  const OpenWorkbookFinders finders{*program, [&] { return libreoffice; }, probe};

  // The deleted file and the directory both fail the real probe, so only open.xlsx remains.
  EXPECT_EQ(discover_open_workbooks(finders), Strings{(folder / "open.xlsx").string()});
}

TEST(WorkbookFileName, ExtensionIsTheTextAfterTheLastDotOfTheLastComponent) {
  const struct {
    std::string_view path;
    std::string_view last;
    bool workbook;
  } cases[] = {
      {"/w/a.xlsx", "a.xlsx", true},
      {"/w/a.XlSm", "a.XlSm", true},
      {"/w.xlsx/a", "a", false},
      {"a.b.xlsm", "a.b.xlsm", true},
      {"/w/.xlsx", ".xlsx", true},
      {"/w/a.xlsx.tmp", "a.xlsx.tmp", false},
      {"/w/a.", "a.", false},
      {"/w/", "", false},
      {"/w/a.xls\xC3\xA9", "a.xls\xC3\xA9", false},
  };
  // Only the last component counts: "/w.xlsx/a" is not a workbook, while ".xlsx" and mixed case
  // are. "a.xlsx.tmp", "a." and an empty last component fail, as does an extension followed by
  // non-ASCII bytes.
  for (const auto& c : cases) {
    EXPECT_EQ(last_path_component(c.path), c.last) << c.path;
    EXPECT_EQ(has_workbook_extension(c.last), c.workbook) << c.path;
  }
}

}  // namespace
}  // namespace morvek::app
