/*
 * Parses graphs.json text into a WorkbookGraphs by pulling tokens from a streaming JSON reader,
 * without building a tree. parse_graphs_file first runs read_stamp, a lenient pass over the
 * top-level object that keeps only format_version and written_by. It then reads the text a second
 * time with a fresh Reader: as a bare map of graphs when no usable stamp was found, as a strict
 * envelope when the stamp is 1, and not at all when the stamp is newer. The map readers descend
 * through graph, node and branch records, and each refuses a repeated key before reading its
 * value. Every fault carries a reader position, and id and time faults point at the start of the
 * string that holds them.
 */
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "core/json_reader.h"
#include "core/json_record.h"
#include "core/json_typed.h"
#include "vcs-graph/history_file.h"

namespace morvek::graph {
namespace {

using core::Error;
using core::Result;
using core::Status;
using core::Uuid;
using core::json::Number;
using core::json::read_string;
using core::json::Reader;
using core::json::RecordField;
using core::json::RecordShape;
using core::json::ValueKind;

// These are the only spellings accepted for a NodeState, and they must match in case, so "active"
// is refused as an unknown variant.
constexpr std::array<std::string_view, 3> kStateNames = {"Active", "Archived", "Deleted"};
// This is the expected-type text in every map fault, as in "invalid type: null, expected a map
// with unique keys".
constexpr std::string_view kMapExpected = "a map with unique keys";

// The position of the next value, white space skipped, for faults found
// only once the whole value has been read.
Result<size_t> value_start(Reader& r) {
  // peek skips white space and fails at end of text, so after it the offset is the first character
  // of the value about to be read.
  auto kind = r.peek();
  if (!kind) return kind.take_error();
  return r.offset();
}

// Reads a string and parses it as a UUID. A malformed id is reported at the string's opening
// quote, not at the position the reader reached after the string.
Result<Uuid> read_uuid(Reader& r) {
  auto at = value_start(r);
  if (!at) return at.take_error();
  auto text = r.string();
  if (!text) return text.take_error();
  auto id = core::parse_uuid(*text);
  if (!id) return r.error_at(id.error(), *at);
  return *id;
}

// Works like read_uuid, for RFC 3339 text. An offset such as +02:00 is converted to UTC by the
// parser, so 14:05:09.5+02:00 is stored as 12:05:09.5.
Result<core::UtcTime> read_timestamp(Reader& r) {
  auto at = value_start(r);
  if (!at) return at.take_error();
  auto text = r.string();
  if (!text) return text.take_error();
  auto time = core::parse_rfc3339(*text);
  if (!time) return r.error_at(time.error(), *at);
  return *time;
}

// The callback's index follows kFields: 0 id, 1 content_hash, 2 timestamp, 3 message, 4
// parent_ids, and 5 state through default. No field is optional, so a node missing any of them is
// refused. read_record also accepts the array form of a node, where each position maps to the same
// index.
Result<SnapshotNode> read_node(Reader& r) {
  static constexpr RecordField kFields[] = {{"id"},      {"content_hash"}, {"timestamp"},
                                            {"message"}, {"parent_ids"},   {"state"}};
  static constexpr RecordShape kShape{"struct SnapshotNode", kFields};
  SnapshotNode node;
  Status status = core::json::read_record(r, kShape, [&](size_t field) -> Status {
    switch (field) {
      case 0: {
        auto id = read_uuid(r);
        if (!id) return id.take_error();
        node.id = *id;
        return {};
      }
      case 1:
      case 3: {
        auto text = read_string(r);
        if (!text) return text.take_error();
        (field == 1 ? node.content_hash : node.message) = std::move(*text);
        return {};
      }
      case 2: {
        auto time = read_timestamp(r);
        if (!time) return time.take_error();
        node.timestamp = *time;
        return {};
      }
      case 4: {
        // Parent ids are kept in the order read, repeats included: ["1","1"] gives two parents.
        return core::assign(core::json::read_list(r, read_uuid), node.parent_ids);
      }
      default: {
        auto state = core::json::read_unit_enum<NodeState>(r, "enum NodeState", kStateNames);
        if (!state) return state.take_error();
        node.state = *state;
        return {};
      }
    }
  });
  if (!status) return status.take_error();
  return node;
}

Result<BranchHead> read_branch(Reader& r) {
  // environment is the only optional field here, so a branch may leave it out or give null, and
  // both leave it empty.
  static constexpr RecordField kFields[] = {{"name"}, {"node_id"}, {"environment", true}};
  static constexpr RecordShape kShape{"struct BranchHead", kFields};
  BranchHead branch;
  Status status = core::json::read_record(r, kShape, [&](size_t field) -> Status {
    switch (field) {
      case 0: {
        return core::assign(read_string(r), branch.name);
      }
      case 1: {
        auto id = read_uuid(r);
        if (!id) return id.take_error();
        branch.node_id = *id;
        return {};
      }
      default: {
        return core::assign(core::json::read_nullable(r, read_string), branch.environment);
      }
    }
  });
  if (!status) return status.take_error();
  return branch;
}

// Opens one of the three maps of the history file.
Status begin_map(Reader& r) {
  // expect_object checks that the next value is an object before begin_object consumes it, so a
  // list or a null is refused with kMapExpected in the message.
  MORVEK_TRY(core::json::expect_object(r, kMapExpected));
  return r.begin_object();
}

// A repeated key is refused as soon as it is read, before its value, so a
// file that repeats a key never has the second entry half-applied.
Error duplicate_key(const Reader& r) { return r.error("Duplicate map key"); }

// Node keys must parse as UUIDs. Whether a key matches the node's own id field is not checked
// here; validate_graph checks that.
Result<NodeMap> read_node_map(Reader& r) {
  MORVEK_TRY(begin_map(r));
  NodeMap nodes;
  std::string_view key;
  for (;;) {
    auto more = r.next_member(key);
    if (!more) return more.take_error();
    if (!*more) return nodes;
    // Keys are compared as UUIDs: a braced and a hyphenated form of one id
    // are the same key.
    auto id = core::parse_uuid(key);
    // r.error reports the reader's current position, which is the first character of the key's
    // value, just after its colon.
    if (!id) return r.error(id.error());
    // The check comes before read_node, so a repeated id whose value is broken is still reported
    // as the repeat.
    if (nodes.contains(*id)) return duplicate_key(r);
    auto node = read_node(r);
    if (!node) return node.take_error();
    nodes.emplace(*id, std::move(*node));
  }
}

Result<BranchMap> read_branch_map(Reader& r) {
  MORVEK_TRY(begin_map(r));
  BranchMap branches;
  std::string_view key;
  for (;;) {
    auto more = r.next_member(key);
    if (!more) return more.take_error();
    if (!*more) return branches;
    std::string name(key);
    // Branch keys are compared as exact text, unlike node keys, which are compared as parsed ids.
    if (branches.contains(name)) return duplicate_key(r);
    auto branch = read_branch(r);
    if (!branch) return branch.take_error();
    branches.emplace(std::move(name), std::move(*branch));
  }
}

// Both fields are required, and the callback treats index 0 as nodes and any other index as
// branches.
Result<VersionGraph> read_graph(Reader& r) {
  static constexpr RecordField kFields[] = {{"nodes"}, {"branches"}};
  static constexpr RecordShape kShape{"struct VersionGraph", kFields};
  VersionGraph graph;
  Status status = core::json::read_record(r, kShape, [&](size_t field) -> Status {
    if (field == 0) {
      return core::assign(read_node_map(r), graph.nodes);
    }
    return core::assign(read_branch_map(r), graph.branches);
  });
  if (!status) return status.take_error();
  return graph;
}

Result<WorkbookGraphs> read_graphs_map(Reader& r) {
  MORVEK_TRY(begin_map(r));
  WorkbookGraphs graphs;
  std::string_view key;
  for (;;) {
    auto more = r.next_member(key);
    if (!more) return more.take_error();
    if (!*more) return graphs;
    std::string workbook(key);
    // A repeated workbook key is refused here, so the insert_or_assign below only ever inserts.
    if (graphs.contains(workbook)) return duplicate_key(r);
    auto graph = read_graph(r);
    if (!graph) return graph.take_error();
    graphs.insert_or_assign(std::move(workbook), std::move(*graph));
  }
}

// The header read before the whole file. Read leniently: a format_version
// that is not a non-negative integer, or a written_by that is not a string,
// counts as absent, so a bare map of graphs (which may well hold such keys
// as workbook keys) is not mistaken for a stamped file.
struct Stamp {
  // Set only when the number read as Number::Kind::Unsigned. A negative, fractional or too large
  // value such as 18446744073709551616 leaves it empty.
  std::optional<uint64_t> format_version;
  std::optional<std::string> written_by;
};

// Both fields are optional and unknown keys are skipped, so any object passes. A value that is not
// an object fails with "expected struct Stamp", and a repeated field is refused by read_record.
// finish then rejects anything after the object except white space, so trailing text fails in this
// first pass.
Result<Stamp> read_stamp(std::string_view text) {
  static constexpr RecordField kFields[] = {{"format_version", true}, {"written_by", true}};
  static constexpr RecordShape kShape{"struct Stamp", kFields};
  Reader r(text);
  MORVEK_TRY(core::json::expect_object(r, kShape.expected));
  Stamp stamp;
  Status status = core::json::read_record(r, kShape, [&](size_t field) -> Status {
    auto kind = r.peek();
    if (!kind) return kind.take_error();
    if (field == 0 && *kind == ValueKind::Number) {
      auto number = r.number();
      if (!number) return number.take_error();
      if (number->kind == Number::Kind::Unsigned) stamp.format_version = number->u;
      return {};
    }
    if (field == 1 && *kind == ValueKind::String) {
      return core::assign(read_string(r), stamp.written_by);
    }
    // Any other field, and a known field of the wrong kind, is skipped unread, so the values of an
    // older bare map are passed over here.
    return r.skip();
  });
  if (!status) return status.take_error();
  MORVEK_TRY(r.finish());
  return stamp;
}

Result<WorkbookGraphs> read_envelope(std::string_view text) {
  static constexpr RecordField kFields[] = {{"format_version"}, {"written_by"}, {"graphs"}};
  // All three fields are required, and deny_unknown_fields makes any other top-level key an error
  // that lists the three expected names.
  static constexpr RecordShape kShape{"struct Envelope", kFields, /*deny_unknown_fields=*/true};
  Reader r(text);
  WorkbookGraphs graphs;
  Status status = core::json::read_record(r, kShape, [&](size_t field) -> Status {
    switch (field) {
      case 0: {
        // Checked only: the stamp read before has the value.
        auto format = core::json::read_u32(r);
        if (!format) return format.take_error();
        return {};
      }
      case 1: {
        // written_by must be a string, as in "expected a string", but its value is not kept.
        auto writer = r.string();
        if (!writer) return writer.take_error();
        return {};
      }
      default: {
        return core::assign(read_graphs_map(r), graphs);
      }
    }
  });
  if (!status) return status.take_error();
  MORVEK_TRY(r.finish());
  return graphs;
}

}  // namespace

// Stamp 0 is refused, because format 0 is the unstamped layout and is never written as a stamp. A
// stamp above kHistoryFormat returns Newer without a second pass, so the rest of the text, graphs
// included, may hold any valid JSON.
Result<ParsedGraphsFile> parse_graphs_file(std::string_view text) {
  auto stamp = read_stamp(text);
  if (!stamp) return stamp.take_error();

  ParsedGraphsFile parsed;
  // With no usable stamp the text is read again from the start as a bare map, so a key such as
  // "format_version" holding a string is taken as a workbook key and then fails as a VersionGraph.
  if (!stamp->format_version.has_value()) {
    Reader r(text);
    auto graphs = read_graphs_map(r);
    if (!graphs) return graphs.take_error();
    MORVEK_TRY(r.finish());
    parsed.kind = ParsedGraphsFile::Kind::Older;
    parsed.graphs = std::move(*graphs);
    return parsed;
  }
  // For example, stamp 1 reads as an envelope, stamp 2 or 4294967297 returns Newer, and stamp 0
  // fails.
  const uint64_t format = *stamp->format_version;
  if (format == kOlderHistoryFormat) {
    return core::make_error("history format version 0 is not a valid stamp");
  }
  if (format > kHistoryFormat) {
    parsed.kind = ParsedGraphsFile::Kind::Newer;
    parsed.newer_format = format;
    parsed.written_by = std::move(stamp->written_by);
    return parsed;
  }
  auto graphs = read_envelope(text);
  if (!graphs) return graphs.take_error();
  parsed.kind = ParsedGraphsFile::Kind::Current;
  parsed.graphs = std::move(*graphs);
  return parsed;
}

}  // namespace morvek::graph
