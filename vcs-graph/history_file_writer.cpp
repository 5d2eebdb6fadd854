/*
 * Writes a WorkbookGraphs as the graphs.json envelope through a streaming JSON writer in its
 * indented layout. serialize_envelope writes the stamp, then each workbook's graph. Each graph
 * writes its nodes keyed by hyphenated id and its branches keyed by name, in the maps' iteration
 * order. The individual writer calls are not checked; the writer's status is checked once at the
 * end, and that is where text that is not UTF-8 is refused.
 */
#include "core/json_typed.h"
#include "core/json_writer.h"
#include "vcs-graph/history_file.h"

namespace morvek::graph {
namespace {

using core::json::Writer;

// Roughly what one node takes in the indented layout, so the output buffer
// is sized once instead of doubling its way up through tens of megabytes.
constexpr size_t kBytesPerNode = 480;

void write_node(Writer& w, const SnapshotNode& node) {
  w.begin_object();
  w.key("id");
  // Ids are always written hyphenated and in lower case, whatever form they were read in.
  w.string(core::uuid_text(node.id).view());
  w.key("content_hash");
  w.string(node.content_hash);
  w.key("timestamp");
  std::string time;
  // Writes the time in UTC with a Z suffix and the shortest exact fraction in groups of three
  // digits; for example, 500,000,000 ns becomes .500.
  core::append_rfc3339(time, node.timestamp);
  w.string(time);
  w.key("message");
  w.string(node.message);
  w.key("parent_ids");
  w.begin_array();
  for (const core::Uuid& parent : node.parent_ids) w.string(core::uuid_text(parent).view());
  w.end_array();
  w.key("state");
  w.string(node_state_name(node.state));
  w.end_object();
}

void write_branch(Writer& w, const BranchHead& branch) {
  w.begin_object();
  w.key("name");
  w.string(branch.name);
  w.key("node_id");
  w.string(core::uuid_text(branch.node_id).view());
  w.key("environment");
  // Written as null when the branch has no environment, so the key is always present.
  core::json::write_nullable_string(w, branch.environment);
  w.end_object();
}

void write_graph(Writer& w, const VersionGraph& graph) {
  w.begin_object();
  w.key("nodes");
  w.begin_object();
  for (const auto& [id, node] : graph.nodes) {
    w.key(core::uuid_text(id).view());
    write_node(w, node);
  }
  w.end_object();
  w.key("branches");
  w.begin_object();
  for (const auto& [name, branch] : graph.branches) {
    w.key(name);
    write_branch(w, branch);
  }
  w.end_object();
  w.end_object();
}

}  // namespace

core::Result<std::string> serialize_envelope(const WorkbookGraphs& graphs,
                                             std::string_view written_by) {
  Writer w(core::json::Layout::Indented);
  // For example, 1,000 nodes reserve 256 + 1,000 × 480 = 480,256 bytes.
  w.reserve(256 + graphs.node_count() * kBytesPerNode);
  w.begin_object();
  w.key("format_version");
  w.unsigned_integer(kHistoryFormat);
  w.key("written_by");
  w.string(written_by);
  w.key("graphs");
  w.begin_object();
  for (const auto entry : graphs) {
    w.key(entry.key);
    write_graph(w, entry.graph);
  }
  w.end_object();
  w.end_object();
  // Any fault the writer recorded surfaces here, such as invalid UTF-8 in a workbook key, message,
  // hash or environment.
  MORVEK_TRY(w.status());
  return w.take();
}

}  // namespace morvek::graph
