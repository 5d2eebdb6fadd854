/*
 * Tests the history commands on a storage's installed version graphs: listing workbooks and
 * snapshots, turning nodes into SnapshotRecord and JSON, archiving, reverting and forking. Each
 * test seeds graphs.json, opens a storage that loads it and runs commands. It then compares the
 * graphs installed under the history lock with what graph::load_graphs reads from disk. The
 * fixture's faults count replacements of graphs.json and can inject write, undo and flush
 * failures. Bad ids, unknown nodes, failed saves and poisoned locks must leave memory and file as
 * they were.
 */
#include "app/storage/history_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/storage/tests/storage_test_support.h"
#include "core/uuid.h"

namespace morvek::app {
namespace {

using graph::NodeState;
using graph::testing::add;
using graph::testing::branch;
using graph::testing::id;
using graph::testing::node;
using graph::testing::text;
using testing::kBudgetKey;
using testing::kPlanKey;
using testing::poison;
using testing::read_file;
using testing::StorageFixture;
using ::testing::UnorderedElementsAre;

namespace fs = std::filesystem;

constexpr std::int64_t kNodeZero = 1'740'830'400;  // node(n) is n seconds after this
// A path-style key whose only node is a deleted tombstone.
const std::string kGoneKey = "file:v1:/home/ann/Gone.xlsx";
// A key without the file:v1: prefix.
const std::string kOlderKey = "Quarterly.xlsx";

// Plan: 1 <- 2 <- 3 (main), 4 forked from 2, 5 a Deleted tombstone on 1.
// Budget: 10 <- 11 (main, Archived). Gone: only the tombstone 20. An older
// key holds 30.
graph::WorkbookGraphs sample_history() {
  graph::WorkbookGraphs graphs;
  graph::VersionGraph plan = graph::testing::chain(3);
  add(plan, node(4, {2}));
  add(plan, node(5, {1}, NodeState::Deleted));
  graphs.insert_or_assign(kPlanKey, plan);

  graph::VersionGraph budget;
  add(budget, node(10));
  add(budget, node(11, {10}, NodeState::Archived));
  branch(budget, "main", 11);
  graphs.insert_or_assign(kBudgetKey, budget);

  graph::VersionGraph gone;
  add(gone, node(20, {}, NodeState::Deleted));
  branch(gone, "main", 20);
  graphs.insert_or_assign(kGoneKey, gone);

  graph::VersionGraph older;
  add(older, node(30));
  branch(older, "main", 30);
  graphs.insert_or_assign(kOlderKey, older);
  return graphs;
}

struct HistoryFixture : StorageFixture {
  // Seeds graphs.json with sample_history before opening, so each test starts from the same saved
  // and installed history.
  HistoryFixture() {
    seed_history(sample_history());
    storage = open();
  }

  // A copy of the installed graphs taken under the history lock.
  graph::WorkbookGraphs installed() { return **storage->history().lock(); }
  // Reads graphs.json again from the data folder, apart from memory.
  graph::WorkbookGraphs on_disk() { return graph::load_graphs(data)->graphs; }
  // Assumes the key and node exist, since find's result is dereferenced unchecked.
  NodeState state_of(const std::string& key, uint32_t n) {
    return installed().find(key)->nodes.at(id(n)).state;
  }

  std::shared_ptr<AppStorage> storage;
};

// The parser's own error for a bad id, so expected messages follow its wording instead of fixing
// it.
std::string invalid_id_text(std::string_view id_text) { return core::parse_uuid(id_text).error(); }

// Converts through unsigned char because std::toupper is undefined for negative char values.
std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  });
  return s;
}

std::vector<std::string> ids_of(const std::vector<SnapshotRecord>& records) {
  std::vector<std::string> out;
  for (const SnapshotRecord& r : records) out.push_back(r.id);
  return out;
}

