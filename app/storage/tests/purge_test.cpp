// The clean-up of stored data that nothing uses, and the deletion of one
// snapshot: what is erased, what must survive, and what every failure leaves.

#include "app/storage/purge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "app/storage/history_commands.h"
#include "app/storage/tests/purge_test_support.h"
#include "app/storage/tests/storage_test_support.h"
#include "core/uuid.h"
#include "platform/tests/file_system_faults.h"
#include "snapshot-store/object_store.h"
#include "vcs-graph/tests/graph_fixtures.h"

namespace morvek::app {
namespace {

using graph::NodeState;
using graph::testing::id;
using graph::testing::text;
using platform::testing::Immutable;
using testing::capture_objects;
using testing::Captured;
using testing::clean_up_state;
using ::testing::HasSubstr;
using testing::history_of;
using testing::history_on_disk;
using testing::install;
using testing::kBudgetKey;
using testing::kPlanKey;
using testing::link_of;
using testing::node_with;
using testing::payload_text;
using testing::put;
using ::testing::StartsWith;
using testing::StorageFixture;
using testing::stored;

namespace fs = std::filesystem;

// Opening words shared by every refusal that names one unreadable snapshot; tests match on it as a
// prefix, and the flush refusal check must not accept it.
constexpr std::string_view kRefusalStart =
    "Nothing was erased, because the stored data of one snapshot cannot be read: ";

// One workbook whose graph holds the given nodes, "main" on the last.
graph::WorkbookGraphs one_workbook(std::vector<graph::SnapshotNode> nodes,
                                   const std::string& key = kPlanKey) {
  // Nodes are added in the order given, so parents must come before the children that name them.
  graph::WorkbookGraphs graphs;
  graph::VersionGraph& graph = graphs.get_or_add(key);
  for (auto& n : nodes) {
    // The id is copied before the node is moved into the graph, since n cannot be read after the
    // move.
    const core::Uuid last = n.id;
    graph::testing::add(graph, std::move(n));
    // The branch is reassigned on each pass, so after nodes 1, 2, 3 "main" points at 3; an empty
    // list leaves the graph with no branch at all.
    graph.branches.insert_or_assign("main", graph::BranchHead{"main", last, std::nullopt});
  }
  return graphs;
}

// Each test gets a fresh store from its own fixture, so objects, history and clean-up state never
// carry over between tests.
class Purge : public ::testing::Test {
 protected:
  void SetUp() override {
    storage = f.open();
    // ASSERT in SetUp ends the test before its body runs when the store cannot be opened.
    ASSERT_TRUE(storage);
  }
  StorageFixture f;
  std::shared_ptr<AppStorage> storage;
};

// --- clean-up ---------------------------------------------------------------

TEST_F(Purge, AnEmptyHistoryErasesEveryObject) {
  // Each capture yields a payload and a source object, so the two captures here make the four
  // objects the run is expected to remove.
  const Captured a = capture_objects(*storage, "a");
  const Captured b = capture_objects(*storage, "b");
  auto run = run_storage_cleanup(*storage);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->removed, 4u);
  EXPECT_GT(run->freed_bytes, 0u);
  // files_left counts object files the run could not remove; zero means every unused file went
  // with its row.
  EXPECT_EQ(run->files_left, 0u);
  for (const auto& hash : {a.payload, a.source, b.payload, b.source}) {
    EXPECT_FALSE(stored(*storage, hash)) << hash;
    EXPECT_FALSE(fs::exists(store::object_path(storage->path(), hash))) << hash;
  }
  // A run that finishes clears any earlier refusal from the clean-up state.
  EXPECT_EQ(clean_up_state(*storage), std::nullopt);
}

// A Deleted node (tombstone) does not keep its objects alive, while an Archived node does, as does
// the live head.
TEST_F(Purge, KeepsWhatTheHistoryUsesAndErasesWhatOnlyATombstoneUses) {
  const Captured live = capture_objects(*storage, "live");
  const Captured archived = capture_objects(*storage, "archived");
  const Captured tombstone = capture_objects(*storage, "tombstone");
  // An object no node names at all, which the run must sweep with the tombstone's two objects.
  const std::string stray = put(*storage, "left by nobody");
  // A chain 1, 2, 3 with 3 as the branch head; only node 1 is a tombstone.
  install(*storage, one_workbook({node_with(1, tombstone.payload, {}, NodeState::Deleted),
                                  node_with(2, archived.payload, {1}, NodeState::Archived),
                                  node_with(3, live.payload, {2})}));
  auto run = purge_unused_objects(*storage);
  ASSERT_TRUE(run) << run.error();
  // Three removals: the tombstone's payload and source, and the stray object.
  EXPECT_EQ(run->removed, 3u);
  for (const auto& kept : {live.payload, live.source, archived.payload, archived.source}) {
    EXPECT_TRUE(stored(*storage, kept));
    EXPECT_TRUE(fs::exists(store::object_path(storage->path(), kept)));
  }
  for (const auto& gone : {tombstone.payload, tombstone.source, stray}) {
    EXPECT_FALSE(stored(*storage, gone));
  }
}

// The history names the payload in upper case while the store holds it in lower case; marking must
// treat both spellings as the same object.
TEST_F(Purge, HashesThatDifferOnlyInCaseAreOneMark) {
  const Captured kept = capture_objects(*storage, "kept");
  std::string upper = kept.payload;
  // The cast to unsigned char keeps std::toupper defined for every byte value.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  install(*storage, one_workbook({node_with(1, upper)}));
  auto run = purge_unused_objects(*storage);
  ASSERT_TRUE(run) << run.error();
  // Nothing removed means both the payload and the source it links to were marked through the
  // upper-case name.
  EXPECT_EQ(run->removed, 0u);
  EXPECT_TRUE(stored(*storage, kept.payload));
  EXPECT_TRUE(stored(*storage, kept.source));
}

// Payloads stored before links were recorded: the clean-up reads them, and
// records what it read, so their source files are not swept.
TEST_F(Purge, MissingLinksAreReadFromThePayloadAndRecorded) {
  // The source is named inside the first payload in upper case, so the recorded link must come
  // back in the store's lower-case form.
  const std::string source = put(*storage, "workbook bytes");
  std::string upper_source = source;
  for (char& c : upper_source) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string with_source = put(*storage, payload_text("a", 1, upper_source));
  // Capture format 0 with no source named: a link must still be recorded, with no target.
  const std::string without_source = put(*storage, payload_text("b", 0));
  // A source field that is not a full hash is not an error here; it records a link with no target.
  const std::string bad_target = put(*storage, payload_text("c", 1, std::string("abc")));
  install(*storage, one_workbook({node_with(1, with_source), node_with(2, without_source, {1}),
                                  node_with(3, bad_target, {2})}));
  auto run = purge_unused_objects(*storage);
  ASSERT_TRUE(run) << run.error();
  // Zero removals shows the source was kept through a link read from the payload, not from one
  // recorded earlier.
  EXPECT_EQ(run->removed, 0u);
  EXPECT_TRUE(stored(*storage, source));
  ASSERT_TRUE(link_of(*storage, with_source));
  EXPECT_EQ(link_of(*storage, with_source)->target, source);
  ASSERT_TRUE(link_of(*storage, without_source));
  EXPECT_EQ(link_of(*storage, without_source)->target, std::nullopt);
  ASSERT_TRUE(link_of(*storage, bad_target));
  EXPECT_EQ(link_of(*storage, bad_target)->target, std::nullopt);
}

// Each case stores bytes as an object and checks what resolve_object_target reads from them; an
// empty error_start means success is expected.
TEST_F(Purge, ResolvesTheTargetOfAPayload) {
  const std::string source(64, 'a');
  struct Case {
    std::string bytes;
    std::optional<std::string> target;
    std::string error_start;
  };
  // 64 upper-case letters resolve to the lower-case source; a format 0 payload still yields its
  // source; no source, 63 characters, a non-hex character or an explicit null all give no target;
  // formats 2 and 7 are refused as newer; non-JSON text and a negative format are refused as
  // unreadable.
  const std::vector<Case> cases = {
      {payload_text("x", 1, std::string(64, 'A')), source, ""},
      {payload_text("x", 0, source), source, ""},
      {payload_text("x", 1), std::nullopt, ""},
      {payload_text("x", 1, std::string(63, 'a')), std::nullopt, ""},
      {payload_text("x", 1, std::string(63, 'a') + "g"), std::nullopt, ""},
      {R"({"capture_format":1,"recovery_source":null})", std::nullopt, ""},
      {payload_text("x", 2, source), std::nullopt, "captured by a newer version of MORVEK"},
      {payload_text("x", 7), std::nullopt, "captured by a newer version of MORVEK"},
      {"not json", std::nullopt, "not a readable capture: "},
      {R"({"capture_format":-1})", std::nullopt, "not a readable capture: "},
  };
  for (const Case& c : cases) {
    // The hash is the store's name for these exact bytes, so each case resolves its own object.
    const std::string hash = put(*storage, c.bytes);
    auto target = resolve_object_target(storage->store(), hash);
    if (c.error_start.empty()) {
      ASSERT_TRUE(target) << c.bytes << ": " << target.error();
      EXPECT_EQ(*target, c.target) << c.bytes;
    } else {
      ASSERT_FALSE(target) << c.bytes;
      EXPECT_THAT(target.error(), StartsWith(c.error_start)) << c.bytes;
    }
  }
  // A hash of valid form that was never stored fails with the not-found text followed by that
  // hash.
  auto missing = resolve_object_target(storage->store(), std::string(64, 'b'));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Content not found: " + std::string(64, 'b'));
}

// The refusal quotes the snapshot's label, gives its time to the minute in UTC (the 59 seconds are
// dropped) and names the workbook by the file name at the end of its key.
TEST_F(Purge, TheRefusalNamesTheSnapshotItsTimeWorkbookAndReason) {
  ReferenceEntry entry{"h", "file:v1:/home/ann/Plan.xlsx", "Before the audit",
                       graph::testing::utc(2025, 3, 14, 9, 30, 59)};
  EXPECT_EQ(unreadable_snapshot_error(entry, "why"),
            "Nothing was erased, because the stored data of one snapshot cannot be read: "
            "\"Before the audit\" from 2025-03-14 09:30 UTC in Plan.xlsx (why). Delete that "
            "snapshot, or capture its workbook again, and the clean-up can run.");
  // A key not in the file form is shown whole instead of a file name.
  entry.workbook_key = "legacy-key";
  EXPECT_THAT(unreadable_snapshot_error(entry, "why"), HasSubstr(" in legacy-key (why)."));
}

// One payload that cannot be read holds back the whole clean-up: nothing at
// all is erased, and the refusal becomes the clean-up state.
TEST_F(Purge, AnUnreadablePayloadErasesNothing) {
  // Each case makes the hash of one node that blocks the run; reason_start is what the
  // parenthesised reason must begin with.
  struct Case {
    const char* name;
    // An empty reason_start for the missing-file case checks only that some reason follows the
    // refusal prefix.
    std::function<std::string(AppStorage&)> make;  // the blocking node's hash
    std::string reason_start;
  };
  const std::vector<Case> cases = {
      {"newer capture format",
       [](AppStorage& s) { return put(s, payload_text("new", 2, std::string(64, 'c'))); },
       "captured by a newer version of MORVEK)"},
      {"not JSON", [](AppStorage& s) { return put(s, "{broken"); }, "not a readable capture: "},
      {"file gone, row kept",
       [](AppStorage& s) {
         // The object's row stays while its file is removed, so the store still lists the hash but
         // cannot read it.
         const std::string hash = put(s, payload_text("gone"));
         fs::remove(store::object_path(s.path(), hash));
         return hash;
       },
       ""},
      {"no row", [](AppStorage&) { return std::string(64, 'd'); }, "Content not found: "},
      {"not a hash", [](AppStorage&) { return std::string("hash-1"); }, "Invalid hash format: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A separate store per case, so one case's blocking node cannot affect the next.
    StorageFixture own;
    auto s = own.open();
    ASSERT_TRUE(s);
    const Captured good = capture_objects(*s, "good");
    const Captured unused = capture_objects(*s, "unused");
    const std::string blocking = c.make(*s);
    // The readable workbook and the blocking node sit in different workbooks, so the refusal must
    // stop the whole run, not just one graph.
    graph::WorkbookGraphs graphs = one_workbook({node_with(1, good.payload)});
    graph::VersionGraph& budget = graphs.get_or_add(kBudgetKey);
    graph::testing::add(budget, node_with(7, blocking));
    install(*s, graphs);

    auto run = purge_unused_objects(*s);
    ASSERT_FALSE(run);
    // "snapshot 7", its time and Budget.xlsm come from the node and key the fixture helpers make
    // for node 7.
    const std::string expected_start = std::string(kRefusalStart) +
                                       "\"snapshot 7\" from 2025-03-01 12:00 UTC in Budget.xlsm (" +
                                       c.reason_start;
    EXPECT_THAT(run.error(), StartsWith(expected_start));
    EXPECT_THAT(run.error(), HasSubstr("). Delete that snapshot, or capture its workbook again, "
                                       "and the clean-up can run."));
    // The refusal text itself is kept as the clean-up state.
    EXPECT_EQ(clean_up_state(*s), run.error());
    // Even the unused capture survives, so no object was erased before the refusal was found.
    for (const auto& hash : {good.payload, good.source, unused.payload, unused.source}) {
      EXPECT_TRUE(stored(*s, hash));
    }
  }
}

// A refused run leaves the state; a later run that erases nothing clears it.
TEST_F(Purge, ARunThatErasesNothingReturnsZerosAndClearsTheState) {
  // Format 2 makes this node unreadable, so the first run is refused and leaves its state.
  const std::string newer = put(*storage, payload_text("new", 2));
  install(*storage, one_workbook({node_with(1, newer)}));
  ASSERT_FALSE(purge_unused_objects(*storage));
  ASSERT_TRUE(clean_up_state(*storage));

  // An empty history leaves the newer payload unmarked, so the next run succeeds and erases it.
  install(*storage, graph::WorkbookGraphs());
  ASSERT_TRUE(purge_unused_objects(*storage));  // erases the newer payload
  // With nothing left to erase, every count in the result is zero, equal to a default
  // CleanupResult.
  auto run = purge_unused_objects(*storage);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(*run, CleanupResult{});
  // A run that erases nothing still clears the state left by the earlier refusal.
  EXPECT_EQ(clean_up_state(*storage), std::nullopt);
}

// Nothing is erased unless the history it marks from is first made known to
// be on disk: graphs.json flushed (when there is one), then the data folder.
// The flush comes before the marks, so a run refused there reads nothing.
TEST_F(Purge, ErasesNothingUnlessTheHistoryIsFirstFlushedToDisk) {
  const std::string io_error = "Input/output error (os error 5)";
  // Each case picks one injected flush fault through a pointer to a FileFaults member and names
  // the path whose flush should fail.
  struct Case {
    const char* name;
    bool with_history;  // graphs.json exists
    std::atomic<bool> testing::FileFaults::*fault;
    std::string refused_by;  // the flush that fails: "file" or "folder"
  };
  const Case cases[] = {
      {"the file's flush fails", true, &testing::FileFaults::failing_file_flush, "file"},
      {"the folder's flush fails", true, &testing::FileFaults::failing_folder_flush, "folder"},
      {"no graphs.json: the folder's flush fails", false,
       &testing::FileFaults::failing_folder_flush, "folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StorageFixture own;
    auto s = own.open();
    ASSERT_TRUE(s);
    // A payload stored before links were recorded: a run that marked would
    // record its link.
    const std::string kept = put(*s, payload_text("kept"));
    const Captured unused = capture_objects(*s, "unused");
    if (c.with_history) {
      install(*s, one_workbook({node_with(1, kept)}));
    } else {
      // An empty history with no file for it, as after a first write undone.
      ASSERT_TRUE(fs::remove(s->path() / "graphs.json"));
    }

    (own.faults.*c.fault) = true;
    auto run = run_storage_cleanup(*s);
    (own.faults.*c.fault) = false;
    // A file flush fault names graphs.json; a folder flush fault names the data folder itself.
    const fs::path flushed = c.refused_by == "file" ? s->path() / "graphs.json" : s->path();
    const std::string refusal =
        history_not_on_disk_error("Failed to flush " + flushed.string() + ": " + io_error);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), refusal);
    // The whole refusal text is pinned, including the promise to retry at the next clean-up.
    EXPECT_EQ(refusal,
              "Nothing was erased, because the history could not be flushed to disk: "
              "Failed to flush " +
                  flushed.string() + ": " + io_error +
                  ". MORVEK tries again at its next clean-up.");
    // This refusal is recognised as a flush failure, unlike the unreadable snapshot refusal
    // checked after the loop.
    EXPECT_TRUE(is_history_not_on_disk_error(run.error()));
    EXPECT_EQ(clean_up_state(*s), refusal);
    EXPECT_TRUE(stored(*s, unused.payload));
    EXPECT_TRUE(stored(*s, unused.source));
    EXPECT_TRUE(stored(*s, kept));
    // No link was recorded, so the flush was refused before any payload was read.
    EXPECT_EQ(link_of(*s, kept), std::nullopt);

    // With the fault cleared, the same store runs through and clears the state.
    run = run_storage_cleanup(*s);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(clean_up_state(*s), std::nullopt);
    EXPECT_FALSE(stored(*s, unused.payload));
    // The kept payload survives only when a history names it; with no graphs.json it is unused and
    // goes too.
    EXPECT_EQ(stored(*s, kept), c.with_history);
  }
  // The unreadable-snapshot refusal must not be mistaken for a flush failure.
  EXPECT_FALSE(is_history_not_on_disk_error(std::string(kRefusalStart)));
}

// A poisoned History lock stops the run and is recorded; a poisoned Capture lock stops it without
// touching the state; a poisoned state lock costs only the record.
TEST_F(Purge, LockFailures) {
  const Captured unused = capture_objects(*storage, "unused");
  {
    // Own store, so the poisoned lock does not reach the fixture's store used at the end.
    StorageFixture own;
    auto s = own.open();
    ASSERT_TRUE(s);
    const Captured kept = capture_objects(*s, "kept");
    testing::poison(s->history());
    auto run = run_storage_cleanup(*s);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), "History lock poisoned");
    EXPECT_EQ(clean_up_state(*s), "History lock poisoned");
    // The run stopped before marking, so even with no history the capture is kept.
    EXPECT_TRUE(stored(*s, kept.payload));
  }
  {
    StorageFixture own;
    auto s = own.open();
    ASSERT_TRUE(s);
    testing::poison(s->capture());
    auto run = run_storage_cleanup(*s);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), "Capture lock poisoned");
    // The Capture lock failure leaves the clean-up state as it was, here still empty.
    EXPECT_EQ(clean_up_state(*s), std::nullopt);  // left as it was
  }
  // A lost record never costs the run its result.
  testing::poison(storage->clean_up_state());
  // The clean-up state lock is poisoned, yet the run still succeeds and erases the unused payload
  // and source.
  auto run = run_storage_cleanup(*storage);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->removed, 2u);
  EXPECT_FALSE(stored(*storage, unused.payload));
}

