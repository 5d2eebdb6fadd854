/*
 * Stores each workbook's graph behind a shared_ptr. Readers get the stored pointer, and every
 * write path first goes through unshare, which copies the graph when any other owner (another copy
 * of the map, or a share() holder) still refers to it. Lookups take string_view through the
 * transparent hash, so no temporary string is built.
 */
#include "vcs-graph/workbook_graphs.h"

#include <utility>

namespace morvek::graph {

size_t WorkbookGraphs::node_count() const noexcept {
  size_t count = 0;
  for (const auto& entry : graphs_) count += entry.second->nodes.size();
  return count;
}

const VersionGraph* WorkbookGraphs::find(std::string_view key) const {
  const auto it = graphs_.find(key);
  return it == graphs_.end() ? nullptr : it->second.get();
}

std::shared_ptr<const VersionGraph> WorkbookGraphs::share(std::string_view key) const {
  const auto it = graphs_.find(key);
  if (it == graphs_.end()) return nullptr;
  return it->second;
}

VersionGraph& WorkbookGraphs::unshare(std::shared_ptr<VersionGraph>& graph) {
  // A use_count of 1 means this entry is the only owner, so a change in place is seen by no one
  // else. Otherwise the entry gets its own copy and the other owners keep the old graph.
  if (graph.use_count() != 1) graph = std::make_shared<VersionGraph>(*graph);
  return *graph;
}

VersionGraph* WorkbookGraphs::find_mutable(std::string_view key) {
  const auto it = graphs_.find(key);
  if (it == graphs_.end()) return nullptr;
  return &unshare(it->second);
}

VersionGraph& WorkbookGraphs::get_or_add(std::string_view key) {
  auto it = graphs_.find(key);
  if (it == graphs_.end()) {
    // A freshly made graph has just this owner, so no unshare is needed.
    it = graphs_.emplace(std::string(key), std::make_shared<VersionGraph>(new_graph())).first;
    return *it->second;
  }
  return unshare(it->second);
}

void WorkbookGraphs::insert_or_assign(std::string key, VersionGraph graph) {
  // Only the pointer in this map is replaced, so copies sharing the old graph keep it.
  graphs_.insert_or_assign(std::move(key), std::make_shared<VersionGraph>(std::move(graph)));
}

bool WorkbookGraphs::erase(std::string_view key) {
  const auto it = graphs_.find(key);
  if (it == graphs_.end()) return false;
  graphs_.erase(it);
  return true;
}

bool operator==(const WorkbookGraphs& a, const WorkbookGraphs& b) {
  if (a.graphs_.size() != b.graphs_.size()) return false;
  for (const auto& [key, graph] : a.graphs_) {
    const auto other = b.graphs_.find(key);
    if (other == b.graphs_.end()) return false;
    // Equal pointers mean the graphs are the same object, which skips the deep comparison.
    if (graph != other->second && *graph != *other->second) return false;
  }
  return true;
}

}  // namespace morvek::graph
