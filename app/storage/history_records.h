#pragma once

// The history as the user interface sees it: one snapshot (SnapshotRecord)
// and one line of the workbook list (WorkbookSummary), with their compact
// JSON forms. The keys come in the order of the fields, and every key is
// always written (a missing path is null).
//
//   {"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","content_hash":"...",
//    "timestamp":1741948205,"message":"Auto-snapshot","parent_ids":[...],
//    "state":"active"}
//   {"id":"file:v1:/home/ann/Plan.xlsx","name":"Plan.xlsx",
//    "path":"/home/ann/Plan.xlsx","snapshot_count":3,"latest_timestamp":1741948205}

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_writer.h"
#include "core/result.h"
#include "vcs-graph/version_graph.h"

namespace morvek::app {

struct SnapshotRecord {
  std::string id;              // hyphenated lower-case UUID
  std::string content_hash;    // the stored payload's hash
  std::int64_t timestamp = 0;  // Unix seconds, the fraction dropped
  std::string message;
  std::vector<std::string> parent_ids;  // hyphenated lower-case UUIDs, in the node's order
  std::string state;                    // "active", "archived" or "deleted"

  friend bool operator==(const SnapshotRecord&, const SnapshotRecord&) = default;
};

struct WorkbookSummary {
  std::string id;                     // the workbook key
  std::string name;                   // the file name, or the whole key for an older key
  std::optional<std::string> path;    // none for an older key
  std::uint64_t snapshot_count = 0;   // versions that are not Deleted (Archived ones count)
  std::int64_t latest_timestamp = 0;  // the newest of them, Unix seconds

  friend bool operator==(const WorkbookSummary&, const WorkbookSummary&) = default;
};

// "active", "archived", "deleted".
std::string_view snapshot_state_text(graph::NodeState state);

SnapshotRecord snapshot_record_from_node(const graph::SnapshotNode& node);

// The six keys of a record, written into an object the caller has begun (a
// capture result puts them beside keys of its own).
void write_snapshot_record_fields(core::json::Writer& writer, const SnapshotRecord& record);
void write_snapshot_record(core::json::Writer& writer, const SnapshotRecord& record);
void write_workbook_summary(core::json::Writer& writer, const WorkbookSummary& summary);

// The compact texts of command results. They fail only on text that is not
// UTF-8, which a loaded history cannot hold: "Failed to serialize " + what +
// ": " + the writer's text.
core::Result<std::string> snapshot_record_to_json(const SnapshotRecord& record);
core::Result<std::string> snapshot_records_to_json(const std::vector<SnapshotRecord>& records);
core::Result<std::string> workbook_summaries_to_json(const std::vector<WorkbookSummary>& summaries);

}  // namespace morvek::app