// Removing the row and removing the file are counted apart: a file that stays is reported in
// files_left and found later as a stray.
TEST_F(Purge, FilesThatCannotBeRemovedAreCountedAndRemovedByTheNextRun) {
  const std::string hash = put(*storage, "held by another program");
  const fs::path file = store::object_path(storage->path(), hash);
  // Holding the folder keeps the object's file from being removed while it is held.
  Immutable held(file.parent_path());
  SKIP_UNLESS_IMMUTABLE(held);
  auto first = run_storage_cleanup(*storage);
  ASSERT_TRUE(first) << first.error();
  // The first run removes the object's row but cannot remove its file.
  EXPECT_EQ(first->removed, 1u);  // the row
  EXPECT_EQ(first->files_left, 1u);
  EXPECT_TRUE(fs::exists(file));
  held.release();
  auto second = run_storage_cleanup(*storage);
  ASSERT_TRUE(second) << second.error();
  // With no row left, the second run finds the file as a stray and removes it, counting it once
  // more.
  EXPECT_EQ(second->removed, 1u);  // now a stray file
  EXPECT_EQ(second->files_left, 0u);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(clean_up_state(*storage), std::nullopt);
}

// --- deletion ---------------------------------------------------------------

DeleteResult delete_result(StoredDataState state, std::uint64_t freed,
                           std::optional<std::string> warning) {
  // Builds a DeleteResult field by field for the JSON cases below.
  DeleteResult out;
  out.stored_data = state;
  out.freed_bytes = freed;
  out.warning = std::move(warning);
  return out;
}

