// The retention limit: which snapshots it selects, the preview, saving a
// limit against the count the user confirmed, and applying the saved limit.

#include "app/storage/retention.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/storage/history_commands.h"
#include "app/storage/purge.h"
#include "app/storage/settings_commands.h"
#include "app/storage/tests/purge_test_support.h"
#include "app/storage/tests/storage_test_support.h"
#include "platform/storage_file.h"
#include "vcs-graph/tests/graph_fixtures.h"

namespace morvek::app {
namespace {

using graph::NodeState;
using graph::testing::id;
using graph::testing::id_set;
using graph::testing::text;
using graph::testing::utc;
using testing::capture_objects;
using testing::Captured;
using ::testing::HasSubstr;
using testing::history_of;
using testing::history_on_disk;
using testing::install;
using testing::kBudgetKey;
using testing::kPlanKey;
using testing::node_with;
using testing::payload_text;
using testing::put;
using testing::StorageFixture;
using testing::stored;

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::nanoseconds;

// Every case uses this fixed now, so each cutoff and timestamp below is exact.
const core::UtcTime kRetentionNow = utc(2025, 6, 1, 12);

// Builds fixture node n at the given time. With no parents it is a root, and it is Active unless a
// state is given.
graph::SnapshotNode at(std::uint32_t n, core::UtcTime time, NodeState state = NodeState::Active,
                       std::initializer_list<std::uint32_t> parents = {}) {
  graph::SnapshotNode out = graph::testing::node(n, parents, state);
  out.timestamp = time;
  return out;
}

// Adds the nodes, moved in, then points each named branch at node n.
graph::VersionGraph graph_of(std::vector<graph::SnapshotNode> nodes,
                             std::vector<std::pair<std::string, std::uint32_t>> branches) {
  graph::VersionGraph graph;
  for (auto& n : nodes) graph::testing::add(graph, std::move(n));
  for (const auto& [name, n] : branches) graph::testing::branch(graph, name, n);
  return graph;
}

// Each case lists the ids select_retention_removals must return, not the ones kept. First case
// traced: 4 is newest but Archived, so it is neither removed nor counted; 3 is the newest Active
// and fills the one place; 1 and 2 are returned. In the second, main on 4 and side on 2 keep both
// heads, and 4 also fills the one place, which leaves 1 and 3.
TEST(RetentionSelection, Cases) {
  const auto day = hours(24);
  const auto old = kRetentionNow - 10 * day;
  struct Case {
    const char* name;
    Retention retention;
    graph::VersionGraph graph;
    core::UtcTime now;
    graph::NodeIdSet expected;
  };
  // In the cutoff case, node 1 sits exactly at now minus one day and stays, while node 2, one
  // nanosecond older, goes. In the tie case, 255 and 256 share a time and only 256 is kept. In the
  // next-to-last case, now minus two days lies below UtcTime::min(), and the expected set is still
  // empty.
  const std::vector<Case> cases = {
      {"versions 1: the newest is Archived and the branch head; it does not count",
       Retention::versions(1),
       graph_of({at(1, old), at(2, old + hours(1), NodeState::Active, {1}),
                 at(3, old + hours(2), NodeState::Active, {2}),
                 at(4, old + hours(3), NodeState::Archived, {3})},
                {{"main", 4}}),
       kRetentionNow, id_set({1, 2})},
      {"days 1 when everything is older keeps the newest Active and every head", Retention::days(1),
       graph_of({at(1, old), at(2, old + hours(1), NodeState::Active, {1}),
                 at(3, old + hours(2), NodeState::Active, {2}),
                 at(4, old + hours(3), NodeState::Active, {3})},
                {{"main", 4}, {"side", 2}}),
       kRetentionNow, id_set({1, 3})},
      {"the cutoff instant itself stays; a nanosecond earlier goes", Retention::days(1),
       graph_of({at(1, kRetentionNow - day), at(2, kRetentionNow - day - nanoseconds(1)),
                 at(3, kRetentionNow)},
                {{"main", 3}}),
       kRetentionNow, id_set({2})},
      {"archived snapshots are never removed", Retention::days(1),
       graph_of(
           {at(1, old, NodeState::Archived), at(2, old, NodeState::Archived), at(3, kRetentionNow)},
           {{"main", 3}}),
       kRetentionNow, id_set({})},
      {"equal times: the larger id, as bytes, stays", Retention::versions(1),
       graph_of({at(255, old), at(256, old)}, {}), kRetentionNow, id_set({255})},
      {"a Deleted node is neither newest nor removed", Retention::versions(1),
       graph_of({at(1, old), at(2, old + hours(1)), at(3, kRetentionNow, NodeState::Deleted)}, {}),
       kRetentionNow, id_set({1})},
      {"fewer candidates than the limit", Retention::versions(3),
       graph_of({at(1, old), at(2, old + hours(1)), at(3, old + hours(2))}, {}), kRetentionNow,
       id_set({})},
      {"versions 2 keeps the two newest Active", Retention::versions(2),
       graph_of({at(1, old), at(2, old + hours(1)), at(3, old + hours(2)), at(4, old + hours(3))},
                {}),
       kRetentionNow, id_set({1, 2})},
      {"keep all", Retention::all(),
       graph_of({at(1, old), at(2, old + hours(1)), at(3, old + hours(2))}, {}), kRetentionNow,
       id_set({})},
      {"a cutoff before the earliest time removes nothing", Retention::days(2),
       graph_of({at(1, core::UtcTime::min()), at(2, core::UtcTime::min() + hours(1))}, {}),
       core::UtcTime::min() + day, id_set({})},
      {"an empty graph", Retention::versions(1), graph::VersionGraph{}, kRetentionNow, id_set({})},
  };
  // The sets are compared whole, so an extra or a missing id fails the row named by c.name.
  for (const Case& c : cases) {
    EXPECT_EQ(select_retention_removals(c.retention, c.graph, c.now), c.expected) << c.name;
  }
}

// Checks exact key order. The preview gives snapshots then workbooks. The result nests the
// settings object as serialize_settings_result writes it, then the three counts, then warning.
TEST(RetentionJson, PreviewAndResultKeepTheirKeyOrder) {
  auto preview = serialize_retention_preview(RetentionPreview{5, 2});
  ASSERT_TRUE(preview);
  EXPECT_EQ(*preview, R"({"snapshots":5,"workbooks":2})");

  RetentionResult result;
  result.settings.storage_location = "/d";
  result.settings.retention = Retention::versions(3);
  result.removed_snapshots = 4;
  result.removed_from_workbooks = 2;
  result.freed_bytes = 1234;
  auto settings = serialize_settings_result(result.settings);
  ASSERT_TRUE(settings);
  // With no warning set, the key is still written, as null.
  auto json = serialize_retention_result(result);
  ASSERT_TRUE(json) << json.error();
  EXPECT_EQ(*json, R"({"settings":)" + *settings +
                       R"(,"removed_snapshots":4,"removed_from_workbooks":2,"freed_bytes":1234,)"
                       R"("warning":null})");
  // A warning is written as a JSON string with its inner quotes escaped.
  result.warning = "held \"open\"";
  json = serialize_retention_result(result);
  ASSERT_TRUE(json);
  EXPECT_THAT(*json, ::testing::EndsWith(R"(,"freed_bytes":1234,"warning":"held \"open\""})"));
}

// graphs.json writes that fail on demand while settings.json writes go
// through, so a limit can be saved and still not be applied; and a flush of
// the folder after any move that fails on demand.
struct GraphsFaults {
  // While set, every replace whose target is named graphs.json returns EIO. Other files,
  // settings.json among them, still go through platform::replace_file.
  std::atomic<bool> failing{false};
  // While set, every folder flush fails with EIO, whatever file was moved.
  std::atomic<bool> failing_folder_flush{false};
  // The hooks capture this, so this object must outlive any storage that uses them; Retained holds
  // it as a member next to the fixture.
  platform::StorageFileHooks hooks() {
    platform::StorageFileHooks out;
    out.replace = [this](const fs::path& from, const fs::path& to) {
      if (failing.load() && to.filename() == "graphs.json") return platform::OsStatus(EIO);
      return platform::replace_file(from, to);
    };
    out.sync_folder = [this](const fs::path& folder) -> core::Status {
      // The flush hook returns a Status, so the EIO is turned into its error text.
      if (failing_folder_flush.load()) return core::make_error(platform::OsStatus(EIO).text());
      return platform::sync_directory(folder);
    };
    return out;
  }
};

class Retained : public ::testing::Test {
 protected:
  // The fault hooks are passed to f.undo.around, and the result becomes the fixture's file hooks.
  // This happens before open, so the storage uses them for every write.
  void SetUp() override {
    f.environment.files = f.undo.around(faults.hooks());
    storage = f.open();
    ASSERT_TRUE(storage);
  }

