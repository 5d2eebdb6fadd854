/*
 * Loads and saves the whole history of a storage folder as one graphs.json file, and checks the
 * history on both sides. load_graphs reads the file, refuses text that is not UTF-8, and parses it
 * with parse_graphs_file. It then refuses a text stamped with a newer format, runs
 * validate_graphs, and reports the format the text was read in. save_graphs runs validate_graphs
 * first, serializes the envelope stamped with the running app version, and hands the bytes to
 * write_storage_file. held_history turns a history held in memory into the lazy previous-content
 * callback that a failed write uses to restore the file.
 */
#include "vcs-graph/history_file.h"

#include <utility>

#include "core/app_version.h"
#include "core/utf8.h"
#include "platform/files.h"
#include "vcs-graph/uuid_flat_map.h"

namespace morvek::graph {

core::Status validate_graphs(const WorkbookGraphs& graphs) {
  // Which workbook (by its place in map order) each node id was first met in.
  detail::UuidFlatMap<const std::string*> owner(graphs.node_count());
  // A workbook's own graph is validated before its ids are recorded, so a graph that is invalid in
  // itself is reported ahead of any clash with an earlier workbook.
  for (const auto entry : graphs) {
    if (core::Status valid = validate_graph(entry.graph); !valid) {
      return valid.take_error().prefixed("Invalid history for workbook " + entry.key + ": ");
    }
    for (const auto& node : entry.graph.nodes) {
      // try_emplace leaves the first entry in place, so on a repeat `earlier` names the workbook
      // that held the id first, in the map's iteration order.
      const auto [earlier, added] = owner.try_emplace(node.first, &entry.key);
      if (!added) {
        return core::make_error("Snapshot " + core::to_string(node.first) +
                                " appears in multiple workbooks: " + **earlier + " and " +
                                entry.key);
      }
    }
  }
  return {};
}

core::Result<LoadedGraphs> load_graphs(const std::filesystem::path& folder) {
  auto content = platform::read_file_if_exists(folder / kGraphsFileName, kMaxGraphsFileBytes);
  // The outer result fails on an error while reading; its inner optional is empty when no file
  // could be opened under the name.
  if (!content) return content.take_error().prefixed("Failed to read graphs file: ");
  if (!content->has_value()) return LoadedGraphs{WorkbookGraphs{}, kHistoryFormat, true};
  const std::string& text = **content;
  // Checked before parsing, so bytes that are not UTF-8 are reported as a read fault rather than a
  // deserialize fault.
  if (!core::is_valid_utf8(text)) {
    return core::make_error("Failed to read graphs file: stream did not contain valid UTF-8");
  }

  auto parsed = parse_graphs_file(text);
  if (!parsed) return parsed.take_error().prefixed("Failed to deserialize graphs: ");
  // A newer stamp ends the load before validation, because that text was never parsed as graphs;
  // the message names the writing version only when the stamp held a written_by string.
  if (parsed->kind == ParsedGraphsFile::Kind::Newer) {
    return core::make_error(parsed->written_by.has_value()
                                ? core::newer_storage_message(*parsed->written_by)
                                : core::newer_storage_message());
  }
  // parse_graphs_file validates nothing, so this is the only check on loaded data, and an invalid
  // file is refused whole.
  MORVEK_TRY(validate_graphs(parsed->graphs));
  const uint32_t format =
      parsed->kind == ParsedGraphsFile::Kind::Older ? kOlderHistoryFormat : kHistoryFormat;
  return LoadedGraphs{std::move(parsed->graphs), format};
}

platform::StorageWriteStatus save_graphs(const std::filesystem::path& folder,
                                         const WorkbookGraphs& graphs,
                                         const platform::PreviousContent& previous,
                                         const platform::StorageFileHooks& hooks) {
  // Validation runs first, so an invalid history writes nothing and leaves the old file as it was.
  MORVEK_TRY(validate_graphs(graphs));
  auto bytes = serialize_envelope(graphs, core::kAppVersion);
  if (!bytes) return bytes.take_error().prefixed("Failed to serialize graphs: ");
  return platform::write_storage_file(folder / kGraphsFileName, *bytes, previous, hooks);
}

platform::PreviousContent held_history(const WorkbookGraphs& held) {
  // The lambda keeps a reference to `held` and serializes only when it is called, so it captures
  // the history as it stands at that moment.
  return [&held]() -> core::Result<platform::FileContent> {
    auto bytes = serialize_envelope(held, core::kAppVersion);
    if (!bytes) return bytes.take_error();
    return platform::FileContent(std::move(bytes).value());
  };
}

}  // namespace morvek::graph