TEST_F(Purge, DeleteResultJson) {
  // Keys appear in the order stored_data, freed_bytes, warning; the state is lower case, the
  // largest 64-bit count prints whole, quotes and a newline in the warning are escaped, and a
  // missing warning is null.
  const std::vector<std::pair<DeleteResult, std::string>> cases = {
      {delete_result(StoredDataState::Erased, 0, std::nullopt),
       R"({"stored_data":"erased","freed_bytes":0,"warning":null})"},
      {delete_result(StoredDataState::Shared, 18446744073709551615u, std::nullopt),
       R"({"stored_data":"shared","freed_bytes":18446744073709551615,"warning":null})"},
      {delete_result(StoredDataState::Pending, 12, "a \"b\"\n"),
       R"({"stored_data":"pending","freed_bytes":12,"warning":"a \"b\"\n"})"},
  };
  for (const auto& [result, expected] : cases) {
    auto json = serialize_delete_result(result);
    ASSERT_TRUE(json) << json.error();
    EXPECT_EQ(*json, expected);
  }
}

// None of these refusals may change the history in memory, the bytes of graphs.json or the stored
// objects.
TEST_F(Purge, RefusalsChangeNothing) {
  const Captured a = capture_objects(*storage, "a");
  const Captured b = capture_objects(*storage, "b");
  const std::string unused = put(*storage, "unused");
  install(*storage, one_workbook({node_with(1, a.payload), node_with(2, b.payload, {1})}));
  const graph::WorkbookGraphs before = history_of(*storage);
  const std::string file_before = testing::read_file(storage->path() / "graphs.json");
  struct Case {
    std::string id;
    bool confirmed;
    std::string error;
  };
  // A malformed id, an id with no node (9), and node 1 unconfirmed while node 2 is its child.
  const std::vector<Case> cases = {
      {"nonsense", true, "Invalid snapshot ID: "},
      {text(9), true, "Snapshot not found"},
      {text(1), false, std::string(kLaterVersionsText)},
  };
  for (const Case& c : cases) {
    auto deleted = delete_snapshot(*storage, c.id, c.confirmed);
    ASSERT_FALSE(deleted) << c.id;
    EXPECT_THAT(deleted.error(), StartsWith(c.error));
  }
  EXPECT_EQ(std::string(kLaterVersionsText),
            "This snapshot now has later versions, so it was not deleted. Choose Delete again to "
            "see what deleting it changes.");
  EXPECT_EQ(history_of(*storage), before);
  EXPECT_EQ(testing::read_file(storage->path() / "graphs.json"), file_before);
  // The unused object would have gone if any clean-up had run.
  EXPECT_TRUE(stored(*storage, unused));  // no clean-up ran
}