TEST(SnapshotRecord, ShowsANodeWithWholeUnixSecondsAndLowerCaseTexts) {
  graph::SnapshotNode n = node(7, {2, 1}, NodeState::Archived);
  n.message = "Before the \"close\"\n";
  // Half a second before 1970 is second -1: the fraction is dropped downwards.
  n.timestamp = core::from_unix_seconds(0) - std::chrono::milliseconds(500);
  // Field order: id, content hash, whole seconds, message, parent ids in node order, state text.
  const SnapshotRecord record = snapshot_record_from_node(n);
  EXPECT_EQ(record,
            (SnapshotRecord{
                text(7), "hash-7", -1, "Before the \"close\"\n", {text(2), text(1)}, "archived"}));
  // The quotes and the newline of the message are escaped in the JSON, and the parents stay in the
  // order 2, then 1.
  EXPECT_EQ(
      *snapshot_record_to_json(record),
      R"({"id":"00000000-0000-4000-8000-000000000007","content_hash":"hash-7","timestamp":-1,)"
      R"("message":"Before the \"close\"\n","parent_ids":["00000000-0000-4000-8000-000000000002",)"
      R"("00000000-0000-4000-8000-000000000001"],"state":"archived"})");

  const struct {
    NodeState state;
    const char* text;
  } states[] = {{NodeState::Active, "active"},
                {NodeState::Archived, "archived"},
                {NodeState::Deleted, "deleted"}};
  // Each NodeState maps to its lower-case text.
  for (const auto& s : states) {
    n.state = s.state;
    EXPECT_EQ(snapshot_record_from_node(n).state, s.text);
  }
  // This time is kNodeZero plus 7.999999999 seconds; the fraction is dropped, giving kNodeZero +
  // 7.
  n.timestamp = graph::testing::utc(2025, 3, 1, 12, 0, 7, 999'999'999);
  EXPECT_EQ(snapshot_record_from_node(n).timestamp, kNodeZero + 7);
}

TEST(ListWorkbooks, ListsWorkbooksWithVersionsNewestFirstAndSkipsTombstones) {
  HistoryFixture f;
  // Sorted by latest timestamp, newest first: Quarterly at node 30, Budget at 11, Plan at 4.
  // Budget counts its archived node and Plan skips tombstone 5, giving 2 and 4. Gone is left out
  // because its only node is deleted.
  const std::vector<WorkbookSummary> list = list_workbooks(*f.storage);
  EXPECT_EQ(list, (std::vector<WorkbookSummary>{
                      {kOlderKey, kOlderKey, std::nullopt, 1, kNodeZero + 30},
                      {kBudgetKey, "Budget.xlsm", "/home/ann/Budget.xlsm", 2, kNodeZero + 11},
                      {kPlanKey, "Plan.xlsx", "/home/ann/Plan.xlsx", 4, kNodeZero + 4},
                  }));
  // A path-style key gives its file name and path, while a key without the prefix is its own name
  // with a null path. node 30 becomes 1740830430.
  EXPECT_EQ(*workbook_summaries_to_json(list),
            R"([{"id":"Quarterly.xlsx","name":"Quarterly.xlsx","path":null,"snapshot_count":1,)"
            R"("latest_timestamp":1740830430},{"id":"file:v1:/home/ann/Budget.xlsm","name":)"
            R"("Budget.xlsm","path":"/home/ann/Budget.xlsm","snapshot_count":2,"latest_timestamp":)"
            R"(1740830411},{"id":"file:v1:/home/ann/Plan.xlsx","name":"Plan.xlsx","path":)"
            R"("/home/ann/Plan.xlsx","snapshot_count":4,"latest_timestamp":1740830404}])");
  EXPECT_EQ(*workbook_summaries_to_json({}), "[]");
}

TEST(ListWorkbooks, WorkbooksWithTheSameLatestTimeBothAppear) {
  StorageFixture f;
  graph::WorkbookGraphs graphs;
  graph::VersionGraph budget;
  add(budget, node(12));
  branch(budget, "main", 12);
  graphs.insert_or_assign(kBudgetKey, budget);
  graph::VersionGraph plan = graph::testing::chain(2);
  // Plan's newest node gets Budget's timestamp, so their order is not fixed and only the presence
  // of both is checked.
  plan.nodes.at(id(2)).timestamp = budget.nodes.at(id(12)).timestamp;
  graphs.insert_or_assign(kPlanKey, plan);
  f.seed_history(graphs);
  auto storage = f.open();
  ASSERT_TRUE(storage);
  const auto list = list_workbooks(*storage);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].latest_timestamp, list[1].latest_timestamp);
  EXPECT_THAT((std::vector<std::string>{list[0].id, list[1].id}),
              UnorderedElementsAre(kPlanKey, kBudgetKey));
}

