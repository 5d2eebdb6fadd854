#include "vcs-graph/version_graph.h"

#include <utility>

#include "vcs-graph/uuid_flat_map.h"

namespace morvek::graph {
namespace {

using core::Error;
using core::Result;
using core::Status;
using core::Uuid;

Error node_not_found(const Uuid& id) {
  return core::make_error("Node " + core::to_string(id) + " not found");
}

// Appends ids to a list, keeping only the first occurrence of each. Parent
// lists are short, so a scan is cheapest; a long one (only crafted files
// have those) switches to a set so the work stays linear.
class UniqueList {
 public:
  void add(const Uuid& id) {
    if (ids_.size() < kScanLimit) {
      for (const Uuid& present : ids_) {
        if (present == id) return;
      }
      ids_.push_back(id);
      if (ids_.size() == kScanLimit) seen_.insert(ids_.begin(), ids_.end());
      return;
    }
    if (seen_.insert(id).second) ids_.push_back(id);
  }
  std::vector<Uuid> take() { return std::move(ids_); }

 private:
  static constexpr size_t kScanLimit = 16;
  std::vector<Uuid> ids_;
  NodeIdSet seen_;
};

using ReplacementLists = std::unordered_map<Uuid, std::vector<Uuid>>;

// The list a node's parents become when the removed ones among them are
// replaced in place by their own replacement lists.
std::vector<Uuid> replacement_parents(const std::vector<Uuid>& parents, const NodeIdSet& removed,
                                      const ReplacementLists& lists) {
  UniqueList out;
  for (const Uuid& parent : parents) {
    if (!removed.contains(parent)) {
      out.add(parent);
      continue;
    }
    // Present for every removed parent once the graph has validated: lists
    // are built parents first.
    const auto list = lists.find(parent);
    if (list == lists.end()) continue;
    for (const Uuid& id : list->second) out.add(id);
  }
  return out.take();
}

// Replacement lists of every removed node, each built once, after those of
// its removed parents. The graph has no cycles (it validated), so the walk
// ends.
ReplacementLists build_replacement_lists(const NodeMap& nodes, const NodeIdSet& removed) {
  ReplacementLists lists;
  lists.reserve(removed.size());
  std::vector<std::pair<Uuid, bool>> stack;
  for (const Uuid& start : removed) {
    if (lists.contains(start)) continue;
    stack.emplace_back(start, false);
    while (!stack.empty()) {
      const auto [id, expanded] = stack.back();
      stack.pop_back();
      if (lists.contains(id)) continue;
      const auto node = nodes.find(id);
      if (node == nodes.end()) continue;  // checked before the walk
      if (expanded) {
        lists.emplace(id, replacement_parents(node->second.parent_ids, removed, lists));
        continue;
      }
      stack.emplace_back(id, true);
      for (const Uuid& parent : node->second.parent_ids) {
        if (removed.contains(parent) && !lists.contains(parent)) stack.emplace_back(parent, false);
      }
    }
  }
  return lists;
}

bool has_removed_parent(const SnapshotNode& node, const NodeIdSet& removed) {
  for (const Uuid& parent : node.parent_ids) {
    if (removed.contains(parent)) return true;
  }
  return false;
}

// The two marks of an ancestor walk: "found" (the node and its ancestors are
// done) and "on the path" (the chain of children that led to the node being
// looked at; meeting one of them again is a cycle). The public walk keeps
// them in the caller's set and a set of its own; validation keeps both in one
// flat table, which is what makes validating a large history cheap.
struct SetMarks {
  NodeIdSet& found;
  NodeIdSet on_path;

  bool is_found(const Uuid& id) const { return found.contains(id); }
  bool enter(const Uuid& id) { return on_path.insert(id).second; }
  void leave(const Uuid& id) {
    on_path.erase(id);
    found.insert(id);
  }
};

class FlatMarks {
 public:
  explicit FlatMarks(size_t nodes) : marks_(nodes) {}
  bool is_found(const Uuid& id) {
    const Mark* mark = marks_.find(id);
    return mark != nullptr && *mark == Mark::Found;
  }
  bool enter(const Uuid& id) { return marks_.try_emplace(id, Mark::OnPath).second; }
  void leave(const Uuid& id) { *marks_.find(id) = Mark::Found; }