// The deletion first finds no later versions, but a fork made during its unlocked read gives node
// 1 a child; without confirmation it must now refuse, and with it the fork must keep the data.
TEST(DeleteSnapshot, ALaterVersionMadeWhileTheStoreIsReadNeedsTheConfirmation) {
  for (const bool confirmed : {false, true}) {
    StorageFixture f;
    auto storage = f.open();
    ASSERT_TRUE(storage);
    const Captured a = capture_objects(*storage, "a");
    install(*storage, one_workbook({node_with(1, a.payload)}));
    // A fork lands while the deletion reads the store without the History
    // lock.
    std::string fork_id;
    // The hook forks only once, at the step after the deletion has looked the snapshot up.
    f.on_step = [&](StorageStep step) {
      if (step != StorageStep::deletion_looked_up || !fork_id.empty()) return;
      auto forked = fork_snapshot(*storage, kPlanKey, text(1));
      ASSERT_TRUE(forked) << forked.error();
      fork_id = forked->id;
    };
    auto deleted = delete_snapshot(*storage, text(1), confirmed);
    ASSERT_FALSE(fork_id.empty());
    const graph::WorkbookGraphs after = history_of(*storage);
    const graph::VersionGraph& graph = *after.find(kPlanKey);
    // Whatever the outcome, the history on disk matches the one in memory.
    EXPECT_EQ(history_on_disk(*storage), after);
    if (!confirmed) {
      ASSERT_FALSE(deleted);
      EXPECT_EQ(deleted.error(), kLaterVersionsText);
      // Unconfirmed: node 1 and its new fork both remain.
      EXPECT_EQ(graph.nodes.size(), 2u);
      EXPECT_TRUE(graph.nodes.contains(id(1)));
    } else {
      ASSERT_TRUE(deleted) << deleted.error();
      // Confirmed: node 1 goes but its payload is Shared, since the fork names the same payload.
      EXPECT_EQ(deleted->stored_data, StoredDataState::Shared);  // the fork keeps the content
      EXPECT_EQ(graph.nodes.size(), 1u);
      EXPECT_FALSE(graph.nodes.contains(id(1)));
    }
    EXPECT_TRUE(stored(*storage, a.payload));
  }
}