  // Plan: 1 <- 2 <- 3 <- 4 (Archived) <- 5, "main" on 5, all ten days old
  // but 5. Budget: 11 <- 12, "main" on 12. Each snapshot with its own data.
  void seed() {
    graph::WorkbookGraphs graphs;
    graph::VersionGraph& plan = graphs.get_or_add(kPlanKey);
    // Ten days before now. Plan nodes 1 to 4 sit at old plus 1 to 4 hours, budget nodes at old
    // plus 11 and 12 hours, and node 5 at now.
    const auto old = kRetentionNow - hours(240);
    for (std::uint32_t n = 1; n <= 5; ++n) {
      // Each node gets its own payload and workbook file, recorded by number so the tests can
      // check both objects after a removal.
      data[n] = capture_objects(*storage, "plan " + std::to_string(n));
      graph::SnapshotNode made = node_with(n, data[n].payload);
      made.timestamp = n == 5 ? kRetentionNow : old + hours(n);
      if (n > 1) made.parent_ids.push_back(id(n - 1));
      // Archived 4 is exempt. So versions(1) removes 1, 2 and 3 from plan (5 is the newest Active)
      // and 11 from budget (12 is the newest and the head). That is the 4 snapshots in 2 workbooks
      // the tests confirm.
      if (n == 4) made.state = NodeState::Archived;
      graph::testing::add(plan, std::move(made));
    }
    graph::testing::branch(plan, "main", 5);
    graph::VersionGraph& budget = graphs.get_or_add(kBudgetKey);
    for (std::uint32_t n = 11; n <= 12; ++n) {
      data[n] = capture_objects(*storage, "budget " + std::to_string(n));
      graph::SnapshotNode made = node_with(n, data[n].payload);
      made.timestamp = old + hours(n);
      if (n > 11) made.parent_ids.push_back(id(n - 1));
      graph::testing::add(budget, std::move(made));
    }
    graph::testing::branch(budget, "main", 12);
    // Saved to graphs.json, then swapped into memory, so file and memory agree before each test.
    install(*storage, graphs);
  }

