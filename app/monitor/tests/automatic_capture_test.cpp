// The automatic capture pass on a real data folder: settings as the page
// saves them, a recording capture where the outcome is what matters, and the
// real capture where the history itself must show the result.

#include "app/monitor/automatic_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/monitor/tests/monitoring_test_support.h"
#include "app/storage/disk_space.h"
#include "app/storage/history_commands.h"
#include "app/storage/workbook_key.h"

namespace morvek::app {
namespace {

using ::testing::ElementsAre;
using testing::FakeCapture;
using ::testing::IsEmpty;
using testing::MonitoringFixture;

using Call = FakeCapture::Call;

// Each case gives the monitored list as stored, the open workbooks discovered and the expected
// capture list. Monitored entries stay as they are, duplicates included. A discovered text joins
// only if no earlier entry has exactly that text, so a later repeat of it is dropped.
TEST(AutomaticCaptureList, KeepsTheMonitoredAsStoredThenAddsEachOpenTextNotListedYet) {
  struct Case {
    std::vector<std::string> monitored;
    std::vector<std::string> discovered;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{}, {}, {}},
      {{"/b/a.xlsx", "/b/a.xlsx"}, {}, {"/b/a.xlsx", "/b/a.xlsx"}},
      {{"/b/a.xlsx"}, {"/b/a.xlsx", "/b/c.xlsx"}, {"/b/a.xlsx", "/b/c.xlsx"}},
      // Texts compare exactly: letter case and spelling count.
      {{"/b/a.xlsx"}, {"/b/A.xlsx", "/b/./a.xlsx"}, {"/b/a.xlsx", "/b/A.xlsx", "/b/./a.xlsx"}},
      {{}, {"/b/c.xlsx", "/b/d.xlsm", "/b/c.xlsx"}, {"/b/c.xlsx", "/b/d.xlsm"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(automatic_capture_list(c.monitored, c.discovered), c.expected);
  }
}

// Only the Automatic mode captures, reports or emits. OnSave and Manual leave the captures, the
// errors and the update count at zero in both halves of each case.
TEST(AutomaticCapturePass, CapturesOnlyInTheAutomaticMode) {
  struct Case {
    TrackingMode mode;
    bool captures;
  };
  for (const Case c : {Case{TrackingMode::Automatic, true}, Case{TrackingMode::OnSave, false},
                       Case{TrackingMode::Manual, false}}) {
    SCOPED_TRACE(std::string(tracking_mode_name(c.mode)));
    MonitoringFixture f;
    const std::string plan = f.workbook("Plan.xlsx");
    f.monitor(plan);
    f.set_mode(c.mode);
    // Outside the automatic mode not even the space is checked.
    f.free_space = 1;
    // The armed failure means any capture would leave an error. In the automatic mode the one
    // error of the first pass is the low-space pause instead, since no capture runs at all.
    f.capture.fail(plan, "boom");
    run_automatic_capture_pass(*f.storage, *f.app, f.sources());
    EXPECT_EQ(f.capture.take().size(), 0u);
    EXPECT_EQ(f.errors().errors.size(), c.captures ? 1u : 0u);

    // 100 shifted left by 30 is 100 × 2^30 bytes, far above the low-space threshold, so the second
    // pass may capture.
    f.free_space = std::uint64_t{100} << 30;
    // The single update expected in the automatic mode shows that the capture of this second pass
    // succeeds.
    f.capture.reset();
    run_automatic_capture_pass(*f.storage, *f.app, f.sources());
    EXPECT_EQ(f.capture.take().size(), c.captures ? 1u : 0u);
    EXPECT_EQ(f.updates(), c.captures ? 1u : 0u);
  }
}

// The flag given to set_mode decides whether open workbooks are added. The order is the monitored
// list first, then the discovered texts not yet listed, so plan, listed in both, is captured once.
TEST(AutomaticCapturePass, CapturesTheMonitoredThenTheOpenWorkbooksOnlyWhenAskedFor) {
  MonitoringFixture f;
  const std::string plan = f.workbook("Plan.xlsx");
  const std::string budget = f.workbook("Budget.xlsm");
  f.monitor(plan);
  f.open_workbooks = {budget, plan};

  f.set_mode(TrackingMode::Automatic, false);
  run_automatic_capture_pass(*f.storage, *f.app, f.sources());
  EXPECT_THAT(f.capture.take(), ElementsAre(Call{plan, "Auto-snapshot"}));

  f.set_mode(TrackingMode::Automatic, true);
  run_automatic_capture_pass(*f.storage, *f.app, f.sources());
  EXPECT_THAT(f.capture.take(),
              ElementsAre(Call{plan, "Auto-snapshot"}, Call{budget, "Auto-snapshot"}));
  // However many snapshots a pass made, one event.
  EXPECT_EQ(f.updates(), 2u);
}

TEST(AutomaticCapturePass, AllFailuresOfAPassBecomeOneCaptureErrorInListOrder) {
  MonitoringFixture f;
  const std::string a = f.workbook("A.xlsx");
  const std::string b = f.workbook("B.xlsx");
  const std::string c = f.workbook("C.xlsx");
  for (const std::string& path : {a, b, c}) f.monitor(path);
  f.set_mode(TrackingMode::Automatic);
  // Two of the three captures fail. The pass still tries all three and joins the failures into one
  // error of "<path>: <text>" lines in list order, separated by a newline. It still emits one
  // update, for the snapshot of b.
  f.capture.fail(a, "Failed to read workbook: broken");
  f.capture.fail(c, "Workbook too large to capture: big");

  run_automatic_capture_pass(*f.storage, *f.app, f.sources());
  // A failure never stops the pass.
  EXPECT_EQ(f.capture.take().size(), 3u);
  EXPECT_THAT(f.errors().errors, ElementsAre(a + ": Failed to read workbook: broken\n" + c +
                                             ": Workbook too large to capture: big"));
  EXPECT_EQ(f.updates(), 1u);

  // The same failures a minute later add nothing new.
  const std::uint64_t revision = f.errors().revision;
  // Repeating the same failures leaves the single error and its revision number unchanged.
  run_automatic_capture_pass(*f.storage, *f.app, f.sources());
  EXPECT_EQ(f.errors().errors.size(), 1u);
  EXPECT_EQ(f.errors().revision, revision);
}

TEST(AutomaticCapturePass, LowSpacePausesCaptureAndIsReportedOncePerPause) {
  MonitoringFixture f;
  const std::string plan = f.workbook("Plan.xlsx");
  f.set_mode(TrackingMode::Automatic);

  // Nothing to capture: the space is still checked.
  f.free_space = kLowDiskBytes - 1;
  run_automatic_capture_pass(*f.storage, *f.app, f.sources());
  EXPECT_THAT(f.errors().errors, ElementsAre(std::string(kCapturePausedText)));
  // The pause is also kept as a flag in storage, which the resuming pass clears.
  EXPECT_TRUE(f.storage->capture_paused().load());

  f.monitor(plan);
  // While the pause lasts, a further low-space pass captures nothing even with plan monitored. It
  // adds no error revision and emits no update.
  const std::uint64_t revision = f.errors().revision;
  run_automatic_capture_pass(*f.storage, *f.app, f.sources());
  EXPECT_THAT(f.capture.take(), IsEmpty());
  EXPECT_EQ(f.errors().revision, revision);
  EXPECT_EQ(f.updates(), 0u);

  f.free_space = kLowDiskBytes;
  run_automatic_capture_pass(*f.storage, *f.app, f.sources());
  EXPECT_THAT(f.capture.take(), ElementsAre(Call{plan, "Auto-snapshot"}));
  EXPECT_FALSE(f.storage->capture_paused().load());
}

TEST(AutomaticCapturePass, SettingsThatCannotBeLoadedSkipThePassAndAreReportedAsOneError) {
  MonitoringFixture f;
  const std::string plan = f.workbook("Plan.xlsx");
  f.monitor(plan);
  f.set_mode(TrackingMode::Automatic);
  // Text that is not JSON makes loading fail on every pass. Two passes still leave exactly one
  // error, and nothing is captured.
  testing::write_file(f.data / "settings.json", "{ not json");

  for (int pass = 0; pass < 2; ++pass) {
    run_automatic_capture_pass(*f.storage, *f.app, f.sources());
  }
  EXPECT_THAT(f.capture.take(), IsEmpty());
  const std::vector<std::string> errors = f.errors().errors;
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], ::testing::StartsWith("Cannot load automatic capture settings: "
                                               "Failed to deserialize settings: "));

