#pragma once

// The version graph of one workbook: its snapshots are the nodes, each node
// names the nodes it was derived from (its parents), and named branch heads
// point at nodes. Every change to a history passes through the few
// operations here. The graph knows nothing of files or stored data: a node
// refers to its stored snapshot only through `content_hash`, never checked.
//
// Histories may hold 100,000 nodes in one line, so every walk uses an explicit
// stack; nothing here recurses on the graph.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/result.h"
#include "core/time.h"
#include "core/uuid.h"

namespace morvek::graph {

// Written by these names in the history file, in this order. Nothing sets
// Deleted: such nodes come only from histories of earlier versions and stay
// as they are.
enum class NodeState : uint8_t { Active = 0, Archived = 1, Deleted = 2 };

std::string_view node_state_name(NodeState state);

struct SnapshotNode {
  core::Uuid id;                       // always equal to its key in `nodes`
  std::string content_hash;            // the stored snapshot object; not interpreted here
  core::UtcTime timestamp;             // when the node was added, UTC
  std::string message;                 // may be empty
  std::vector<core::Uuid> parent_ids;  // first parent first; duplicates allowed
  NodeState state = NodeState::Active;

  friend bool operator==(const SnapshotNode&, const SnapshotNode&) = default;
};

struct BranchHead {
  std::string name;  // always equal to its key in `branches`
  core::Uuid node_id;
  // Carried through from a stored history and written back; dropped whenever
  // set_branch_head rewrites the branch. Nothing else sets it.
  std::optional<std::string> environment;

  friend bool operator==(const BranchHead&, const BranchHead&) = default;
};

using NodeMap = std::unordered_map<core::Uuid, SnapshotNode>;
using BranchMap = std::unordered_map<std::string, BranchHead>;
using NodeIdSet = std::unordered_set<core::Uuid>;

// Both maps are hash maps: their order is unspecified and decides only which
// error is reported when a graph breaks several rules.
struct VersionGraph {
  NodeMap nodes;
  BranchMap branches;

  friend bool operator==(const VersionGraph&, const VersionGraph&) = default;
};

// The name of the branch that captures extend and reverts move.
inline constexpr std::string_view kMainBranch = "main";

// A graph with no nodes and no branches.
VersionGraph new_graph();

// Adds an Active node with a fresh random id and the clock's current time,
// and returns the id. Parents are not checked (the next validation catches a
// bad one) and no branch moves. Never fails.
core::Uuid add_node(VersionGraph& graph, std::string content_hash, std::string message,
                    std::vector<core::Uuid> parent_ids,
                    const core::Clock& clock = core::SystemClock::instance());

// Creates or replaces the branch `name` with a head on `node_id` and no
// environment. "Node {id} not found" when the node is absent; nothing changes.
core::Status set_branch_head(VersionGraph& graph, std::string_view name, const core::Uuid& node_id);

// Set the node's state to Archived / Active whatever it was (Deleted too).
// "Node {id} not found" when absent.
core::Status archive_node(VersionGraph& graph, const core::Uuid& node_id);
core::Status unarchive_node(VersionGraph& graph, const core::Uuid& node_id);

// Adds `start` and all its ancestors to `found`. Faults: "History contains a
// cycle at node {id}", "Node {id} not found in history", "History node ID does
// not match its key: {key}". After a fault `found` may hold part of the walk;
// callers discard it.
core::Status collect_ancestors(const VersionGraph& graph, const core::Uuid& start,
                               NodeIdSet& found);

// Success, or the first broken rule: a branch whose key is not its name or
// whose node is missing, then, walking from every node, a node whose id is
// not its key, a parent that is not a node, a cycle. Each node is walked once.
core::Status validate_graph(const VersionGraph& graph);

// Moves `branch` to a new node holding the target's content, after archiving
// the line of the old head back to where it meets the target's ancestry.
// Returns the branch's head afterwards (the head itself, unchanged, when the
// target is the head). Without a message the new node says "Revert to
// snapshot {target}". Every check comes before the first change, so a failure
// changes nothing. Faults: "Branch {name} not found", those of
// collect_ancestors, "Cannot revert using deleted node {id}".
core::Result<core::Uuid> revert_branch(VersionGraph& graph, std::string_view branch,
                                       const core::Uuid& target,
                                       std::optional<std::string> message = std::nullopt,
                                       const core::Clock& clock = core::SystemClock::instance());

// Removes the nodes and reconnects what depended on them: a surviving child
// takes, in place of a removed parent, that parent's nearest surviving
// ancestors (first occurrence kept); a branch on a removed node moves to the
// first of them, or is dropped when there is none. An empty set succeeds at
// once. Faults: those of validate_graph (before and after), "Node {id} not
// found". On any fault the graph is unchanged.
core::Status remove_nodes(VersionGraph& graph, const NodeIdSet& ids);

}  // namespace morvek::graph