  // On a read failure the test is marked failed and a default Retention is returned. A storage
  // without settings.json reports Retention::all(), as the refusal tests show.
  Retention saved_retention() {
    auto settings = get_settings(*storage);
    EXPECT_TRUE(settings) << settings.error();
    return settings ? settings->retention : Retention{};
  }

  StorageFixture f;
  GraphsFaults faults;
  std::shared_ptr<AppStorage> storage;
  // Keyed by snapshot number: plan 1 to 5 and budget 11 and 12.
  std::map<std::uint32_t, Captured> data;
};

// Traced on the seed: versions(1) and days(1) each select 1, 2, 3 and 11, which is 4 snapshots in
// 2 workbooks. days(30) reaches past every node, so it selects nothing, and so does all.
TEST_F(Retained, PreviewCountsWithoutChangingAnything) {
  seed();
  const graph::WorkbookGraphs before = history_of(*storage);
  struct Case {
    Retention retention;
    RetentionPreview expected;
  };
  for (const Case& c : std::vector<Case>{{Retention::all(), {0, 0}},
                                         {Retention::versions(1), {4, 2}},
                                         {Retention::days(1), {4, 2}},
                                         {Retention::days(30), {0, 0}}}) {
    auto preview = preview_retention(*storage, c.retention, kRetentionNow);
    ASSERT_TRUE(preview) << preview.error();
    EXPECT_EQ(*preview, c.expected) << retention_log_text(c.retention);
  }
  // An out-of-range limit is refused with the same text validate_retention gives.
  auto invalid = preview_retention(*storage, Retention::days(0), kRetentionNow);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(), "Choose between 1 and 36500 days. Nothing was changed.");
  // Neither the previews nor the refusal changed the history in memory.
  EXPECT_EQ(history_of(*storage), before);
  // With the History lock poisoned, the preview fails with that lock's message.
  testing::poison(storage->history());
  auto poisoned = preview_retention(*storage, Retention::versions(1), kRetentionNow);
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error(), "History lock poisoned");
}

TEST_F(Retained, SavingAppliesTheLimitAndErasesWhatItFrees) {
  seed();
  // Confirmed 4 equals the count the seed gives, so the limit is saved and applied at once.
  auto saved = set_retention(*storage, Retention::versions(1), 4, kRetentionNow);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->settings.retention, Retention::versions(1));
  EXPECT_EQ(saved->removed_snapshots, 4u);
  EXPECT_EQ(saved->removed_from_workbooks, 2u);
  // Bytes are freed because the payload and workbook file of each removed snapshot are erased.
  EXPECT_GT(saved->freed_bytes, 0u);
  EXPECT_EQ(saved->warning, std::nullopt);
  EXPECT_EQ(saved_retention(), Retention::versions(1));

  const graph::WorkbookGraphs after = history_of(*storage);
  // The graphs.json written by the removal reads back equal to memory.
  EXPECT_EQ(history_on_disk(*storage), after);
  const graph::VersionGraph& plan = *after.find(kPlanKey);
  EXPECT_EQ(plan.nodes.size(), 2u);
  EXPECT_TRUE(plan.nodes.contains(id(4)));  // Archived: exempt
  EXPECT_TRUE(plan.nodes.contains(id(5)));
  // Node 3 was node 4's only parent and was removed, so 4 is left with no parent ids.
  EXPECT_EQ(plan.nodes.at(id(4)).parent_ids, std::vector<core::Uuid>{});
  EXPECT_EQ(after.find(kBudgetKey)->nodes.size(), 1u);
  EXPECT_TRUE(after.find(kBudgetKey)->nodes.contains(id(12)));
  // Both objects of each removed snapshot are gone; those of the kept ones, Archived 4 included,
  // remain.
  for (std::uint32_t n : {1u, 2u, 3u, 11u}) {
    EXPECT_FALSE(stored(*storage, data[n].payload)) << n;
    EXPECT_FALSE(stored(*storage, data[n].source)) << n;
  }
  for (std::uint32_t n : {4u, 5u, 12u}) {
    EXPECT_TRUE(stored(*storage, data[n].payload)) << n;
    EXPECT_TRUE(stored(*storage, data[n].source)) << n;
  }
}