TEST(ListWorkbooks, APoisonedHistoryLockIsAPanic) {
  HistoryFixture f;
  poison(f.storage->history());
  // list_workbooks answers with a plain list, so a poisoned lock throws core::PanicError instead.
  try {
    (void)list_workbooks(*f.storage);
    ADD_FAILURE() << "no panic";
  } catch (const core::PanicError& panic) {
    EXPECT_EQ(panic.message(), "History lock poisoned");
  }
}

TEST(GetSnapshots, GivesTheVersionsOfOneWorkbookThatAreNotDeleted) {
  HistoryFixture f;
  struct Case {
    std::string key;
    std::vector<std::string> expected;
  };
  // Plan leaves out tombstone 5 and Budget includes archived 11. Gone, an unknown key and a key
  // differing only in case all give an empty list rather than an error.
  const Case cases[] = {
      {kPlanKey, {text(1), text(2), text(3), text(4)}},
      {kBudgetKey, {text(10), text(11)}},
      {kGoneKey, {}},
      {"file:v1:/home/ann/never-captured.xlsx", {}},
      // Keys are exact texts.
      {"file:v1:/home/ann/plan.xlsx", {}},
  };
  for (const Case& c : cases) {
    auto records = get_snapshots(*f.storage, c.key);
    ASSERT_TRUE(records) << c.key << ": " << records.error();
    std::vector<std::string> got = ids_of(*records);
    // The order of get_snapshots is not part of the check, so the ids are sorted first.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.expected) << c.key;
  }
  auto budget = *get_snapshots(*f.storage, kBudgetKey);
  // Sorting by id puts node 10 first, so budget[1] is node 11. Its record must match the node
  // converter exactly.
  std::sort(budget.begin(), budget.end(),
            [](const SnapshotRecord& a, const SnapshotRecord& b) { return a.id < b.id; });
  EXPECT_EQ(budget[1], snapshot_record_from_node(f.installed().find(kBudgetKey)->nodes.at(id(11))));
  EXPECT_EQ(*snapshot_records_to_json({}), "[]");
}

TEST(ArchiveSnapshot, ArchivesAndUnarchivesInAnyWorkbookAndSavesEveryTime) {
  HistoryFixture f;
  // Braces and upper case are accepted: the parsed id, not its text, finds node 2.
  const std::string braced_upper = "{" + upper(text(2)) + "}";
  ASSERT_TRUE(archive_snapshot(*f.storage, braced_upper));
  EXPECT_EQ(f.state_of(kPlanKey, 2), NodeState::Archived);
  EXPECT_EQ(f.on_disk(), f.installed());

  // Whatever the workbook on screen, the id is found in its own.
  ASSERT_TRUE(unarchive_snapshot(*f.storage, "urn:uuid:" + text(11)));
  EXPECT_EQ(f.state_of(kBudgetKey, 11), NodeState::Active);

  // Setting the state a node already has still saves.
  const int writes = f.faults.replaced.load();
  ASSERT_TRUE(archive_snapshot(*f.storage, text(2)));
  ASSERT_TRUE(unarchive_snapshot(*f.storage, text(10)));
  // Both calls change nothing, yet graphs.json is replaced twice.
  EXPECT_EQ(f.faults.replaced.load(), writes + 2);

  // The change survives a restart.
  f.storage.reset();
  f.storage = f.open();
  EXPECT_EQ(f.state_of(kPlanKey, 2), NodeState::Archived);
  EXPECT_EQ(f.state_of(kBudgetKey, 11), NodeState::Active);
}

