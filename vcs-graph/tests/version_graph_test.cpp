/*
 * Exercises the VersionGraph operations: adding nodes, setting branch heads, archiving, walking
 * ancestors, validating, reverting a branch and removing nodes. Each test builds a small graph
 * with the fixture helpers, where id(n) names node n. It runs one operation and checks the result.
 * For a refused call, it compares the whole graph with a copy taken beforehand to show nothing
 * changed. Error texts are matched exactly, so these tests fix the wording each operation reports.
 * Several cases use 100,000-node lines to check that walks, validation and removal finish on deep
 * histories.
 */
#include "vcs-graph/version_graph.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vcs-graph/tests/graph_fixtures.h"

namespace morvek::graph {
namespace {

using testing::add;
using testing::branch;
using testing::chain;
using testing::FixedClock;
using testing::id;
using testing::id_set;
using testing::ids;
using testing::node;
using testing::text;
using ::testing::UnorderedElementsAreArray;
using testing::utc;

// Every node the operations stamp gets this fixed time, so timestamps can be compared for equality
// with kClock.now(). The nanosecond part would make that comparison fail if a stored time lost
// precision.
const FixedClock kClock(utc(2025, 6, 30, 9, 15, 0, 123'456'789));

TEST(AddNode, InsertsAnActiveNodeWithAFreshVersion4IdAndTheClocksTime) {
  VersionGraph graph = new_graph();
  EXPECT_TRUE(graph.nodes.empty());
  EXPECT_TRUE(graph.branches.empty());

  const core::Uuid first = add_node(graph, "h1", "first", {}, kClock);
  // Parents are taken as given, even one that is not a node: validation is
  // where a bad parent is caught.
  const core::Uuid second = add_node(graph, "h2", "", ids({99, 99}), kClock);
  // Two calls on the same graph must yield distinct ids, even with identical inputs apart from the
  // hash.
  ASSERT_NE(first, second);
  ASSERT_EQ(graph.nodes.size(), 2u);
  EXPECT_TRUE(graph.branches.empty());

  const SnapshotNode& node = graph.nodes.at(second);
  EXPECT_EQ(node.id, second);
  EXPECT_EQ(node.content_hash, "h2");
  EXPECT_EQ(node.message, "");
  EXPECT_EQ(node.parent_ids, ids({99, 99}));
  EXPECT_EQ(node.state, NodeState::Active);
  // The timestamp comes from the clock argument, not the system time.
  EXPECT_EQ(node.timestamp, kClock.now());
  const std::string written = core::to_string(second);
  // In the 36-character textual UUID form, index 14 is the version digit, which is 4 for a random
  // UUID. Index 19 holds the variant, whose standard values are 8, 9, a or b.
  EXPECT_EQ(written[14], '4') << written;
  EXPECT_NE(std::string("89ab").find(written[19]), std::string::npos) << written;
}

// set_branch_head writes a whole new BranchHead, so an environment already on the branch is
// dropped rather than carried over.
TEST(SetBranchHead, CreatesOrReplacesTheBranchWithoutEnvironment) {
  VersionGraph graph = chain(2);
  graph.branches.at("main").environment = "staging";

  ASSERT_TRUE(set_branch_head(graph, "main", id(1)));
  EXPECT_EQ(graph.branches.at("main"), (BranchHead{"main", id(1), std::nullopt}));
  ASSERT_TRUE(set_branch_head(graph, "draft", id(2)));
  EXPECT_EQ(graph.branches.at("draft"), (BranchHead{"draft", id(2), std::nullopt}));
  EXPECT_EQ(graph.branches.size(), 2u);
}

TEST(SetBranchHead, RefusesANodeThatIsNotInTheGraph) {
  VersionGraph graph = chain(2);
  graph.branches.at("main").environment = "staging";
  const VersionGraph before = graph;
  // An existing branch and a new name fail the same way. Neither is created or moved when the node
  // is absent.
  for (const char* name : {"main", "new"}) {
    core::Status status = set_branch_head(graph, name, id(7));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "Node " + text(7) + " not found");
    EXPECT_EQ(graph, before);
  }
}

// Both calls assign the state unconditionally, so even a Deleted node becomes Archived, and then
// Active.
TEST(ArchiveNode, SetsTheStateWhateverItWas) {
  for (NodeState start : {NodeState::Active, NodeState::Archived, NodeState::Deleted}) {
    VersionGraph graph;
    add(graph, node(1, {}, start));
    ASSERT_TRUE(archive_node(graph, id(1)));
    EXPECT_EQ(graph.nodes.at(id(1)).state, NodeState::Archived);
    // Resetting to the starting state makes unarchive_node also start from each of the three
    // states.
    graph.nodes.at(id(1)).state = start;
    ASSERT_TRUE(unarchive_node(graph, id(1)));
    EXPECT_EQ(graph.nodes.at(id(1)).state, NodeState::Active);
  }
}

TEST(ArchiveNode, RefusesAMissingNode) {
  VersionGraph graph = chain(1);
  const VersionGraph before = graph;
  // The two operations share a signature, so they are looped over as function pointers. Their
  // message has no "in history" suffix, unlike the ancestor walk's.
  for (auto operation : {archive_node, unarchive_node}) {
    core::Status status = operation(graph, id(5));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "Node " + text(5) + " not found");
    EXPECT_EQ(graph, before);
  }
}

