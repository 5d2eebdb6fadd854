#pragma once

// graphs.json: the whole history of a storage folder, wrapped in a versioned
// envelope:
//   {
//     "format_version": 1,
//     "written_by": "1.0.3",
//     "graphs": { workbook key: {"nodes": {...}, "branches": {...}}, ... }
//   }
// It is rewritten whole, atomically, after every change to the history, and
// read once when the storage opens. Histories run to 100,000 nodes, so the
// file is written and read as a stream of tokens, never as a tree.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/storage_file.h"
#include "vcs-graph/workbook_graphs.h"

namespace morvek::graph {

inline constexpr std::string_view kGraphsFileName = "graphs.json";
// The only format written. 0 names the older layout: the bare map of graphs
// with no envelope.
inline constexpr uint32_t kHistoryFormat = 1;
inline constexpr uint32_t kOlderHistoryFormat = 0;
// A limit on what is read into memory: about 2.5 million nodes.
inline constexpr uint64_t kMaxGraphsFileBytes = uint64_t{1} << 30;

// Every graph valid, and no node id in two workbooks. Faults: "Invalid history
// for workbook {key}: {error}", "Snapshot {id} appears in multiple workbooks:
// {earlier key} and {key}", the first met in map order.
core::Status validate_graphs(const WorkbookGraphs& graphs);

// The file's bytes: the envelope in the indented layout (two spaces per
// level, ": " after keys, {} and [] when empty, no final line break). Fails
// only when a text is not valid UTF-8.
core::Result<std::string> serialize_envelope(const WorkbookGraphs& graphs,
                                             std::string_view written_by);

// What a graphs.json text holds.
struct ParsedGraphsFile {
  enum class Kind : uint8_t {
    Current,  // an envelope of format 1
    Older,    // the bare map of graphs (format 0)
    Newer,    // stamped with a format this version cannot read
  };
  Kind kind = Kind::Current;
  WorkbookGraphs graphs;                  // Current and Older
  uint64_t newer_format = 0;              // Newer
  std::optional<std::string> written_by;  // Newer, when stamped with a string
};

// Reads the stamp first (format_version and written_by, read leniently), then
// the whole text in the form the stamp names. Errors are the JSON reader's
// descriptions, with their position, or "history format version 0 is not a
// valid stamp". Nothing is validated here.
core::Result<ParsedGraphsFile> parse_graphs_file(std::string_view text);

// The history and the format it was read in.
struct LoadedGraphs {
  WorkbookGraphs graphs;
  uint32_t format = kHistoryFormat;
  // No file could be opened under the name, told by the read itself: a link
  // to a file that is not there is as missing as no entry at all.
  bool missing = false;
};

// Reads folder/graphs.json. No file: an empty history in the current format
// (nothing is created). Faults: "Failed to read graphs file: {error}",
// "Failed to deserialize graphs: {error}", the newer-version texts, and those
// of validate_graphs.
core::Result<LoadedGraphs> load_graphs(const std::filesystem::path& folder);

// Validates the history, then replaces folder/graphs.json with it. `previous`
// gives what the file holds now (held_history for the history in memory),
// which a write that fails after its move puts back. Faults: those of
// validate_graphs (nothing written), "Failed to serialize graphs: {error}",
// and those of write_storage_file (the old file stays whole, unless the
// answer says the new content stayed: then the file holds `graphs`).
platform::StorageWriteStatus save_graphs(const std::filesystem::path& folder,
                                         const WorkbookGraphs& graphs,
                                         const platform::PreviousContent& previous,
                                         const platform::StorageFileHooks& hooks = {});

// The file's content for the history `held` (which must outlive the result's
// use), written out only when it is asked for.
platform::PreviousContent held_history(const WorkbookGraphs& held);

}  // namespace morvek::graph