TEST(ArchiveSnapshot, TombstonesAndUnknownIdsAreNotFoundAndNothingIsSaved) {
  HistoryFixture f;
  const auto before = f.installed();
  const std::string disk_before = read_file(f.data / "graphs.json");
  using Operation = core::Status (*)(AppStorage&, std::string_view);
  // Both commands share one signature, so a single loop covers them.
  for (Operation operation : {Operation{archive_snapshot}, Operation{unarchive_snapshot}}) {
    // Tombstone 5, tombstone 20 in another workbook and the unused 99 all answer "Snapshot not
    // found".
    for (const std::string& target : std::vector<std::string>{text(5), text(20), text(99)}) {
      const core::Status status = operation(*f.storage, target);
      ASSERT_FALSE(status) << target;
      EXPECT_EQ(status.error(), "Snapshot not found") << target;
    }
    for (const std::string& bad :
         std::vector<std::string>{"", "not-a-uuid", text(1) + "0", "{" + text(1)}) {
      const core::Status status = operation(*f.storage, bad);
      ASSERT_FALSE(status) << bad;
      EXPECT_EQ(status.error(), "Invalid snapshot ID: " + invalid_id_text(bad)) << bad;
    }
  }
  EXPECT_EQ(f.installed(), before);
  // graphs.json stays byte for byte, so no save ran.
  EXPECT_EQ(read_file(f.data / "graphs.json"), disk_before);
}

TEST(SetSnapshotsArchived, ChangesAllOrNothingWithOneSave) {
  HistoryFixture f;
  int writes = f.faults.replaced.load();
  // Node 3 appears twice in different spellings, and node 10 lies in another workbook. Both nodes
  // change with a single save.
  const std::vector<std::string> both = {upper(text(3)), "{" + text(10) + "}", text(3)};
  ASSERT_TRUE(set_snapshots_archived(*f.storage, both, true));
  EXPECT_EQ(f.state_of(kPlanKey, 3), NodeState::Archived);
  EXPECT_EQ(f.state_of(kBudgetKey, 10), NodeState::Archived);
  EXPECT_EQ(f.faults.replaced.load(), ++writes);
  EXPECT_EQ(f.on_disk(), f.installed());

  ASSERT_TRUE(set_snapshots_archived(*f.storage, both, false));
  EXPECT_EQ(f.state_of(kPlanKey, 3), NodeState::Active);
  EXPECT_EQ(f.faults.replaced.load(), ++writes);

  // An empty list succeeds and still rewrites graphs.json.
  ASSERT_TRUE(set_snapshots_archived(*f.storage, std::vector<std::string>{}, true));
  EXPECT_EQ(f.faults.replaced.load(), ++writes);

  const auto before = f.installed();
  struct Case {
    std::vector<std::string> ids;
    std::string expected;
  };
  // A well-formed id that is in no workbook.
  const std::string missing = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  // Not-found names the id in lower-case canonical form, even when it was passed braced and upper
  // case. An invalid id is quoted as passed, and only the first of them, "nope", is reported.
  const Case cases[] = {
      {{text(1), "{" + upper(missing) + "}"},
       "Snapshot " + missing + " not found. No snapshots were changed."},
      {{text(2), text(5)}, "Snapshot " + text(5) + " not found. No snapshots were changed."},
      {{text(1), "nope", "also bad"}, "Invalid snapshot ID nope: " + invalid_id_text("nope")},
  };
  for (const Case& c : cases) {
    const core::Status status = set_snapshots_archived(*f.storage, c.ids, true);
    ASSERT_FALSE(status) << c.expected;
    EXPECT_EQ(status.error(), c.expected);
  }
  // Every failure leaves the states and the write count unchanged, so the ids found before the bad
  // one were not applied.
  EXPECT_EQ(f.installed(), before);
  EXPECT_EQ(f.faults.replaced.load(), writes);
}

TEST(RevertToSnapshot, MovesMainToANewVersionWithTheTargetsContent) {
  HistoryFixture f;
  // Plan's head is 3. Reverting to 1 adds a new node carrying node 1's content hash, parented on
  // the old head 3, and moves main to it.
  auto reverted = revert_to_snapshot(*f.storage, kPlanKey, upper(text(1)));
  ASSERT_TRUE(reverted) << reverted.error();
  // Nodes 3 and 2 lie between the old head and the target, so they are archived. Node 1 stays
  // active, and fork 4 from 2 is untouched.
  const graph::WorkbookGraphs history = f.installed();
  const graph::VersionGraph& plan = *history.find(kPlanKey);
  const core::Uuid head = plan.branches.at("main").node_id;
  EXPECT_EQ(reverted->id, core::to_string(head));
  EXPECT_EQ(*reverted, (SnapshotRecord{core::to_string(head),
                                       "hash-1",
                                       testing::kFirstSecond,
                                       "Revert to snapshot " + text(1),
                                       {text(3)},
                                       "active"}));
  // The line from the old head back to the target's ancestry is archived.
  EXPECT_EQ(plan.nodes.at(id(3)).state, NodeState::Archived);
  EXPECT_EQ(plan.nodes.at(id(2)).state, NodeState::Archived);
  EXPECT_EQ(plan.nodes.at(id(1)).state, NodeState::Active);
  EXPECT_EQ(plan.nodes.at(id(4)).state, NodeState::Active);
  EXPECT_EQ(f.on_disk(), history);
}