TEST_F(Retained, MoreThanConfirmedIsRefusedAndChangesNothing) {
  seed();
  const graph::WorkbookGraphs before = history_of(*storage);
  // Confirmed 3 is below the 4 this limit selects, so set_retention refuses.
  auto refused = set_retention(*storage, Retention::versions(1), 3, kRetentionNow);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "This limit would now remove 4 snapshots, more than the 3 shown when you confirmed. "
            "Nothing was changed. Save again to see the current number.");
  // The refusal saved nothing: the limit is still the default all, and no settings.json exists.
  EXPECT_EQ(saved_retention(), Retention::all());
  EXPECT_FALSE(fs::exists(storage->path() / "settings.json"));
  EXPECT_EQ(history_of(*storage), before);

  // A limit out of range is refused with the validation text, even with a generous confirmed
  // count.
  auto invalid = set_retention(*storage, Retention::versions(0), 100, kRetentionNow);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(), "Choose between 1 and 1000000 snapshots. Nothing was changed.");

  // Fewer than confirmed is fine: the count can only have dropped.
  auto fewer = set_retention(*storage, Retention::versions(1), 10, kRetentionNow);
  ASSERT_TRUE(fewer) << fewer.error();
  EXPECT_EQ(fewer->removed_snapshots, 4u);
}

// Changes that take only the History lock, each adding one removal to what
// the limit removes from the seeded history: an unarchived snapshot becomes
// a candidate again; a fork pushes an older snapshot past the newest two.
class RetainedWhileChanged : public Retained, public ::testing::WithParamInterface<std::string> {
 protected:
  // The param picks the change. "fork" uses versions(2), for which the seed shows 2 (plan's 1 and
  // 2). "unarchive" uses versions(1), which shows 4.
  bool forks() const { return GetParam() == "fork"; }
  Retention limit() const { return forks() ? Retention::versions(2) : Retention::versions(1); }
  std::uint64_t shown() const { return forks() ? 2 : 4; }
  // In each case the recount is one more than shown. Unarchiving 4 makes versions(1) remove 1 to 4
  // and 11, so 5 against 4. The fork gives 3 against 2.
  core::Status change() {
    if (!forks()) return unarchive_snapshot(*storage, text(4));
    auto forked = fork_snapshot(*storage, kPlanKey, text(1));
    if (!forked) return forked.take_error();
    return {};
  }
};

TEST_P(RetainedWhileChanged, TheCountIsComparedAgainBeforeAnythingIsRemoved) {
  seed();
  auto preview = preview_retention(*storage, limit(), kRetentionNow);
  ASSERT_TRUE(preview) << preview.error();
  ASSERT_EQ(preview->snapshots, shown());
  // The change lands once the count given has been checked.
  bool changed = false;
  // The flag keeps the change to the first time retention_confirmed is reached. An ASSERT inside
  // the hook only returns from the lambda, so changed is checked again after the call.
  f.on_step = [&](StorageStep step) {
    if (step != StorageStep::retention_confirmed || changed) return;
    changed = true;
    const core::Status done = change();
    ASSERT_TRUE(done) << done.error();
  };
  const graph::WorkbookGraphs before = history_of(*storage);
  auto refused = set_retention(*storage, limit(), shown(), kRetentionNow);
  // Cleared before the checks, so no later storage call runs the hook.
  f.on_step = nullptr;
  ASSERT_TRUE(changed);
  ASSERT_FALSE(refused);
  // The recount after the change, shown plus one, exceeds the confirmed shown, so the save is
  // refused.
  EXPECT_EQ(refused.error(), "This limit would now remove " + std::to_string(shown() + 1) +
                                 " snapshots, more than the " + std::to_string(shown()) +
                                 " shown when you confirmed. Nothing was changed. Save again to "
                                 "see the current number.");
  EXPECT_EQ(saved_retention(), Retention::all());
  EXPECT_FALSE(fs::exists(storage->path() / "settings.json"));
  EXPECT_NE(history_of(*storage), before);  // the change itself stays
  // The change went through its own save, so the file matches memory.
  EXPECT_EQ(history_on_disk(*storage), history_of(*storage));
  // No payload was erased, including those the limit would now select.
  for (const auto& [n, stored_data] : data) {
    EXPECT_TRUE(stored(*storage, stored_data.payload)) << n;
  }

  // Saved again with the number now shown, the limit goes through.
  auto saved = set_retention(*storage, limit(), shown() + 1, kRetentionNow);
  ASSERT_TRUE(saved) << saved.error();
  // With the new count confirmed, exactly that many snapshots are removed.
  EXPECT_EQ(saved->removed_snapshots, shown() + 1);
}

INSTANTIATE_TEST_SUITE_P(Changes, RetainedWhileChanged,
                         ::testing::Values(std::string("unarchive"), std::string("fork")));

