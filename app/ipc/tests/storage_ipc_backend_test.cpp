// The IPC server's view of a real storage: the status walk over the history
// and the hand-off of captures.

#include "app/ipc/storage_ipc_backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "app/storage/state_registry.h"
#include "app/storage/tests/storage_test_support.h"
#include "app/storage/workbook_key.h"
#include "excel-parser/tests/workbook_fixture.h"

namespace morvek::app {
namespace {

using graph::NodeState;
using graph::testing::add;
using graph::testing::node;
using testing::kBudgetKey;
using testing::kPlanKey;
using testing::StorageFixture;

using Visited = std::vector<std::pair<std::string, uint64_t>>;

// An application handle that records the events it is asked to send.
class EventRecorder final : public AppHandle {
 public:
  core::Status emit(std::string_view name, std::string_view payload_json) override {
    events.push_back(std::string(name) + " " + std::string(payload_json));
    return {};
  }
  void exit(int) override {}
  StateRegistry& states() override { return states_; }

  std::vector<std::string> events;

 private:
  StateRegistry states_;
};

// Capture operation for tests that only walk the history: reaching it fails the test. It still
// returns an empty optional, so the backend gets a well-formed result.
IpcCapture unused_capture() {
  return [](AppStorage&, std::string_view,
            std::string_view) -> core::Result<std::optional<CapturedSnapshot>> {
    ADD_FAILURE() << "no capture expected";
    return std::optional<CapturedSnapshot>();
  };
}

// seed_history runs before open(), so the opened storage reads the seeded history. The fixture
// holds two workbooks: the plan graph with a deleted node and an archived node added after
// chain(3), and the budget graph with node 11 under branch "main".
struct BackendFixture : StorageFixture {
  BackendFixture() {
    graph::WorkbookGraphs graphs;
    graph::VersionGraph plan = graph::testing::chain(3);
    // A tombstone left by an earlier version still counts: the status tells
    // how many versions the history file holds.
    add(plan, node(4, {3}, NodeState::Deleted));
    // Archived nodes count as well. With the deleted node above and this one, the plan key is
    // expected to report five versions.
    add(plan, node(5, {3}, NodeState::Archived));
    graphs.insert_or_assign(kPlanKey, plan);
    graph::VersionGraph budget;
    add(budget, node(11));
    graph::testing::branch(budget, "main", 11);
    graphs.insert_or_assign(kBudgetKey, budget);
    seed_history(graphs);
    storage = open();
  }
  std::shared_ptr<AppStorage> storage;
};

TEST(StorageIpcBackend, VisitsEveryWorkbookWithAllItsVersions) {
  BackendFixture f;
  ASSERT_TRUE(f.storage);
  StorageIpcBackend backend(f.storage, unused_capture());
  Visited visited;
  // The visitor returns true to keep the walk going. The visit order is not relied on, so the
  // result is sorted before it is compared.
  const core::Status walked = backend.visit_workbooks([&](std::string_view key, uint64_t n) {
    visited.emplace_back(std::string(key), n);
    return true;
  });
  ASSERT_TRUE(walked) << walked.error();
  std::sort(visited.begin(), visited.end());
  EXPECT_EQ(visited, (Visited{{kBudgetKey, 1}, {kPlanKey, 5}}));
}

// Returning false from the first visit must end the walk after exactly one call. Stopping early is
// still reported as success, not as an error.
TEST(StorageIpcBackend, AVisitThatSaysStopEndsTheWalk) {
  BackendFixture f;
  StorageIpcBackend backend(f.storage, unused_capture());
  int visits = 0;
  EXPECT_TRUE(backend.visit_workbooks([&](std::string_view, uint64_t) {
    ++visits;
    return false;
  }));
  EXPECT_EQ(visits, 1);
}

// Storage opened with nothing seeded: the walk succeeds and never calls the visitor.
TEST(StorageIpcBackend, AnEmptyHistoryVisitsNothing) {
  StorageFixture f;
  auto storage = f.open();
  ASSERT_TRUE(storage);
  StorageIpcBackend backend(storage, unused_capture());
  int visits = 0;
  EXPECT_TRUE(backend.visit_workbooks([&](std::string_view, uint64_t) {
    ++visits;
    return true;
  }));
  EXPECT_EQ(visits, 0);
}

// With the history lock poisoned, the walk fails before any visit and passes the lock's error text
// through unchanged.
TEST(StorageIpcBackend, APoisonedHistoryLockFailsWithItsText) {
  BackendFixture f;
  testing::poison(f.storage->history());
  StorageIpcBackend backend(f.storage, unused_capture());
  int visits = 0;
  const core::Status walked = backend.visit_workbooks([&](std::string_view, uint64_t) {
    ++visits;
    return true;
  });
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error(), "History lock poisoned");
  EXPECT_EQ(visits, 0);
}

// The backend must hand the capture its own storage object, which is checked by address. It must
// pass path and message through unchanged, an empty message included, and return a failure from
// the operation with its text.
TEST(StorageIpcBackend, CapturesGoThroughTheGivenOperationWithTheSameStorage) {
  StorageFixture f;
  auto storage = f.open();
  ASSERT_TRUE(storage);
  std::vector<std::string> calls;
  bool fail = false;
  StorageIpcBackend backend(
      storage,
      [&](AppStorage& s, std::string_view path,
          std::string_view message) -> core::Result<std::optional<CapturedSnapshot>> {
        EXPECT_EQ(&s, storage.get());
        calls.push_back(std::string(path) + "|" + std::string(message));
        if (fail) return core::Error{"This command is not available yet."};
        return std::optional<CapturedSnapshot>(CapturedSnapshot{"w", "s", "h"});
      });
  auto made = backend.capture("/home/ann/Plan.xlsx", "Before audit");
  ASSERT_TRUE(made);
  ASSERT_TRUE(made->has_value());
  EXPECT_EQ((*made)->snapshot_id, "s");
  // The same backend now gets an error from the operation, showing that errors are not swallowed
  // or rewritten.
  fail = true;
  auto refused = backend.capture("/b.xlsx", "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "This command is not available yet.");
  EXPECT_EQ(calls, (std::vector<std::string>{"/home/ann/Plan.xlsx|Before audit", "/b.xlsx|"}));
}

// The emitter takes only an event name and sends the JSON literal null as the payload; the
// recorder joins the two with a space.
TEST(StorageIpcBackend, TheEmitterSendsANullPayload) {
  auto app = std::make_shared<EventRecorder>();
  const IpcEventEmitter emit = ipc_event_emitter(app);
  EXPECT_TRUE(emit("snapshots-updated"));
  EXPECT_EQ(app->events, std::vector<std::string>{"snapshots-updated null"});
}

// The capture a client asks for is the pipeline's own: it always makes a
// version, even of unchanged content, and answers what it made.
TEST(StorageIpcBackend, CaptureForIpcAlwaysMakesAVersion) {
  StorageFixture f;
  auto storage = f.open();
  ASSERT_NE(storage, nullptr);
  testing::TestFolder files;
  // A one-sheet workbook with a single value in A1 gives both captures identical bytes to read.
  const std::string book = (files / "Plan.xlsx").string();
  testing::write_file(book,
                      excel::testing::one_sheet_workbook(
                          "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>")
                          .bytes());
  // The key derived from the path must match the workbook_id the capture reports.
  auto key = workbook_key_from_path(book);
  ASSERT_TRUE(key) << key.error();
  StorageIpcBackend backend(storage, capture_for_ipc);
  auto first = backend.capture(book, "one");
  auto second = backend.capture(book, "two");
  ASSERT_TRUE(first && *first) << (first ? "none" : first.error());
  ASSERT_TRUE(second && *second) << (second ? "none" : second.error());
  EXPECT_EQ((*first)->workbook_id, key->key);
  // Equal hashes but distinct snapshot ids, and two nodes in the history, show that the second
  // capture of unchanged content was not skipped.
  EXPECT_NE((*first)->snapshot_id, (*second)->snapshot_id);
  EXPECT_EQ((*first)->content_hash, (*second)->content_hash);
  EXPECT_EQ(storage->history().lock().value()->node_count(), 2u);

  // A text file is refused. rfind(…, 0) == 0 checks that the error text starts with the given
  // prefix.
  auto refused = backend.capture((files / "Notes.txt").string(), "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("Cannot resolve workbook ", 0), 0u) << refused.error();
}

}  // namespace
}  // namespace morvek::app