TEST(RevertToSnapshot, RevertingToTheHeadReturnsItAndAddsNothing) {
  HistoryFixture f;
  // Node 3 is already main's head, so its own record comes back and the history is unchanged.
  auto reverted = revert_to_snapshot(*f.storage, kPlanKey, text(3));
  ASSERT_TRUE(reverted) << reverted.error();
  EXPECT_EQ(*reverted, snapshot_record_from_node(node(3, {2})));
  EXPECT_EQ(f.installed(), sample_history());
}

TEST(RevertToSnapshot, RefusesWhatItCannotRevertAndChangesNothing) {
  HistoryFixture f;
  const std::string disk_before = read_file(f.data / "graphs.json");
  struct Case {
    std::string key, target, expected;
  };
  const Case cases[] = {
      {"file:v1:/home/ann/missing.xlsx", text(1), "Workbook not found"},
      {kPlanKey, text(10), "Node " + text(10) + " not found in history"},
      {kPlanKey, text(5), "Cannot revert using deleted node " + text(5)},
      {kPlanKey, "12345", "Invalid snapshot ID: " + invalid_id_text("12345")},
      {kGoneKey, text(20), "Cannot revert using deleted node " + text(20)},
  };
  // In order: an unknown workbook, a node from another workbook, a tombstone, an id that does not
  // parse, and a workbook whose only node is deleted. Each fails with graphs.json unchanged.
  for (const Case& c : cases) {
    auto reverted = revert_to_snapshot(*f.storage, c.key, c.target);
    ASSERT_FALSE(reverted) << c.expected;
    EXPECT_EQ(reverted.error(), c.expected);
  }
  EXPECT_EQ(f.installed(), sample_history());
  EXPECT_EQ(read_file(f.data / "graphs.json"), disk_before);
}

TEST(ForkSnapshot, AddsAVersionBesideTheBranchNamedAfterTheIdAsPassed) {
  StorageFixture f;
  // A uuid whose hex digits show how the fork message cuts the passed text.
  const std::string source = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  graph::VersionGraph plan;
  graph::SnapshotNode n = node(1);
  n.id = *core::parse_uuid(source);
  add(plan, n);
  // The branch head's third field is "kept", which forking must leave as it is.
  plan.branches.insert_or_assign("main", graph::BranchHead{"main", n.id, "kept"});
  graph::WorkbookGraphs graphs;
  graphs.insert_or_assign(kPlanKey, plan);
  f.seed_history(graphs);
  auto storage = f.open();
  ASSERT_TRUE(storage);

  struct Case {
    std::string passed, message;
  };
  const Case cases[] = {
      {"{" + source + "}", "Fork from {67e5504"},
      {upper("67e5504410b1426f9247bb680e5fe0c8"), "Fork from 67E55044"},
      {"urn:uuid:" + source, "Fork from urn:uuid"},
  };
  for (const Case& c : cases) {
    // The source is found by its parsed id, but the message is "Fork from " plus the first eight
    // characters as passed. The three spellings therefore give "{67e5504", "67E55044" and
    // "urn:uuid".
    auto forked = fork_snapshot(*storage, kPlanKey, c.passed);
    ASSERT_TRUE(forked) << c.passed << ": " << forked.error();
    EXPECT_EQ(forked->message, c.message);
    EXPECT_EQ(forked->content_hash, "hash-1");
    EXPECT_EQ(forked->parent_ids, std::vector<std::string>{source});
    EXPECT_EQ(forked->timestamp, testing::kFirstSecond);
    EXPECT_EQ(forked->state, "active");
    const graph::WorkbookGraphs history = **storage->history().lock();
    // No branch moves, and the head keeps what it carried.
    EXPECT_EQ(history.find(kPlanKey)->branches, plan.branches);
    EXPECT_TRUE(history.find(kPlanKey)->nodes.contains(*core::parse_uuid(forked->id)));
    // Each fork is saved, so disk and memory match after every case.
    EXPECT_EQ(graph::load_graphs(f.data)->graphs, history);
  }
}