 private:
  enum class Mark : uint8_t { OnPath, Found };
  detail::UuidFlatMap<Mark> marks_;
};

// Depth first from `start` with an explicit stack of (id, expanded): a node
// is entered when first popped, its parents pushed above its expanded entry
// (the first parent on top, so its line is walked first), and it is left,
// marked found, when the expanded entry comes off.
template <class Marks>
Status walk_ancestors(const VersionGraph& graph, const Uuid& start, Marks& marks) {
  std::vector<std::pair<Uuid, bool>> stack;
  stack.emplace_back(start, false);
  while (!stack.empty()) {
    const auto [id, expanded] = stack.back();
    stack.pop_back();
    if (expanded) {
      marks.leave(id);
      continue;
    }
    if (marks.is_found(id)) continue;
    if (!marks.enter(id)) {
      return core::make_error("History contains a cycle at node " + core::to_string(id));
    }
    const auto node = graph.nodes.find(id);
    if (node == graph.nodes.end()) {
      return core::make_error("Node " + core::to_string(id) + " not found in history");
    }
    if (node->second.id != id) {
      return core::make_error("History node ID does not match its key: " + core::to_string(id));
    }
    stack.emplace_back(id, true);
    const std::vector<Uuid>& parents = node->second.parent_ids;
    for (auto parent = parents.rbegin(); parent != parents.rend(); ++parent) {
      stack.emplace_back(*parent, false);
    }
  }
  return {};
}

}  // namespace

std::string_view node_state_name(NodeState state) {
  switch (state) {
    case NodeState::Active:
      return "Active";
    case NodeState::Archived:
      return "Archived";
    case NodeState::Deleted:
      return "Deleted";
  }
  return "Active";
}

VersionGraph new_graph() { return VersionGraph{}; }

Uuid add_node(VersionGraph& graph, std::string content_hash, std::string message,
              std::vector<Uuid> parent_ids, const core::Clock& clock) {
  SnapshotNode node{core::new_uuid_v4(), std::move(content_hash), clock.now(),
                    std::move(message),  std::move(parent_ids),   NodeState::Active};
  const Uuid id = node.id;
  graph.nodes.insert_or_assign(id, std::move(node));
  return id;
}

Status set_branch_head(VersionGraph& graph, std::string_view name, const Uuid& node_id) {
  if (!graph.nodes.contains(node_id)) return node_not_found(node_id);
  std::string key(name);
  graph.branches.insert_or_assign(key, BranchHead{key, node_id, std::nullopt});
  return {};
}

Status archive_node(VersionGraph& graph, const Uuid& node_id) {
  const auto node = graph.nodes.find(node_id);
  if (node == graph.nodes.end()) return node_not_found(node_id);
  node->second.state = NodeState::Archived;
  return {};
}

Status unarchive_node(VersionGraph& graph, const Uuid& node_id) {
  const auto node = graph.nodes.find(node_id);
  if (node == graph.nodes.end()) return node_not_found(node_id);
  node->second.state = NodeState::Active;
  return {};
}

Status collect_ancestors(const VersionGraph& graph, const Uuid& start, NodeIdSet& found) {
  if (found.contains(start)) return {};
  SetMarks marks{found, {}};
  return walk_ancestors(graph, start, marks);
}

Status validate_graph(const VersionGraph& graph) {
  for (const auto& [key, branch] : graph.branches) {
    if (key != branch.name) {
      return core::make_error("History branch name does not match its key: " + key);
    }
    if (!graph.nodes.contains(branch.node_id)) {
      return core::make_error("Branch " + key + " points to missing node " +
                              core::to_string(branch.node_id));
    }
  }
  // One marking shared by all walks, so each node is walked once.
  FlatMarks marks(graph.nodes.size());
  for (const auto& entry : graph.nodes) {
    if (marks.is_found(entry.first)) continue;
    MORVEK_TRY(walk_ancestors(graph, entry.first, marks));
  }
  return {};
}

Result<Uuid> revert_branch(VersionGraph& graph, std::string_view branch, const Uuid& target,
                           std::optional<std::string> message, const core::Clock& clock) {
  const auto head_entry = graph.branches.find(std::string(branch));
  if (head_entry == graph.branches.end()) {
    return core::make_error("Branch " + std::string(branch) + " not found");
  }
  const Uuid head = head_entry->second.node_id;

  NodeIdSet target_line;
  MORVEK_TRY(collect_ancestors(graph, target, target_line));
  NodeIdSet head_line;
  MORVEK_TRY(collect_ancestors(graph, head, head_line));

  // Both walks succeeded, so both nodes exist.
  const SnapshotNode& target_node = graph.nodes.at(target);
  const SnapshotNode& head_node = graph.nodes.at(head);
  if (target_node.state == NodeState::Deleted || head_node.state == NodeState::Deleted) {
    const Uuid& deleted = target_node.state == NodeState::Deleted ? target : head;
    return core::make_error("Cannot revert using deleted node " + core::to_string(deleted));
  }
  if (target == head) return head;

  std::string content_hash = target_node.content_hash;
  for (const Uuid& id : head_line) {
    if (target_line.contains(id)) continue;
    SnapshotNode& node = graph.nodes.at(id);
    if (node.state != NodeState::Deleted) node.state = NodeState::Archived;
  }
  std::string text =
      message.has_value() ? std::move(*message) : "Revert to snapshot " + core::to_string(target);
  const Uuid new_head = add_node(graph, std::move(content_hash), std::move(text), {head}, clock);
  head_entry->second.node_id = new_head;
  return new_head;
}

Status remove_nodes(VersionGraph& graph, const NodeIdSet& ids) {
  if (ids.empty()) return {};
  MORVEK_TRY(validate_graph(graph));
  for (const Uuid& id : ids) {
    if (!graph.nodes.contains(id)) return node_not_found(id);
  }

  const ReplacementLists lists = build_replacement_lists(graph.nodes, ids);

  VersionGraph changed;
  changed.nodes.reserve(graph.nodes.size() - ids.size());
  for (const auto& [id, node] : graph.nodes) {
    if (ids.contains(id)) continue;
    SnapshotNode copy = node;
    // A node none of whose parents goes keeps its list exactly, duplicates
    // included.
    if (has_removed_parent(node, ids)) {
      copy.parent_ids = replacement_parents(node.parent_ids, ids, lists);
    }
    changed.nodes.emplace(id, std::move(copy));
  }
  changed.branches.reserve(graph.branches.size());
  for (const auto& [name, head] : graph.branches) {
    if (!ids.contains(head.node_id)) {
      changed.branches.emplace(name, head);
      continue;
    }
    const auto list = lists.find(head.node_id);
    if (list == lists.end() || list->second.empty()) continue;  // nothing left to point at
    BranchHead moved = head;
    moved.node_id = list->second.front();
    changed.branches.emplace(name, std::move(moved));
  }

  MORVEK_TRY(validate_graph(changed));
  graph = std::move(changed);
  return {};
}

}  // namespace morvek::graph