TEST_F(Retained, AFailureAfterTheSaveBecomesTheWarningAndTheSaveStays) {
  seed();
  const graph::WorkbookGraphs before = history_of(*storage);
  const std::string file_before = testing::read_file(storage->path() / "graphs.json");
  // Only graphs.json writes fail. settings.json takes the limit, but the removal's save fails and
  // becomes the warning, with every count zero.
  faults.failing = true;
  auto saved = set_retention(*storage, Retention::versions(1), 4, kRetentionNow);
  faults.failing = false;
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->removed_snapshots, 0u);
  EXPECT_EQ(saved->removed_from_workbooks, 0u);
  EXPECT_EQ(saved->freed_bytes, 0u);
  ASSERT_TRUE(saved->warning);
  // The write error sits between the fixed opening and closing, and it names graphs.json.
  EXPECT_THAT(*saved->warning,
              ::testing::StartsWith("The limit is saved, but it could not be applied now: "));
  EXPECT_THAT(*saved->warning, HasSubstr("graphs.json"));
  EXPECT_THAT(*saved->warning, ::testing::EndsWith(" MORVEK applies it at its next clean-up."));
  EXPECT_EQ(saved_retention(), Retention::versions(1));
  // Memory, the file's bytes and the stored data are all as they were before the call.
  EXPECT_EQ(history_of(*storage), before);
  EXPECT_EQ(testing::read_file(storage->path() / "graphs.json"), file_before);
  EXPECT_TRUE(stored(*storage, data[1].payload));

  // The next application does what the first could not.
  auto applied = apply_saved_retention_locked(*storage, kRetentionNow);
  ASSERT_TRUE(applied) << applied.error();
  // With writes working again, the saved versions(1) removes the seed's 4 and erases their data.
  EXPECT_EQ(applied->removed_snapshots, 4u);
  EXPECT_FALSE(stored(*storage, data[1].payload));
}

// A limit answered as failed, because the folder's flush after settings.json
// moved into place failed, is not the saved limit: it removes nothing then,
// and the maintenance pass of the next start finds the earlier limit.
TEST_F(Retained, ALimitAnsweredAsFailedRemovesNothingThenOrAfterARestart) {
  seed();
  const graph::WorkbookGraphs before = history_of(*storage);
  const fs::path file = storage->path() / "settings.json";
  // First with no settings.json, then with an earlier limit saved in it.
  for (const bool earlier_file : {false, true}) {
    SCOPED_TRACE(earlier_file ? "earlier file" : "no earlier file");
    if (earlier_file) {
      // days(3650) reaches back ten years, so it selects nothing in the ten-day seed, and a
      // confirmed 0 is met.
      auto kept = set_retention(*storage, Retention::days(3650), 0, kRetentionNow);
      ASSERT_TRUE(kept) << kept.error();
    }
    const Retention limit_before = saved_retention();
    const std::optional<std::string> bytes_before =
        earlier_file ? std::optional<std::string>(testing::read_file(file)) : std::nullopt;

    // The folder flush after settings.json moves into place fails. set_retention answers with that
    // error, and the limit is not taken as saved.
    faults.failing_folder_flush = true;
    auto failed = set_retention(*storage, Retention::versions(1), 4, kRetentionNow);
    faults.failing_folder_flush = false;
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Failed to write storage file: Input/output error (os error 5)");
    // settings.json is byte for byte as it was before the call; in the first round it is still
    // absent.
    if (bytes_before) {
      EXPECT_EQ(testing::read_file(file), *bytes_before);
    } else {
      EXPECT_FALSE(fs::exists(file));
    }
    EXPECT_EQ(saved_retention(), limit_before);
    EXPECT_EQ(history_of(*storage), before);

    // Reopening reads settings.json again. The pass then applies the earlier limit, all or
    // days(3650), and removes nothing.
    storage.reset();
    storage = f.open();
    ASSERT_TRUE(storage);
    auto pass = apply_saved_retention_locked(*storage, kRetentionNow);
    ASSERT_TRUE(pass) << pass.error();
    EXPECT_EQ(pass->removed_snapshots, 0u);
    EXPECT_EQ(history_of(*storage), before);
    for (const auto& [n, stored_data] : data) {
      EXPECT_TRUE(stored(*storage, stored_data.payload)) << n;
    }
  }
}

// Removals whose write of graphs.json failed after its move. Put back: the
// history is as it was. Not put back: the file no longer holds the removed
// snapshots, so memory does not either. Either way memory shows what a
// restart reads, and nothing is erased: while every flush of the folder
// fails, the clean-up cannot make the history known to be on disk, and a
// removal not made to last must not lose the stored data of snapshots a
// power loss could bring back.
class RetainedWithUndoFault : public Retained,
                              public ::testing::WithParamInterface<testing::UndoFault> {
 protected:
  // UndoFault::none is the case where the failed write's previous content was put back. Every
  // other value leaves graphs.json without the removed snapshots.
  bool put_back() const { return GetParam() == testing::UndoFault::none; }
  std::string write_error() const {
    // The text the failed write reports for this fault on graphs.json, as the test support builds
    // it.
    return testing::undo_failed_text(GetParam(), storage->path() / "graphs.json");
  }
  // The answer's warning: the limit could not be applied (put back), or the
  // snapshots are removed and their data kept, in the write's own words.
  std::string warning() const {
    return put_back() ? "The limit is saved, but it could not be applied now: " + write_error() +
                            " MORVEK applies it at its next clean-up."
                      : removed_data_kept_warning(write_error());
  }
  // The history after the answer, checked against the file, the stored data
  // and a restart.
  void expect_memory_as_the_file(const graph::WorkbookGraphs& before) {
    const graph::WorkbookGraphs answered = history_of(*storage);
    if (put_back()) {
      EXPECT_EQ(answered, before);
    } else {
      // When not put back, memory follows the file: the seed's 4 removals are gone from both.
      EXPECT_EQ(answered.node_count(), before.node_count() - 4);
    }
    // Memory equals the file in either case.
    EXPECT_EQ(history_on_disk(*storage), answered);
    // Every payload, whether of a removed snapshot or a kept one, is still stored.
    for (const auto& [n, stored_data] : data) {
      EXPECT_TRUE(stored(*storage, stored_data.payload)) << n;
    }
    // After a reopen, the history read from disk equals the answered one, and the limit is saved
    // in either case.
    storage.reset();
    storage = f.open();
    ASSERT_TRUE(storage);
    EXPECT_EQ(history_of(*storage), answered);
    EXPECT_EQ(saved_retention(), Retention::versions(1));
  }
};