TEST(CollectAncestors, AddsTheStartAndEveryAncestorOnce) {
  //   1 <- 2 <- 4 <- 5      6 stands apart
  //   1 <- 3 <- 4           (4 has parents 2 and 3)
  VersionGraph graph;
  add(graph, node(1));
  add(graph, node(2, {1}));
  add(graph, node(3, {1}));
  // Parent 2 is listed twice; the set still holds it once.
  add(graph, node(4, {2, 3, 2}));
  add(graph, node(5, {4}));
  add(graph, node(6));

  NodeIdSet found;
  // The start node itself is included. Node 6 is not reached because nothing links to it.
  ASSERT_TRUE(collect_ancestors(graph, id(5), found));
  EXPECT_THAT(found, UnorderedElementsAreArray(ids({1, 2, 3, 4, 5})));
  // Extending the same set adds only what is new.
  ASSERT_TRUE(collect_ancestors(graph, id(6), found));
  EXPECT_THAT(found, UnorderedElementsAreArray(ids({1, 2, 3, 4, 5, 6})));
}

TEST(CollectAncestors, AStartAlreadyFoundSucceedsWithoutLookingAtTheGraph) {
  VersionGraph graph;
  add(graph, node(1, {9}));  // a missing parent
  NodeIdSet found = id_set({1});
  // The start is already in the set, so the walk stops before seeing that parent 9 is missing.
  EXPECT_TRUE(collect_ancestors(graph, id(1), found));
  // Nor is a start that is not a node looked up once it is in the set.
  NodeIdSet other = id_set({42});
  EXPECT_TRUE(collect_ancestors(graph, id(42), other));
}

TEST(CollectAncestors, ReportsTheFirstFaultOnTheWalk) {
  struct Case {
    const char* name;
    VersionGraph graph;
    uint32_t start;
    std::string message;
  };
  VersionGraph cycle;
  add(cycle, node(1, {3}));
  add(cycle, node(2, {1}));
  add(cycle, node(3, {2}));
  VersionGraph self_parent;
  add(self_parent, node(1, {1}));
  VersionGraph missing_parent;
  add(missing_parent, node(1));
  add(missing_parent, node(2, {1, 8}));
  VersionGraph wrong_id;
  add(wrong_id, node(1));
  SnapshotNode stray = node(5, {1});
  // Inserted directly so that key 2 and the stored id 5 differ. The walk reaches key 2 as node 3's
  // parent, and the message names the key.
  wrong_id.nodes.emplace(id(2), stray);  // key 2 holds node 5
  add(wrong_id, node(3, {2}));
  // The first parent's line is walked first: the fault on it is the one seen.
  VersionGraph two_faults;
  add(two_faults, node(1, {7}));
  add(two_faults, node(2, {1, 8}));

  // For the cycle case, the walk from 3 goes through 2 and 1 and comes back to 3, which is the
  // node reported. A missing start gets the same message as a missing parent. In the last case,
  // start 2 has parents 1 and 8. Walking 1's line first meets missing 7 before 8 is looked at.
  const Case cases[] = {
      {"cycle", cycle, 3, "History contains a cycle at node " + text(3)},
      {"own parent", self_parent, 1, "History contains a cycle at node " + text(1)},
      {"missing parent", missing_parent, 2, "Node " + text(8) + " not found in history"},
      {"missing start", missing_parent, 4, "Node " + text(4) + " not found in history"},
      {"id is not its key", wrong_id, 3, "History node ID does not match its key: " + text(2)},
      {"first parent first", two_faults, 2, "Node " + text(7) + " not found in history"},
  };
  for (const Case& c : cases) {
    // A fresh set per case keeps one case's found nodes from stopping another's walk early.
    NodeIdSet found;
    core::Status status = collect_ancestors(c.graph, id(c.start), found);
    ASSERT_FALSE(status) << c.name;
    EXPECT_EQ(status.error(), c.message) << c.name;
  }
}