// Deleting the middle node of 1, 2, 3 makes node 1 the parent of node 3 and erases only node 2's
// objects.
TEST_F(Purge, ConfirmedDeletionRelinksTheChildren) {
  const Captured a = capture_objects(*storage, "a");
  const Captured b = capture_objects(*storage, "b");
  const Captured c = capture_objects(*storage, "c");
  install(*storage, one_workbook({node_with(1, a.payload), node_with(2, b.payload, {1}),
                                  node_with(3, c.payload, {2})}));
  auto deleted = delete_snapshot(*storage, text(2), true);
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(deleted->stored_data, StoredDataState::Erased);
  EXPECT_GT(deleted->freed_bytes, 0u);
  EXPECT_EQ(deleted->warning, std::nullopt);
  const graph::WorkbookGraphs after = history_of(*storage);
  const graph::VersionGraph& graph = *after.find(kPlanKey);
  EXPECT_FALSE(graph.nodes.contains(id(2)));
  // The child is relinked to its grandparent, so the chain stays unbroken.
  EXPECT_EQ(graph.nodes.at(id(3)).parent_ids, graph::testing::ids({1}));
  EXPECT_EQ(history_on_disk(*storage), after);
  // Node 2's payload and source are erased; the neighbours' sources stay.
  EXPECT_FALSE(stored(*storage, b.payload));
  EXPECT_FALSE(stored(*storage, b.source));
  EXPECT_TRUE(stored(*storage, a.source));
  EXPECT_TRUE(stored(*storage, c.source));
}