TEST(ForkSnapshot, RefusesWhatItCannotForkAndChangesNothing) {
  HistoryFixture f;
  struct Case {
    std::string key, source, expected;
  };
  // Node 10 belongs to Budget, so it is not found in Plan. This error quotes the id as passed,
  // braces and upper case included.
  const std::string passed = "{" + upper(text(10)) + "}";
  const Case cases[] = {
      {"file:v1:/home/ann/missing.xlsx", text(1), "Workbook not found"},
      {kPlanKey, passed, "Snapshot " + passed + " not found"},
      {kPlanKey, text(5),
       "This snapshot was deleted. It cannot be compared, and no version can be created from it."},
      {kPlanKey, "x", "Invalid snapshot ID: " + invalid_id_text("x")},
  };
  for (const Case& c : cases) {
    auto forked = fork_snapshot(*f.storage, c.key, c.source);
    ASSERT_FALSE(forked) << c.expected;
    EXPECT_EQ(forked.error(), c.expected);
  }
  EXPECT_EQ(f.installed(), sample_history());
}

TEST(HistoryCommands, AFailedSaveLeavesMemoryAndDiskAsTheyWere) {
  HistoryFixture f;
  const std::string disk_before = read_file(f.data / "graphs.json");
  // The error text of the injected replace failure, which each command below passes through
  // unchanged.
  const std::string write_error = "Failed to replace " + (f.data / "graphs.json").string() +
                                  ": failed to persist temporary file: Input/output error (os "
                                  "error 5)";
  // Every replacement of graphs.json fails from here on.
  f.faults.failing = true;
  const std::vector<std::string> one = {text(1)};
  std::vector<std::string> errors = {
      revert_to_snapshot(*f.storage, kPlanKey, text(1)).error(),
      fork_snapshot(*f.storage, kPlanKey, text(1)).error(),
      archive_snapshot(*f.storage, text(1)).error(),
      unarchive_snapshot(*f.storage, text(11)).error(),
      set_snapshots_archived(*f.storage, one, true).error(),
  };
  for (const std::string& error : errors) EXPECT_EQ(error, write_error);
  EXPECT_EQ(f.installed(), sample_history());
  EXPECT_EQ(read_file(f.data / "graphs.json"), disk_before);
  // Reads still work and show Plan's four live nodes.
  std::vector<std::string> plan = ids_of(*get_snapshots(*f.storage, kPlanKey));
  std::sort(plan.begin(), plan.end());
  EXPECT_EQ(plan, (std::vector<std::string>{text(1), text(2), text(3), text(4)}));
}

template <class R>
std::string error_of(R result) {
  return result ? std::string() : result.error();
}