TEST_P(RetainedWithUndoFault, SavingALimitKeepsItAndWarnsOfTheFailedRemoval) {
  seed();
  const graph::WorkbookGraphs before = history_of(*storage);
  // The write of graphs.json fails after its move. Its undo then fails in the way the param names,
  // or succeeds for none.
  f.fail_undo(GetParam(), "graphs.json");
  auto saved = set_retention(*storage, Retention::versions(1), 4, kRetentionNow);
  EXPECT_FALSE(f.failing_allocation.has_value()) << "the previous history was never made";
  f.stop_failing_undo();
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->settings.retention, Retention::versions(1));
  // Snapshots the file no longer holds are counted, so the page is told of
  // them; their data waits until the history is known to be on disk.
  EXPECT_EQ(saved->removed_snapshots, put_back() ? 0u : 4u);
  EXPECT_EQ(saved->removed_from_workbooks, put_back() ? 0u : 2u);
  // No bytes are freed under any fault, because nothing is erased when the removal's save failed.
  EXPECT_EQ(saved->freed_bytes, 0u);
  EXPECT_EQ(saved->warning, warning());
  ASSERT_NO_FATAL_FAILURE(expect_memory_as_the_file(before));

  // The next application removes what is left to remove.
  auto applied = apply_saved_retention_locked(*storage, kRetentionNow);
  ASSERT_TRUE(applied) << applied.error();
  // When put back, the 4 are still there to remove. When not, they are already gone, so 0. Either
  // way the history ends 4 nodes smaller.
  EXPECT_EQ(applied->removed_snapshots, put_back() ? 4u : 0u);
  EXPECT_EQ(history_of(*storage).node_count(), before.node_count() - 4);
}

TEST_P(RetainedWithUndoFault, ApplyingTheSavedLimitCountsWhatTheFileLost) {
  seed();
  // The limit is written straight to settings.json, so only the apply step meets the graphs.json
  // fault.
  Settings settings = default_settings(storage->path());
  settings.retention = Retention::versions(1);
  ASSERT_TRUE(save_settings(storage->path(), settings, platform::no_previous_file()));
  const graph::WorkbookGraphs before = history_of(*storage);
  f.fail_undo(GetParam(), "graphs.json");
  auto applied = apply_saved_retention_locked(*storage, kRetentionNow);
  EXPECT_FALSE(f.failing_allocation.has_value()) << "the previous history was never made";
  f.stop_failing_undo();
  if (put_back()) {
    // When put back, apply fails with the bare write error, not the saved-limit warning.
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error(), write_error());
  } else {
    // The snapshots are gone from the file: counted, so the maintenance pass
    // tells the page, with the write's failure as the warning.
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(applied->removed_snapshots, 4u);
    EXPECT_EQ(applied->removed_from_workbooks, 2u);
    EXPECT_EQ(applied->freed_bytes, 0u);
    EXPECT_EQ(applied->warning, warning());
  }
  ASSERT_NO_FATAL_FAILURE(expect_memory_as_the_file(before));
}

// Test names come from the lambda, one per UndoFault value. The empty string after the switch is
// reached only for a value outside these four.
INSTANTIATE_TEST_SUITE_P(Faults, RetainedWithUndoFault,
                         ::testing::Values(testing::UndoFault::none,
                                           testing::UndoFault::put_back_flush,
                                           testing::UndoFault::put_back_move,
                                           testing::UndoFault::previous_content),
                         [](const ::testing::TestParamInfo<testing::UndoFault>& fault) {
                           switch (fault.param) {
                             case testing::UndoFault::none:
                               return std::string("PutBack");
                             case testing::UndoFault::put_back_flush:
                               return std::string("PutBackFlushFails");
                             case testing::UndoFault::put_back_move:
                               return std::string("PutBackMoveFails");
                             case testing::UndoFault::previous_content:
                               return std::string("NoPreviousContent");
                           }
                           return std::string();
                         });