// A tombstone child does not count as a later version, so node 1 is deleted without confirmation;
// the tombstone itself can then be deleted too.
TEST_F(Purge, AChildThatIsATombstoneNeedsNoConfirmationAndATombstoneCanBeDeleted) {
  const Captured a = capture_objects(*storage, "a");
  const Captured b = capture_objects(*storage, "b");
  install(*storage, one_workbook({node_with(1, a.payload),
                                  node_with(2, b.payload, {1}, NodeState::Deleted)}));
  auto first = delete_snapshot(*storage, text(1), false);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->stored_data, StoredDataState::Erased);
  auto second = delete_snapshot(*storage, text(2), false);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->stored_data, StoredDataState::Erased);
  // Node 2's data went with the first deletion's clean-up, since only a tombstone named it, so
  // there is nothing left to free.
  EXPECT_EQ(second->freed_bytes, 0u);  // a tombstone protected nothing
  EXPECT_TRUE(history_of(*storage).find(kPlanKey)->nodes.empty());
  // A workbook whose graph has no nodes is no longer listed.
  EXPECT_TRUE(list_workbooks(*storage).empty());
}

TEST_F(Purge, DeletingTheOnlySnapshotErasesItsDataAndItsWorkbook) {
  const Captured a = capture_objects(*storage, "a");
  const Captured other = capture_objects(*storage, "other");
  // A second workbook holds its own data, which must survive deleting the first workbook's only
  // snapshot.
  graph::WorkbookGraphs graphs = one_workbook({node_with(1, a.payload)});
  graph::testing::add(graphs.get_or_add(kBudgetKey), node_with(5, other.payload));
  install(*storage, graphs);
  auto deleted = delete_snapshot(*storage, text(1), false);
  ASSERT_TRUE(deleted) << deleted.error();
  // The serialised answer carries whatever byte count the deletion reported.
  EXPECT_EQ(*serialize_delete_result(*deleted), R"({"stored_data":"erased","freed_bytes":)" +
                                                    std::to_string(deleted->freed_bytes) +
                                                    R"(,"warning":null})");
  EXPECT_FALSE(stored(*storage, a.payload));
  EXPECT_FALSE(stored(*storage, a.source));
  EXPECT_TRUE(stored(*storage, other.payload));
  const auto listed = list_workbooks(*storage);
  ASSERT_EQ(listed.size(), 1u);
  // Only the second workbook is still listed.
  EXPECT_EQ(listed[0].id, kBudgetKey);
}

// Both nodes name the same payload, so deleting one leaves it Shared and frees nothing.
TEST_F(Purge, SharedContentSurvivesDeletingOneOfItsSnapshots) {
  const Captured a = capture_objects(*storage, "a");
  install(*storage, one_workbook({node_with(1, a.payload), node_with(2, a.payload, {1})}));
  auto deleted = delete_snapshot(*storage, text(2), false);
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(deleted->stored_data, StoredDataState::Shared);
  EXPECT_EQ(deleted->freed_bytes, 0u);
  EXPECT_TRUE(stored(*storage, a.payload));
  EXPECT_TRUE(stored(*storage, a.source));
}

// Two captures of the same workbook file whose payloads differ (a newer
// capture of the same bytes, say) share one source file.
TEST_F(Purge, ASourceSharedByTwoPayloadsSurvivesDeletingOne) {
  const std::string source = put(*storage, "one workbook file");
  const std::string first = put(*storage, payload_text("first", 1, source));
  // Both payloads name the same source file.
  const std::string second = put(*storage, payload_text("second", 1, source));
  // Only the first payload gets a recorded link up front.
  ASSERT_TRUE(store::set_object_link(storage->store(), first, source));
  // The second has no recorded link: the deletion and the clean-up read it.
  install(*storage, one_workbook({node_with(1, first), node_with(2, second, {1})}));
  // Node 2 is node 1's child, so confirmation is needed.
  auto deleted = delete_snapshot(*storage, text(1), true);
  ASSERT_TRUE(deleted) << deleted.error();
  // The first payload is erased, but its source is still named by the second payload, so the
  // result is Shared.
  EXPECT_EQ(deleted->stored_data, StoredDataState::Shared);
  EXPECT_FALSE(stored(*storage, first));
  EXPECT_TRUE(stored(*storage, second));
  EXPECT_TRUE(stored(*storage, source));

  auto last = delete_snapshot(*storage, text(2), false);
  ASSERT_TRUE(last) << last.error();
  // With the last payload gone, the source has no user left and the result is Erased.
  EXPECT_EQ(last->stored_data, StoredDataState::Erased);
  EXPECT_FALSE(stored(*storage, second));
  EXPECT_FALSE(stored(*storage, source));
}

