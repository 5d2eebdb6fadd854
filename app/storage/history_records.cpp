/*
 * Turns graph nodes into SnapshotRecords and writes records and workbook summaries as compact
 * JSON. Each *_to_json function builds its own Writer, writes through the matching write_*
 * function and ends in finish, which checks the writer's status once everything is written.
 */
#include "app/storage/history_records.h"

#include "core/time.h"
#include "core/uuid.h"

namespace morvek::app {
namespace {

core::Result<std::string> finish(core::json::Writer& writer, std::string_view what) {
  // Checked after the whole value is written. For what = "snapshots" the error reads "Failed to
  // serialize snapshots: " followed by the writer's text.
  if (core::Status status = writer.status(); !status) {
    return status.take_error().prefixed("Failed to serialize " + std::string(what) + ": ");
  }
  return writer.take();
}

}  // namespace

std::string_view snapshot_state_text(graph::NodeState state) {
  switch (state) {
    case graph::NodeState::Active:
      return "active";
    case graph::NodeState::Archived:
      return "archived";
    case graph::NodeState::Deleted:
      return "deleted";
  }
  // Reached only for a value outside the three listed states, which is then reported as "active".
  return "active";
}

SnapshotRecord snapshot_record_from_node(const graph::SnapshotNode& node) {
  SnapshotRecord record;
  record.id = core::to_string(node.id);
  record.content_hash = node.content_hash;
  // Whole seconds, which is the value write_snapshot_record_fields later writes as a signed
  // integer.
  record.timestamp = core::to_unix_seconds(node.timestamp);
  record.message = node.message;
  record.parent_ids.reserve(node.parent_ids.size());
  // Parents keep the node's order, each turned into the same text form as the record's own id.
  for (const core::Uuid& parent : node.parent_ids)
    record.parent_ids.push_back(core::to_string(parent));
  record.state = std::string(snapshot_state_text(node.state));
  return record;
}

// Writes no braces, so the caller must open an object first and close it afterwards.
void write_snapshot_record_fields(core::json::Writer& writer, const SnapshotRecord& record) {
  writer.key("id");
  writer.string(record.id);
  writer.key("content_hash");
  writer.string(record.content_hash);
  writer.key("timestamp");
  writer.integer(record.timestamp);
  writer.key("message");
  writer.string(record.message);
  writer.key("parent_ids");
  writer.begin_array();
  for (const std::string& parent : record.parent_ids) writer.string(parent);
  writer.end_array();
  writer.key("state");
  writer.string(record.state);
}

void write_snapshot_record(core::json::Writer& writer, const SnapshotRecord& record) {
  writer.begin_object();
  write_snapshot_record_fields(writer, record);
  writer.end_object();
}

void write_workbook_summary(core::json::Writer& writer, const WorkbookSummary& summary) {
  writer.begin_object();
  writer.key("id");
  writer.string(summary.id);
  writer.key("name");
  writer.string(summary.name);
  writer.key("path");
  // A missing path is written as null, so the key is present in every summary.
  if (summary.path.has_value()) {
    writer.string(*summary.path);
  } else {
    writer.null();
  }
  writer.key("snapshot_count");
  writer.unsigned_integer(summary.snapshot_count);
  writer.key("latest_timestamp");
  writer.integer(summary.latest_timestamp);
  writer.end_object();
}

core::Result<std::string> snapshot_record_to_json(const SnapshotRecord& record) {
  core::json::Writer writer;
  write_snapshot_record(writer, record);
  return finish(writer, "snapshot");
}

core::Result<std::string> snapshot_records_to_json(const std::vector<SnapshotRecord>& records) {
  core::json::Writer writer;
  // Pre-sizes the output only: 10 records reserve 2600 bytes, and the text written is the same
  // either way.
  writer.reserve(records.size() * 260);
  writer.begin_array();
  for (const SnapshotRecord& record : records) write_snapshot_record(writer, record);
  writer.end_array();
  return finish(writer, "snapshots");
}

core::Result<std::string> workbook_summaries_to_json(
    const std::vector<WorkbookSummary>& summaries) {
  core::json::Writer writer;
  // An empty list gives "[]".
  writer.begin_array();
  for (const WorkbookSummary& summary : summaries) write_workbook_summary(writer, summary);
  writer.end_array();
  return finish(writer, "workbooks");
}

}  // namespace morvek::app
