#pragma once

// The whole history of one storage folder: one version graph per workbook
// key. Every change follows the commit rule (copy the history, change the
// copy, save it, then install it), so copies must be cheap: graphs are shared
// between copies and a graph is copied only when it is about to change
// (copy on write). A change to one workbook therefore copies that workbook's
// graph, never the whole history.
//
// Sharing is safe under the History lock: a graph that two copies share is
// never changed in place, and deciding that a graph is unshared only needs
// the copy being changed, which its owner holds alone.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "vcs-graph/version_graph.h"

namespace morvek::graph {

class WorkbookGraphs {
 private:
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const noexcept {
      return std::hash<std::string_view>{}(key);
    }
  };
  using Map =
      std::unordered_map<std::string, std::shared_ptr<VersionGraph>, KeyHash, std::equal_to<>>;

 public:
  // Iteration yields (workbook key, graph) in the map's unspecified order.
  class const_iterator {
   public:
    struct Entry {
      const std::string& key;
      const VersionGraph& graph;
    };
    explicit const_iterator(Map::const_iterator it) : it_(it) {}
    Entry operator*() const { return Entry{it_->first, *it_->second}; }
    const_iterator& operator++() {
      ++it_;
      return *this;
    }
    friend bool operator==(const const_iterator&, const const_iterator&) = default;

   private:
    Map::const_iterator it_;
  };

  WorkbookGraphs() = default;

  size_t size() const noexcept { return graphs_.size(); }
  bool empty() const noexcept { return graphs_.empty(); }
  // Nodes over all workbooks.
  size_t node_count() const noexcept;
  const_iterator begin() const { return const_iterator(graphs_.begin()); }
  const_iterator end() const { return const_iterator(graphs_.end()); }

  bool contains(std::string_view key) const { return graphs_.find(key) != graphs_.end(); }
  // The graph under exactly this key, or null.
  const VersionGraph* find(std::string_view key) const;
  // The graph shared, not copied: a reader may keep it after the History lock
  // is released, since a shared graph is never changed in place.
  std::shared_ptr<const VersionGraph> share(std::string_view key) const;

  // The graph under this key for changing, or null. Copies it first when
  // another history shares it.
  VersionGraph* find_mutable(std::string_view key);
  // The same, adding an empty graph under the key when there is none.
  VersionGraph& get_or_add(std::string_view key);
  // Puts `graph` under `key`, replacing what was there.
  void insert_or_assign(std::string key, VersionGraph graph);
  // True when there was a graph under the key.
  bool erase(std::string_view key);

  // Same keys and equal graphs, however they are shared.
  friend bool operator==(const WorkbookGraphs& a, const WorkbookGraphs& b);

 private:
  static VersionGraph& unshare(std::shared_ptr<VersionGraph>& graph);

  Map graphs_;
};

}  // namespace morvek::graph