// A limit whose write of settings.json failed after its move and could not
// be undone is the saved limit: the answer is the failure, and says so;
// nothing is removed then, and the next maintenance pass, after a restart
// too, applies it.
TEST_F(Retained, ALimitWhoseUndoFailedIsSavedAndTheAnswerSaysSo) {
  seed();
  const graph::WorkbookGraphs before = history_of(*storage);
  const fs::path file = storage->path() / "settings.json";
  for (const testing::UndoFault fault :
       {testing::UndoFault::put_back_flush, testing::UndoFault::put_back_move}) {
    SCOPED_TRACE(testing::kUndoFaults[static_cast<int>(fault)].name);
    // Each round starts from days(3650), which selects and removes nothing, so the limit in place
    // before the failing save is known.
    auto earlier = set_retention(*storage, Retention::days(3650), 0, kRetentionNow);
    ASSERT_TRUE(earlier) << earlier.error();

    // The write of settings.json fails after its move and its undo fails too. The file keeps
    // versions(1), yet set_retention answers with the failure.
    f.fail_undo(fault, "settings.json");
    auto failed = set_retention(*storage, Retention::versions(1), 4, kRetentionNow);
    f.stop_failing_undo();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), testing::undo_failed_text(fault, file));
    EXPECT_EQ(saved_retention(), Retention::versions(1));
    // Nothing was removed with the failed answer: the history is still the seed's.
    EXPECT_EQ(history_of(*storage), before);

    // A reopen reads versions(1) from settings.json and the seed from graphs.json.
    storage.reset();
    storage = f.open();
    ASSERT_TRUE(storage);
    EXPECT_EQ(saved_retention(), Retention::versions(1));
    EXPECT_EQ(history_of(*storage), before);
  }
  // The first pass after both rounds applies the saved versions(1) and removes the seed's 4.
  auto pass = apply_saved_retention_locked(*storage, kRetentionNow);
  ASSERT_TRUE(pass) << pass.error();
  EXPECT_EQ(pass->removed_snapshots, 4u);
}

TEST_F(Retained, AFailedCleanUpAfterRemovalBecomesTheWarning) {
  seed();
  // A payload with capture_format 2, held by node 20 of a third workbook. The expected warning
  // shows the clean-up cannot read it.
  const std::string newer = put(*storage, payload_text("newer", 2));
  {
    graph::WorkbookGraphs graphs = history_of(*storage);
    graph::testing::add(graphs.get_or_add("file:v1:/home/ann/New.xlsx"), node_with(20, newer));
    install(*storage, graphs);
  }
  // The removal itself is saved, so the count is 4. But no bytes are freed, and the warning names
  // snapshot 20.
  auto saved = set_retention(*storage, Retention::versions(1), 4, kRetentionNow);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->removed_snapshots, 4u);
  EXPECT_EQ(saved->freed_bytes, 0u);
  ASSERT_TRUE(saved->warning);
  EXPECT_THAT(*saved->warning,
              ::testing::StartsWith("Nothing was erased, because the stored data of one snapshot "
                                    "cannot be read: \"snapshot 20\""));
  // Node 1 is gone from memory while its payload is still stored.
  EXPECT_FALSE(history_of(*storage).find(kPlanKey)->nodes.contains(id(1)));
  EXPECT_TRUE(stored(*storage, data[1].payload));
}

TEST_F(Retained, ApplyingTheSavedLimit) {
  seed();
  // Keep all: nothing removed, and the History lock is not even taken.
  {
    // A fresh storage without settings.json keeps all. Its History lock is poisoned, so an empty
    // success shows the lock was not taken.
    StorageFixture own;
    auto s = own.open();
    ASSERT_TRUE(s);
    testing::poison(s->history());
    auto all = apply_saved_retention(*s, kRetentionNow);
    ASSERT_TRUE(all) << all.error();
    EXPECT_EQ(*all, RetentionOutcome{});
  }
  // An invalid saved limit is reported and changes nothing.
  Settings invalid = default_settings(storage->path());
  // save_settings writes days(0) without validation, so the refusal comes from
  // apply_saved_retention, prefixed with why the limit was not applied.
  invalid.retention = Retention::days(0);
  ASSERT_TRUE(save_settings(storage->path(), invalid, platform::no_previous_file()));
  auto refused = apply_saved_retention(*storage, kRetentionNow);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "The saved limit is not valid and was not applied. Choose between 1 and 36500 days. "
            "Nothing was changed.");

  // A limit that selects nothing saves nothing.
  invalid.retention = Retention::days(3650);
  // days(3650) selects nothing, so no graphs.json write is made and the failing hook is never
  // reached.
  ASSERT_TRUE(save_settings(storage->path(), invalid, platform::no_previous_file()));
  faults.failing = true;  // a save would fail
  auto none = apply_saved_retention(*storage, kRetentionNow);
  faults.failing = false;
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, RetentionOutcome{});

  // A failed save leaves memory and file as they were.
  invalid.retention = Retention::versions(1);
  // With versions(1) and failing graphs.json writes, apply fails with an error naming the file and
  // leaves memory and the file's bytes as they were.
  ASSERT_TRUE(save_settings(storage->path(), invalid, platform::no_previous_file()));
  const graph::WorkbookGraphs before = history_of(*storage);
  const std::string file_before = testing::read_file(storage->path() / "graphs.json");
  faults.failing = true;
  auto failed = apply_saved_retention(*storage, kRetentionNow);
  faults.failing = false;
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error(), HasSubstr("graphs.json"));
  EXPECT_EQ(history_of(*storage), before);
  EXPECT_EQ(testing::read_file(storage->path() / "graphs.json"), file_before);

  // With writes working again, the same limit removes 4 snapshots in 2 workbooks and frees the
  // erased data, with no warning.
  auto applied = apply_saved_retention(*storage, kRetentionNow);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(applied->removed_snapshots, 4u);
  EXPECT_EQ(applied->removed_from_workbooks, 2u);
  EXPECT_GT(applied->freed_bytes, 0u);
  EXPECT_EQ(applied->warning, std::nullopt);
}