// A snapshot that blocks the clean-up in another workbook does not stop the deletion; the node is
// removed and the data is left for later.
TEST_F(Purge, AFailedCleanUpStillDeletesAndReportsPending) {
  const Captured a = capture_objects(*storage, "a");
  const std::string newer = put(*storage, payload_text("new", 2));
  graph::WorkbookGraphs graphs = one_workbook({node_with(1, a.payload)});
  // A format 2 payload that the clean-up cannot read, in the Budget workbook.
  graph::testing::add(graphs.get_or_add(kBudgetKey), node_with(5, newer));
  install(*storage, graphs);
  auto deleted = delete_snapshot(*storage, text(1), false);
  ASSERT_TRUE(deleted) << deleted.error();
  // Pending, with nothing freed and the clean-up's refusal passed back as the warning.
  EXPECT_EQ(deleted->stored_data, StoredDataState::Pending);
  EXPECT_EQ(deleted->freed_bytes, 0u);
  ASSERT_TRUE(deleted->warning);
  EXPECT_EQ(*deleted->warning,
            std::string(kRefusalStart) +
                "\"snapshot 5\" from 2025-03-01 12:00 UTC in Budget.xlsm (captured by a newer "
                "version of MORVEK). Delete that snapshot, or capture its workbook again, and the "
                "clean-up can run.");
  // The warning is also kept as the clean-up state.
  EXPECT_EQ(clean_up_state(*storage), deleted->warning);
  EXPECT_FALSE(history_of(*storage).find(kPlanKey)->nodes.contains(id(1)));
  EXPECT_FALSE(history_on_disk(*storage).find(kPlanKey)->nodes.contains(id(1)));
  // The deleted snapshot's payload waits until the clean-up can run.
  EXPECT_TRUE(stored(*storage, a.payload));

  // Deleting the snapshot that blocks lets the clean-up through.
  auto unblocked = delete_snapshot(*storage, text(5), false);
  ASSERT_TRUE(unblocked) << unblocked.error();
  // With no blocking node left, the deletion's clean-up erases both snapshots' data and clears the
  // state.
  EXPECT_EQ(unblocked->stored_data, StoredDataState::Erased);
  EXPECT_FALSE(stored(*storage, a.payload));
  EXPECT_EQ(clean_up_state(*storage), std::nullopt);
}

// A file that cannot be removed makes the deletion Pending, while the bytes freed are still
// counted.
TEST_F(Purge, AFileHeldOpenGivesPendingAndTheNextCleanUpRemovesIt) {
  const Captured a = capture_objects(*storage, "a");
  install(*storage, one_workbook({node_with(1, a.payload)}));
  const fs::path file = store::object_path(storage->path(), a.payload);
  Immutable held(file.parent_path());
  SKIP_UNLESS_IMMUTABLE(held);
  auto deleted = delete_snapshot(*storage, text(1), false);
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(deleted->stored_data, StoredDataState::Pending);
  EXPECT_GT(deleted->freed_bytes, 0u);
  // The count in the warning is the number of files left, here 1.
  EXPECT_EQ(deleted->warning,
            "1 stored file(s) could not be removed, most likely because another program has them "
            "open. MORVEK removes them at its next clean-up.");
  EXPECT_TRUE(fs::exists(file));
  held.release();
  auto next = run_storage_cleanup(*storage);
  ASSERT_TRUE(next) << next.error();
  // With the folder released, the next clean-up removes the leftover file.
  EXPECT_EQ(next->files_left, 0u);
  EXPECT_FALSE(fs::exists(file));
}