  // A second fixture covers the other failure, a poisoned settings lock, whose text follows the
  // same prefix.
  MonitoringFixture g;
  testing::poison(g.storage->settings());
  run_automatic_capture_pass(*g.storage, *g.app, g.sources());
  EXPECT_THAT(g.errors().errors,
              ElementsAre("Cannot load automatic capture settings: Settings lock poisoned"));
}

TEST(AutomaticCapturePass, WithTheRealCaptureAnUnchangedWorkbookMakesNoSnapshotNoErrorNoEvent) {
  MonitoringFixture f;
  const std::string plan = f.workbook("Plan.xlsx");
  f.monitor(plan);
  // The same file open under another spelling is captured again and found
  // unchanged.
  f.open_workbooks = {(f.books / "." / "Plan.xlsx").string()};
  f.set_mode(TrackingMode::Automatic, true);
  // The open workbooks come from the fixture's list, and the second member of MonitoringSources is
  // left empty. with_real_sources runs the pass with the real capture.
  const MonitoringSources real{[&f] { return f.open_workbooks; }, {}};
  // The history is looked up by the key derived from plan's own path. A single snapshot after the
  // first pass shows that the "." spelling fed the same history and was found unchanged.
  const std::string key = workbook_key_from_path(plan)->key;

  run_automatic_capture_pass(*f.storage, *f.app, with_real_sources(real));
  auto snapshots = get_snapshots(*f.storage, key);
  ASSERT_TRUE(snapshots);
  ASSERT_EQ(snapshots->size(), 1u);
  EXPECT_EQ((*snapshots)[0].message, "Auto-snapshot");
  EXPECT_EQ(f.updates(), 1u);

  // A pass over unchanged files adds no snapshot, no update and no error.
  run_automatic_capture_pass(*f.storage, *f.app, with_real_sources(real));
  EXPECT_EQ(get_snapshots(*f.storage, key)->size(), 1u);
  EXPECT_EQ(f.updates(), 1u);
  EXPECT_THAT(f.errors().errors, IsEmpty());

  // Writing a different one-value workbook over plan makes the next pass add exactly one snapshot
  // and one update.
  testing::write_file(plan, testing::one_value_workbook(2));
  run_automatic_capture_pass(*f.storage, *f.app, with_real_sources(real));
  EXPECT_EQ(get_snapshots(*f.storage, key)->size(), 2u);
  EXPECT_EQ(f.updates(), 2u);
}

}  // namespace
}  // namespace morvek::app