TEST_F(Retained, PoisonedLocks) {
  seed();
  // With the Capture lock poisoned, the save and the locked apply both fail with its message.
  testing::poison(storage->capture());
  auto saved = set_retention(*storage, Retention::versions(1), 4, kRetentionNow);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Capture lock poisoned");
  auto applied = apply_saved_retention_locked(*storage, kRetentionNow);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error(), "Capture lock poisoned");

  // A fresh storage with an empty history, so the limit selects 0 and a confirmed 3 is met. The
  // poisoned Settings lock is what stops the save, and no settings.json is written.
  StorageFixture own;
  auto s = own.open();
  ASSERT_TRUE(s);
  testing::poison(s->settings());
  auto settings = set_retention(*s, Retention::versions(1), 3, kRetentionNow);
  ASSERT_FALSE(settings);
  EXPECT_EQ(settings.error(), "Settings lock poisoned");
  EXPECT_FALSE(fs::exists(s->path() / "settings.json"));
}

// A removal that stayed although its write failed, with every later flush
// of the folder failing too: the clean-up erases nothing and says why; once
// a flush succeeds, the next clean-up erases what the removal left.
TEST_F(Retained, TheDataOfARemovalThatStayedIsErasedOnceTheHistoryIsOnDisk) {
  seed();
  // The write of graphs.json fails after its move, and putting the previous content back fails at
  // its flush, so the removal stays in the file.
  f.fail_undo(testing::UndoFault::put_back_flush, "graphs.json");
  f.undo.once = true;
  // From the removal on, once settings.json holds the limit.
  f.on_step = [&](StorageStep step) {
    // From copy_history on, every folder flush fails, and they keep failing through the first
    // clean-up below.
    if (step == StorageStep::copy_history) faults.failing_folder_flush = true;
  };
  auto saved = set_retention(*storage, Retention::versions(1), 4, kRetentionNow);
  f.on_step = nullptr;
  // Run while flushes still fail, this clean-up cannot show the history is on disk, so it erases
  // nothing.
  auto cleanup = run_storage_cleanup(*storage);
  f.stop_failing_undo();
  faults.failing_folder_flush = false;
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->removed_snapshots, 4u);
  EXPECT_EQ(saved->freed_bytes, 0u);
  const std::string write_error = testing::undo_failed_text(testing::UndoFault::put_back_flush,
                                                            storage->path() / "graphs.json");
  EXPECT_EQ(saved->warning, removed_data_kept_warning(write_error));
  // The refusal wraps the flush error for the storage folder, and the same text is kept as the
  // clean-up state.
  const std::string refusal = history_not_on_disk_error(
      "Failed to flush " + storage->path().string() + ": Input/output error (os error 5)");
  ASSERT_FALSE(cleanup);
  EXPECT_EQ(cleanup.error(), refusal);
  EXPECT_EQ(testing::clean_up_state(*storage), refusal);
  for (const auto& [n, stored_data] : data) {
    EXPECT_TRUE(stored(*storage, stored_data.payload)) << n;
  }

  // With flushes working, this clean-up erases both objects of the removed 1, 2, 3 and 11, frees
  // bytes and clears the state.
  cleanup = run_storage_cleanup(*storage);
  ASSERT_TRUE(cleanup) << cleanup.error();
  EXPECT_GT(cleanup->freed_bytes, 0u);
  EXPECT_EQ(testing::clean_up_state(*storage), std::nullopt);
  for (std::uint32_t n : {1u, 2u, 3u, 11u}) {
    EXPECT_FALSE(stored(*storage, data[n].payload)) << n;
    EXPECT_FALSE(stored(*storage, data[n].source)) << n;
  }
  for (std::uint32_t n : {4u, 5u, 12u}) EXPECT_TRUE(stored(*storage, data[n].payload)) << n;
}

TEST(RetentionWarning, ARemovalThatStayedSaysTheSnapshotsAreRemovedAndWhyTheirDataIsKept) {
  // The write error follows the colon and is closed with a period before the final sentence.
  EXPECT_EQ(removed_data_kept_warning("Failed to write storage file: x; the previous content "
                                      "could not be put back: y"),
            "The limit is saved and the snapshots past it are removed, but their stored data is "
            "kept until the history is known to be on disk: Failed to write storage file: x; the "
            "previous content could not be put back: y. MORVEK erases it at a later clean-up.");
}

TEST(RetentionWarning, SaysTheLimitIsSavedAndWillBeApplied) {
  // The not-applied outcome carries only the warning; its three counts are zero.
  const RetentionOutcome outcome = retention_not_applied_warning("History lock poisoned");
  EXPECT_EQ(outcome.warning,
            "The limit is saved, but it could not be applied now: History lock poisoned MORVEK "
            "applies it at its next clean-up.");
  EXPECT_EQ(outcome.removed_snapshots, 0u);
  EXPECT_EQ(outcome.removed_from_workbooks, 0u);
  EXPECT_EQ(outcome.freed_bytes, 0u);
}

}  // namespace
}  // namespace morvek::app