// A change whose write failed after graphs.json moved into place is undone:
// memory and file stay as they were. When the undoing fails too, the file
// keeps the change and so does memory, and the answer says so. Either way
// memory shows what a restart reads.
TEST(HistoryCommands, AWriteThatFailsAfterItsMoveLeavesMemoryAsTheFile) {
  struct Command {
    const char* name;
    std::function<std::string(AppStorage&)> run;  // the failure's text
  };
  const std::vector<std::string> one = {text(1)};
  const Command commands[] = {
      {"archive", [](AppStorage& s) { return error_of(archive_snapshot(s, text(1))); }},
      {"unarchive", [](AppStorage& s) { return error_of(unarchive_snapshot(s, text(11))); }},
      {"archive many",
       [&](AppStorage& s) { return error_of(set_snapshots_archived(s, one, true)); }},
      {"revert", [](AppStorage& s) { return error_of(revert_to_snapshot(s, kPlanKey, text(1))); }},
      {"fork", [](AppStorage& s) { return error_of(fork_snapshot(s, kPlanKey, text(1))); }},
  };
  for (const Command& command : commands) {
    // Each command runs under each undo fault. With none, the undo restores the old history; with
    // the others, the change stays on disk and memory follows it.
    for (const testing::UndoFaultCase& fault : testing::kUndoFaults) {
      SCOPED_TRACE(std::string(command.name) + ", " + fault.name);
      HistoryFixture f;
      f.fail_undo(fault.fault);
      const std::string error = command.run(*f.storage);
      EXPECT_FALSE(f.failing_allocation.has_value()) << "the previous history was never made";
      f.stop_failing_undo();
      // The expected text depends on which undo fault was injected.
      EXPECT_EQ(error, testing::undo_failed_text(fault.fault, f.data / "graphs.json"));
      const graph::WorkbookGraphs answered = f.installed();
      if (fault.fault == testing::UndoFault::none) {
        EXPECT_EQ(answered, sample_history());
        // The history as it was, though not byte for byte: the maps are
        // written in the order memory holds them.
        EXPECT_EQ(f.on_disk(), sample_history());
      } else {
        EXPECT_NE(answered, sample_history());
        EXPECT_EQ(answered, f.on_disk());
      }

      // Reopening reads graphs.json, so an equal history shows that memory matched the file.
      f.storage.reset();
      f.storage = f.open();
      ASSERT_TRUE(f.storage);
      EXPECT_EQ(f.installed(), answered);
    }
  }
}

// The same when the folder flush after the move runs out of memory (as its
// error text is made, say): the write fails and is undone as for any other
// failure, and memory shows what the file holds.
TEST(HistoryCommands, AFolderFlushThatRunsOutOfMemoryLeavesMemoryAsTheFile) {
  for (const testing::UndoFaultCase& fault : testing::kUndoFaults) {
    SCOPED_TRACE(fault.name);
    HistoryFixture f;
    f.fail_undo(fault.fault);
    // The folder flush after the move throws, and the command must treat this as a failed write.
    f.undo.flush_throws = true;
    const std::string error = error_of(archive_snapshot(*f.storage, text(1)));
    f.stop_failing_undo();
    std::string expected = testing::undo_failed_text(fault.fault, f.data / "graphs.json");
    // The expected text begins with the folder-flush failure text. That prefix is swapped for the
    // out-of-memory wording that the throw produces, and the undo part stays.
    expected.replace(0, testing::kFolderFlushFailedText.size(),
                     "Failed to write storage file: out of memory");
    EXPECT_EQ(error, expected);
    const graph::WorkbookGraphs answered = f.installed();
    EXPECT_EQ(answered, f.on_disk());
    if (fault.fault == testing::UndoFault::none) {
      EXPECT_EQ(answered, sample_history());
    } else {
      EXPECT_NE(answered, sample_history());
    }
    f.storage.reset();
    f.storage = f.open();
    ASSERT_TRUE(f.storage);
    EXPECT_EQ(f.installed(), answered);
  }
}

TEST(HistoryCommands, APoisonedHistoryLockFailsEachCommandAfterItsIdIsRead) {
  HistoryFixture f;
  poison(f.storage->history());
  const std::string poisoned = "History lock poisoned";
  const std::vector<std::string> one = {text(1)};
  // Unlike list_workbooks, each of these returns the poisoned-lock error instead of throwing, once
  // its id has parsed.
  EXPECT_EQ(get_snapshots(*f.storage, kPlanKey).error(), poisoned);
  EXPECT_EQ(archive_snapshot(*f.storage, text(1)).error(), poisoned);
  EXPECT_EQ(unarchive_snapshot(*f.storage, text(1)).error(), poisoned);
  EXPECT_EQ(set_snapshots_archived(*f.storage, one, true).error(), poisoned);
  EXPECT_EQ(revert_to_snapshot(*f.storage, kPlanKey, text(1)).error(), poisoned);
  EXPECT_EQ(fork_snapshot(*f.storage, kPlanKey, text(1)).error(), poisoned);
  // An id that does not read is refused before any lock is taken.
  EXPECT_EQ(archive_snapshot(*f.storage, "bad").error(),
            "Invalid snapshot ID: " + invalid_id_text("bad"));
}

}  // namespace
}  // namespace morvek::app
