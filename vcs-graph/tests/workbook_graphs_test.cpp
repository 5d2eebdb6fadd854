/*
 * Tests WorkbookGraphs' lookup by exact key, copy on write between copies, the lifetime of shared
 * graphs, and equality by content. Each test starts from the same two-workbook fixture, so counts
 * and comparisons have fixed values. Sharing is checked by comparing the pointers that find
 * returns: the same pointer means one graph object, and a different pointer means a copy was made.
 */
#include "vcs-graph/workbook_graphs.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "vcs-graph/tests/graph_fixtures.h"

namespace morvek::graph {
namespace {

using testing::chain;
using testing::id;

// The node_count of 4 expected below is the chain's nodes plus the single node added here.
WorkbookGraphs two_workbooks() {
  WorkbookGraphs graphs;
  graphs.insert_or_assign("file:v1:/a.xlsx", chain(3));
  VersionGraph other;
  testing::add(other, testing::node(10));
  graphs.insert_or_assign("file:v1:/b.xlsx", other);
  return graphs;
}

TEST(WorkbookGraphs, FindsGraphsByTheirExactKey) {
  const WorkbookGraphs graphs = two_workbooks();
  EXPECT_EQ(graphs.size(), 2u);
  EXPECT_EQ(graphs.node_count(), 4u);
  ASSERT_NE(graphs.find("file:v1:/a.xlsx"), nullptr);
  EXPECT_EQ(*graphs.find("file:v1:/a.xlsx"), chain(3));
  // Keys match exactly: a key that differs only in letter case is not found.
  EXPECT_EQ(graphs.find("file:v1:/A.xlsx"), nullptr);
  EXPECT_FALSE(graphs.contains("file:v1:/c.xlsx"));
  std::set<std::string> keys;
  for (const auto entry : graphs) keys.insert(entry.key);
  EXPECT_EQ(keys, (std::set<std::string>{"file:v1:/a.xlsx", "file:v1:/b.xlsx"}));
}

TEST(WorkbookGraphs, AChangedCopyLeavesTheOriginalAsItWas) {
  const WorkbookGraphs installed = two_workbooks();
  WorkbookGraphs copy = installed;
  // A copy shares every graph until one is changed.
  EXPECT_EQ(copy.find("file:v1:/a.xlsx"), installed.find("file:v1:/a.xlsx"));

  // The graph is shared with installed, so find_mutable copies it first and the archive touches
  // only the copy.
  VersionGraph* changed = copy.find_mutable("file:v1:/a.xlsx");
  ASSERT_NE(changed, nullptr);
  ASSERT_TRUE(archive_node(*changed, id(1)));
  copy.get_or_add("file:v1:/new.xlsx");
  EXPECT_TRUE(copy.erase("file:v1:/b.xlsx"));
  // A second erase of the same key reports false because nothing is left under it.
  EXPECT_FALSE(copy.erase("file:v1:/b.xlsx"));

  // Comparing against a fresh fixture shows that none of the copy's changes reached the original.
  EXPECT_EQ(installed, two_workbooks());
  EXPECT_EQ(copy.find("file:v1:/a.xlsx")->nodes.at(id(1)).state, NodeState::Archived);
  EXPECT_EQ(*copy.find("file:v1:/new.xlsx"), new_graph());
  // Only the changed graph was copied; the other stays shared.
  WorkbookGraphs second = installed;
  // The result is discarded because calling find_mutable alone is enough to trigger the copy.
  second.find_mutable("file:v1:/a.xlsx");
  EXPECT_NE(second.find("file:v1:/a.xlsx"), installed.find("file:v1:/a.xlsx"));
  EXPECT_EQ(second.find("file:v1:/b.xlsx"), installed.find("file:v1:/b.xlsx"));
}

TEST(WorkbookGraphs, AGraphOwnedAloneIsChangedInPlace) {
  WorkbookGraphs graphs = two_workbooks();
  const VersionGraph* before = graphs.find("file:v1:/a.xlsx");
  // graphs is the only owner, so neither call copies and the pointer stays the same.
  EXPECT_EQ(graphs.find_mutable("file:v1:/a.xlsx"), before);
  EXPECT_EQ(&graphs.get_or_add("file:v1:/a.xlsx"), before);
  EXPECT_EQ(graphs.find_mutable("file:v1:/missing"), nullptr);
}

TEST(WorkbookGraphs, ASharedGraphOutlivesLaterChanges) {
  WorkbookGraphs graphs = two_workbooks();
  // share adds an owner, so the following find_mutable copies before archiving. erase then drops
  // only the map's reference, and seen keeps the unarchived chain.
  const std::shared_ptr<const VersionGraph> seen = graphs.share("file:v1:/a.xlsx");
  ASSERT_NE(seen, nullptr);
  ASSERT_TRUE(archive_node(*graphs.find_mutable("file:v1:/a.xlsx"), id(2)));
  graphs.erase("file:v1:/a.xlsx");
  EXPECT_EQ(*seen, chain(3));
  EXPECT_EQ(graphs.share("file:v1:/a.xlsx"), nullptr);
}

TEST(WorkbookGraphs, EqualityComparesContentNotSharing) {
  WorkbookGraphs a = two_workbooks();
  WorkbookGraphs b = two_workbooks();
  EXPECT_EQ(a, b);
  // The two fixtures share no graph, so changing b leaves a untouched.
  ASSERT_TRUE(archive_node(*b.find_mutable("file:v1:/b.xlsx"), id(10)));
  EXPECT_NE(a, b);
  // Reassigning an equal graph restores equality even though b now holds its own object.
  b.insert_or_assign("file:v1:/b.xlsx", *a.find("file:v1:/b.xlsx"));
  EXPECT_EQ(a, b);
  b.get_or_add("file:v1:/c.xlsx");
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace morvek::graph