// A failed write of graphs.json leaves the history in memory and on disk,
// and the stored data, exactly as they were: whether the move failed or the
// folder's flush after it, and after a restart too.
TEST(DeleteSnapshot, AFailedSaveChangesNothing) {
  struct Case {
    const char* name;
    // A pointer to the FileFaults member to set, and the text the error must contain.
    std::atomic<bool> testing::FileFaults::*fault;
    const char* error;
  };
  const std::string failed_move =
      "failed to persist temporary file: Input/output error (os error 5)";
  // One fault fails the move of the new graphs.json into place; the other fails the folder flush
  // after the move.
  const Case cases[] = {
      {"the move fails", &testing::FileFaults::failing, failed_move.c_str()},
      {"the folder flush after the move fails", &testing::FileFaults::failing_folder_flush,
       "Failed to write storage file: Input/output error (os error 5)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh store per case, with its own faults.
    StorageFixture f;
    auto storage = f.open();
    ASSERT_TRUE(storage);
    const Captured a = capture_objects(*storage, "a");
    const std::string unused = put(*storage, "unused");
    install(*storage, one_workbook({node_with(1, a.payload)}));
    const graph::WorkbookGraphs before = history_of(*storage);
    // The file's bytes before the deletion, compared right after the failure.
    const std::string file_before = testing::read_file(storage->path() / "graphs.json");
    (f.faults.*c.fault) = true;
    auto deleted = delete_snapshot(*storage, text(1), false);
    ASSERT_FALSE(deleted);
    EXPECT_THAT(deleted.error(), HasSubstr(c.error));
    // The file right after the answer, before anything else is written.
    EXPECT_EQ(testing::read_file(storage->path() / "graphs.json"), file_before);
    (f.faults.*c.fault) = false;
    // The history in memory is unchanged and no data was erased, not even the unused object.
    EXPECT_EQ(history_of(*storage), before);
    EXPECT_TRUE(stored(*storage, a.payload));
    EXPECT_TRUE(stored(*storage, unused));

    // A clean stop with nothing written since, then a start: still there.
    storage.reset();
    storage = f.open();
    ASSERT_TRUE(storage);
    EXPECT_EQ(history_of(*storage), before);
  }
}

// A deletion whose write of graphs.json failed after the move and could not
// be undone: the file no longer holds the snapshot, so neither does memory,
// now or after a restart; the answer is the failure, and nothing is erased,
// since the file that no longer names the snapshot was never made to last.
TEST(DeleteSnapshot, AFailedSaveThatCannotBeUndoneGoesInMemoryAsInTheFileAndErasesNothing) {
  // Each undo fault leaves graphs.json holding the history without node 1; the case with no undo
  // fault is covered by AFailedSaveChangesNothing.
  for (const testing::UndoFaultCase& fault : testing::kUndoFaults) {
    if (fault.fault == testing::UndoFault::none) continue;  // AFailedSaveChangesNothing
    SCOPED_TRACE(fault.name);
    StorageFixture f;
    auto storage = f.open();
    ASSERT_TRUE(storage);
    const Captured a = capture_objects(*storage, "a");
    const Captured b = capture_objects(*storage, "b");
    install(*storage, one_workbook({node_with(1, a.payload), node_with(2, b.payload, {1})}));
    // The expected history is the installed one with node 1 removed by the graph's own removal.
    graph::WorkbookGraphs expected = history_of(*storage);
    graph::NodeIdSet removal{id(1)};
    ASSERT_TRUE(graph::remove_nodes(*expected.find_mutable(kPlanKey), removal));

    f.fail_undo(fault.fault);
    auto deleted = delete_snapshot(*storage, text(1), true);
    EXPECT_FALSE(f.failing_allocation.has_value()) << "the previous history was never made";
    f.stop_failing_undo();
    ASSERT_FALSE(deleted);
    // The error text is fixed per undo fault and names the graphs.json path.
    EXPECT_EQ(deleted.error(), testing::undo_failed_text(fault.fault, f.data / "graphs.json"));
    // Memory follows the file, so neither holds node 1.
    EXPECT_EQ(history_of(*storage), expected);
    EXPECT_EQ(history_on_disk(*storage), expected);
    // Node 1's data is kept because the new graphs.json was never flushed.
    EXPECT_TRUE(stored(*storage, a.payload));
    EXPECT_TRUE(stored(*storage, a.source));

    storage.reset();
    storage = f.open();
    ASSERT_TRUE(storage);
    // After a restart the history is still the one without node 1.
    EXPECT_EQ(history_of(*storage), expected);

    // The clean-up after the start erases the snapshot's data only once it
    // has made that history known to be on disk.
    f.faults.failing_folder_flush = true;
    auto held_back = run_storage_cleanup(*storage);
    f.faults.failing_folder_flush = false;
    ASSERT_FALSE(held_back);
    EXPECT_TRUE(is_history_not_on_disk_error(held_back.error())) << held_back.error();
    EXPECT_TRUE(stored(*storage, a.payload));
    EXPECT_TRUE(stored(*storage, a.source));
    // Once the flush succeeds, node 1's data is erased and node 2's is kept.
    auto erased = run_storage_cleanup(*storage);
    ASSERT_TRUE(erased) << erased.error();
    EXPECT_FALSE(stored(*storage, a.payload));
    EXPECT_FALSE(stored(*storage, a.source));
    EXPECT_TRUE(stored(*storage, b.payload));
  }
}

// A poisoned History lock or Capture lock each stops the deletion with its own message before
// anything changes.
TEST_F(Purge, PoisonedLocksStopTheDeletion) {
  const Captured a = capture_objects(*storage, "a");
  install(*storage, one_workbook({node_with(1, a.payload)}));
  {
    // Own store for the History lock case, so the Capture lock case below runs on a store with a
    // sound History lock.
    StorageFixture own;
    auto s = own.open();
    ASSERT_TRUE(s);
    testing::poison(s->history());
    auto deleted = delete_snapshot(*s, text(1), false);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(), "History lock poisoned");
  }
  testing::poison(storage->capture());
  auto deleted = delete_snapshot(*storage, text(1), false);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), "Capture lock poisoned");
  // The Capture lock failure leaves node 1 in the history.
  EXPECT_TRUE(history_of(*storage).find(kPlanKey)->nodes.contains(id(1)));
}

}  // namespace
}  // namespace morvek::app