TEST(CollectAncestors, WalksAHundredThousandNodeLineWithoutRecursion) {
  // Each node in the line has one parent, so the walk from the newest node is 100,000 steps deep.
  const VersionGraph graph = chain(100'000);
  NodeIdSet found;
  ASSERT_TRUE(collect_ancestors(graph, id(100'000), found));
  EXPECT_EQ(found.size(), 100'000u);
}

TEST(ValidateGraph, AcceptsWhatTheRulesAllow) {
  VersionGraph empty;
  EXPECT_TRUE(validate_graph(empty));
  // No branch, nodes no branch reaches, several roots, a parent listed twice.
  VersionGraph loose;
  add(loose, node(1));
  add(loose, node(2));
  // Parent 1 listed twice is accepted by validation, even though it is rejected nowhere else
  // either.
  add(loose, node(3, {1, 1, 2}));
  EXPECT_TRUE(validate_graph(loose));
  EXPECT_TRUE(validate_graph(chain(100'000)));
}

TEST(ValidateGraph, NamesTheBrokenRule) {
  struct Case {
    const char* name;
    VersionGraph graph;
    std::string message;
  };
  VersionGraph renamed_branch = chain(2);
  // The key stays "main" while the stored name differs only in case; the message names the key.
  renamed_branch.branches.at("main").name = "Main";
  VersionGraph dangling_branch = chain(2);
  // Adds branch "old" pointing at node 9, which is not in the graph.
  branch(dangling_branch, "old", 9);
  VersionGraph wrong_id = chain(2);
  // Key 2 now holds a node whose id is 3; the message names the key 2.
  wrong_id.nodes.at(id(2)).id = id(3);
  VersionGraph missing_parent = chain(2);
  missing_parent.nodes.at(id(1)).parent_ids = ids({6});
  VersionGraph cycle = chain(3);
  cycle.nodes.at(id(1)).parent_ids = ids({3});
  // Branches are checked before any node is walked.
  VersionGraph branch_and_node = chain(2);
  branch_and_node.nodes.at(id(1)).parent_ids = ids({6});
  // The graph has both a broken parent and a dangling branch. Only the branch fault is reported,
  // since branches are checked first.
  branch(branch_and_node, "old", 9);

  const Case cases[] = {
      {"branch key", renamed_branch, "History branch name does not match its key: main"},
      {"branch node", dangling_branch, "Branch old points to missing node " + text(9)},
      {"node key", wrong_id, "History node ID does not match its key: " + text(2)},
      {"parent", missing_parent, "Node " + text(6) + " not found in history"},
      {"branch first", branch_and_node, "Branch old points to missing node " + text(9)},
  };
  for (const Case& c : cases) {
    // Validation must not alter the graph, so each case is compared with a copy afterwards.
    const VersionGraph before = c.graph;
    core::Status status = validate_graph(c.graph);
    ASSERT_FALSE(status) << c.name;
    EXPECT_EQ(status.error(), c.message) << c.name;
    EXPECT_EQ(c.graph, before) << c.name;
  }
  // Which node of a cycle is named depends on where the walk starts, which
  // the map's order decides.
  core::Status status = validate_graph(cycle);
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error(), ::testing::AnyOf("History contains a cycle at node " + text(1),
                                               "History contains a cycle at node " + text(2),
                                               "History contains a cycle at node " + text(3)));
}

TEST(ValidateGraph, FindsACycleAtTheEndOfALongLine) {
  VersionGraph graph = chain(100'000);
  // Closing the line into a loop from node 1 back to 100,000 leaves a cycle only a full-length
  // walk can find.
  graph.nodes.at(id(1)).parent_ids = ids({100'000});
  EXPECT_FALSE(validate_graph(graph));
}

// 1 <- 2 <- 3 <- 4 (main), with 5 forked from 2 and 6 from 5.
VersionGraph revert_fixture() {
  VersionGraph graph = chain(4);
  add(graph, node(5, {2}));
  add(graph, node(6, {5}));
  return graph;
}

TEST(RevertBranch, ToTheHeadChangesNothing) {
  VersionGraph graph = revert_fixture();
  const VersionGraph before = graph;
  // Reverting to the current head returns the head's id, adds no node and ignores the message.
  auto head = revert_branch(graph, "main", id(4), "a message", kClock);
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(*head, id(4));
  EXPECT_EQ(graph, before);
}

TEST(RevertBranch, ToAnotherLineArchivesTheHeadsLineBackToTheCommonAncestor) {
  VersionGraph graph = revert_fixture();
  graph.nodes.at(id(3)).state = NodeState::Deleted;
  graph.branches.at("main").environment = "production";

  // Head 4 and target 6 meet at common ancestor 2. The head's line back to 2 is 4 and 3, so 4 is
  // archived, while Deleted 3 keeps its state. A seventh node is added. It copies 6's content
  // hash, takes the default message because none is given, and has the old head 4 as its only
  // parent. The branch moves to it and keeps its environment, unlike set_branch_head.
  auto head = revert_branch(graph, "main", id(6), std::nullopt, kClock);
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(graph.nodes.size(), 7u);
  EXPECT_EQ(graph.nodes.at(id(4)).state, NodeState::Archived);
  EXPECT_EQ(graph.nodes.at(id(3)).state, NodeState::Deleted);  // tombstones stay
  for (uint32_t kept : {1u, 2u, 5u, 6u}) {
    EXPECT_EQ(graph.nodes.at(id(kept)).state, NodeState::Active) << kept;
  }
  const SnapshotNode& added = graph.nodes.at(*head);
  EXPECT_EQ(added.content_hash, "hash-6");
  EXPECT_EQ(added.message, "Revert to snapshot " + text(6));
  EXPECT_EQ(added.parent_ids, ids({4}));
  EXPECT_EQ(added.state, NodeState::Active);
  EXPECT_EQ(added.timestamp, kClock.now());
  EXPECT_EQ(graph.branches.at("main"), (BranchHead{"main", *head, "production"}));
}

TEST(RevertBranch, ToADescendantOfTheHeadArchivesNothing) {
  VersionGraph graph = revert_fixture();
  ASSERT_TRUE(set_branch_head(graph, "main", id(2)));
  // Node 4 is archived beforehand to show the revert leaves its state alone.
  graph.nodes.at(id(4)).state = NodeState::Archived;

  // Head 2 is an ancestor of target 6, so the head's line has nothing to archive. The new node's
  // parent is 2, and the given message is used as is.
  auto head = revert_branch(graph, "main", id(6), "Back to the fork", kClock);
  ASSERT_TRUE(head) << head.error();
  for (uint32_t n = 1; n <= 6; ++n) {
    EXPECT_EQ(graph.nodes.at(id(n)).state, n == 4 ? NodeState::Archived : NodeState::Active) << n;
  }
  const SnapshotNode& added = graph.nodes.at(*head);
  EXPECT_EQ(added.content_hash, "hash-6");
  EXPECT_EQ(added.message, "Back to the fork");
  EXPECT_EQ(added.parent_ids, ids({2}));
  EXPECT_EQ(graph.branches.at("main").node_id, *head);
}

TEST(RevertBranch, RefusesBeforeChangingAnything) {
  struct Case {
    const char* name;
    VersionGraph graph;
    const char* branch;
    uint32_t target;
    std::string message;
  };
  VersionGraph deleted_target = revert_fixture();
  deleted_target.nodes.at(id(6)).state = NodeState::Deleted;
  VersionGraph both_deleted = deleted_target;
  both_deleted.nodes.at(id(4)).state = NodeState::Deleted;
  VersionGraph deleted_head = revert_fixture();
  deleted_head.nodes.at(id(4)).state = NodeState::Deleted;
  VersionGraph broken_head_line = revert_fixture();
  broken_head_line.nodes.at(id(3)).parent_ids = ids({9});

  // The order of checks shows in the cases. The branch is checked first, then whether the target
  // exists. A deleted target is named before a deleted head. After that, the head's line is
  // walked, where missing parent 9 under node 3 is found. Each refusal leaves the graph equal to
  // the case's copy, so no node was added or archived first.
  const Case cases[] = {
      {"no branch", revert_fixture(), "draft", 6, "Branch draft not found"},
      {"target not a node", revert_fixture(), "main", 8,
       "Node " + text(8) + " not found in history"},
      {"deleted target", deleted_target, "main", 6, "Cannot revert using deleted node " + text(6)},
      {"target named first", both_deleted, "main", 6,
       "Cannot revert using deleted node " + text(6)},
      {"deleted head", deleted_head, "main", 6, "Cannot revert using deleted node " + text(4)},
      {"deleted head is target", deleted_head, "main", 4,
       "Cannot revert using deleted node " + text(4)},
      {"head line broken", broken_head_line, "main", 6,
       "Node " + text(9) + " not found in history"},
  };
  for (const Case& c : cases) {
    // The case's graph is copied so the untouched original can be compared afterwards.
    VersionGraph graph = c.graph;
    auto head = revert_branch(graph, c.branch, id(c.target), std::nullopt, kClock);
    ASSERT_FALSE(head) << c.name;
    EXPECT_EQ(head.error(), c.message) << c.name;
    EXPECT_EQ(graph, c.graph) << c.name;
  }
}

TEST(RemoveNodes, ReconnectsChildrenAndMovesBranchesToTheNearestSurvivors) {
  VersionGraph graph = chain(3);
  branch(graph, "mid", 2);
  // Removing 2 from 1 <- 2 <- 3 gives 3 the parents of 2, that is [1]. Branch "mid" moves from 2
  // to its nearest surviving ancestor 1, and "main" stays on 3.
  ASSERT_TRUE(remove_nodes(graph, id_set({2})));
  EXPECT_EQ(graph.nodes.size(), 2u);
  EXPECT_EQ(graph.nodes.at(id(3)).parent_ids, ids({1}));
  EXPECT_EQ(graph.branches.at("mid").node_id, id(1));
  EXPECT_EQ(graph.branches.at("main").node_id, id(3));
}

TEST(RemoveNodes, DropsABranchThatHasNothingLeftToPointAt) {
  // 3 has parents [2, 1]; 2 has parent 1. Removing 1 and 2 leaves 3 a root.
  VersionGraph graph;
  add(graph, node(1));
  add(graph, node(2, {1}));
  add(graph, node(3, {2, 1}));
  branch(graph, "b", 2);
  branch(graph, "main", 3);
  graph.branches.at("main").environment = "kept";
  // Node 3's list [2, 1] becomes 2's parents [1] plus 1 itself. Since 1 is also removed, the list
  // ends empty. Branch "b" had no surviving ancestor and is dropped. "main" keeps its node and
  // environment.
  ASSERT_TRUE(remove_nodes(graph, id_set({1, 2})));
  EXPECT_TRUE(graph.nodes.at(id(3)).parent_ids.empty());
  EXPECT_FALSE(graph.branches.contains("b"));
  EXPECT_EQ(graph.branches.at("main"), (BranchHead{"main", id(3), "kept"}));

  VersionGraph single = chain(1);
  branch(single, "other", 1);
  // Removing the only node empties the graph, and every branch goes with it.
  ASSERT_TRUE(remove_nodes(single, id_set({1})));
  EXPECT_TRUE(single.nodes.empty());
  EXPECT_TRUE(single.branches.empty());
}

TEST(RemoveNodes, BuildsParentListsInPlaceKeepingTheFirstOccurrence) {
  struct Case {
    const char* name;
    std::vector<SnapshotNode> nodes;
    std::initializer_list<uint32_t> removed;
    uint32_t child;
    std::vector<core::Uuid> parents;
  };
  // Tracing "in place": node 4 lists [5, 3, 2]. Removed 3 is replaced where it stood by its
  // parents [1, 2], giving [5, 1, 2, 2], and the later 2 is dropped, giving [5, 1, 2]. In
  // "duplicates merged", removing 2, which has no parents, leaves [1, 1], and the rebuilt list
  // keeps one 1.
  const Case cases[] = {
      // Both parents go and share the grandparent 1: it is listed once.
      {"shared grandparent",
       {node(1), node(2, {1}), node(3, {1}), node(4, {2, 3})},
       {2, 3},
       4,
       ids({1})},
      // A removed parent's own parents take its place, in their order.
      {"in place",
       {node(1), node(2), node(5), node(3, {1, 2}), node(4, {5, 3, 2})},
       {3},
       4,
       ids({5, 1, 2})},
      // Lists run through chains of removed nodes.
      {"chain of removed",
       {node(1), node(2, {1}), node(3, {2}), node(4, {3}), node(5, {4, 1})},
       {2, 3, 4},
       5,
       ids({1})},
      // A rebuilt list holds each id once.
      {"duplicates merged", {node(1), node(2), node(3, {1, 1, 2})}, {2}, 3, ids({1})},
      {"duplicates through the removed",
       {node(1), node(2, {1}), node(3, {1, 2, 1})},
       {2},
       3,
       ids({1})},
  };
  for (const Case& c : cases) {
    VersionGraph graph;
    for (const SnapshotNode& n : c.nodes) add(graph, n);
    ASSERT_TRUE(remove_nodes(graph, id_set(c.removed))) << c.name;
    EXPECT_EQ(graph.nodes.at(id(c.child)).parent_ids, c.parents) << c.name;
    for (uint32_t gone : c.removed) EXPECT_FALSE(graph.nodes.contains(id(gone))) << c.name;
  }
  // A node keeps its list exactly when none of its parents goes.
  VersionGraph graph;
  add(graph, node(1));
  add(graph, node(2, {1, 1}));
  add(graph, node(3));
  // Node 3 is no parent of 2, so 2's list is left as it was, duplicate included.
  ASSERT_TRUE(remove_nodes(graph, id_set({3})));
  EXPECT_EQ(graph.nodes.at(id(2)).parent_ids, ids({1, 1}));
}

TEST(RemoveNodes, NothingToRemoveSucceedsEvenOnABrokenGraph) {
  VersionGraph graph = chain(2);
  graph.nodes.at(id(1)).parent_ids = ids({9});
  const VersionGraph before = graph;
  // An empty removal set succeeds even though node 1's parent 9 is missing. The broken graph is
  // returned unchanged.
  EXPECT_TRUE(remove_nodes(graph, {}));
  EXPECT_EQ(graph, before);
}

TEST(RemoveNodes, FailsWithoutRemovingAnything) {
  struct Case {
    const char* name;
    VersionGraph graph;
    std::initializer_list<uint32_t> removed;
    std::string message;
  };
  VersionGraph broken = chain(3);
  broken.nodes.at(id(1)).parent_ids = ids({9});
  // An id that is not a node is reported without the "in history" suffix. Removing 2 from the
  // broken graph fails on node 1's missing parent 9, so the graph is checked before any node is
  // removed.
  const Case cases[] = {
      {"an id that is not a node", chain(3), {2, 7}, "Node " + text(7) + " not found"},
      {"an invalid graph", broken, {2}, "Node " + text(9) + " not found in history"},
  };
  for (const Case& c : cases) {
    VersionGraph graph = c.graph;
    core::Status status = remove_nodes(graph, id_set(c.removed));
    ASSERT_FALSE(status) << c.name;
    EXPECT_EQ(status.error(), c.message) << c.name;
    EXPECT_EQ(graph, c.graph) << c.name;
  }
}

TEST(RemoveNodes, ThinsAHundredThousandNodeLineWithoutRecursion) {
  // Removing every node but each tenth from a long line: the removed runs
  // are long chains whose replacement lists are built bottom-up.
  constexpr uint32_t kCount = 100'000;
  VersionGraph graph = chain(kCount);
  NodeIdSet removed;
  for (uint32_t n = 1; n <= kCount; ++n) {
    if (n % 10 != 0) removed.insert(id(n));
  }
  // Node 10's ancestors 1 to 9 are all removed, so it becomes a root. Node 20's parents 19 to 11
  // are removed, and the chain ends at 10, which survives. The same holds for each later multiple
  // of ten.
  ASSERT_TRUE(remove_nodes(graph, removed));
  ASSERT_EQ(graph.nodes.size(), kCount / 10);
  EXPECT_TRUE(graph.nodes.at(id(10)).parent_ids.empty());
  for (uint32_t n = 20; n <= kCount; n += 10) {
    ASSERT_EQ(graph.nodes.at(id(n)).parent_ids, ids({n - 10})) << n;
  }
  // "main" stays put because its node, 100,000, is a multiple of ten and survives.
  EXPECT_EQ(graph.branches.at("main").node_id, id(kCount));
}

}  // namespace
}  // namespace morvek::graph
