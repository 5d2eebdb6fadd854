/*
 * Tests the history file end to end. They check the exact bytes of serialize_envelope,
 * save-then-load round trips through a temporary folder, validation across workbooks, and each way
 * load_graphs refuses a text, with the exact message and position. load_text writes a string as
 * graphs.json and loads it. node_json, envelope, with_node, at and after build compact one-line
 * texts, so the tests compute error columns from the text instead of writing them out. Written
 * bytes are compared whole where the layout matters and by substring where only one field does.
 */
#include "vcs-graph/history_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "core/app_version.h"
#include "platform/tests/test_folder.h"
#include "vcs-graph/tests/graph_fixtures.h"

namespace morvek::graph {
namespace {

using platform::testing::entries;
using platform::testing::mode_of;
using platform::testing::read_file;
using platform::testing::TestFolder;
using platform::testing::write_file;
using testing::add;
using ::testing::AnyOf;
using testing::branch;
using testing::chain;
using ::testing::HasSubstr;
using testing::id;
using testing::ids;
using testing::node;
using ::testing::StartsWith;
using testing::text;
using testing::utc;

constexpr std::string_view kKey = "file:v1:/home/u/Budget.xlsx";

// One workbook, one node (with a parent list the writer does not check), one
// branch: every map has a single entry, so the bytes are fixed.
WorkbookGraphs single_node_history() {
  // Node 2 lists node 1 twice as a parent, and node 1 is not in the graph, so this history would
  // fail validate_graphs.
  SnapshotNode n = node(2, {1, 1}, NodeState::Archived);
  n.content_hash = "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262";
  n.timestamp = utc(2025, 3, 1, 14, 5, 9, 123'000'000);
  n.message = "Line one\nline \"two\"\ttab \xc3\xa9 \x01";
  VersionGraph graph;
  add(graph, n);
  branch(graph, "main", 2);
  WorkbookGraphs graphs;
  // The key holds quotes, so escaping is tested in keys as well as values.
  graphs.insert_or_assign("file:v1:/home/u/Budget \"Q1\".xlsx", graph);
  return graphs;
}

TEST(SerializeEnvelope, WritesTheIndentedLayoutByteForByte) {
  auto bytes = serialize_envelope(single_node_history(), "1.0.3");
  ASSERT_TRUE(bytes) << bytes.error();
  // The expected text is split so the raw multi-byte bytes sit between two raw strings; it ends
  // without a final line break.
  EXPECT_EQ(*bytes, R"({
  "format_version": 1,
  "written_by": "1.0.3",
  "graphs": {
    "file:v1:/home/u/Budget \"Q1\".xlsx": {
      "nodes": {
        "00000000-0000-4000-8000-000000000002": {
          "id": "00000000-0000-4000-8000-000000000002",
          "content_hash": "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262",
          "timestamp": "2025-03-01T14:05:09.123Z",
          "message": "Line one\nline \"two\"\ttab )"
                    "\xc3\xa9"
                    R"( \u0001",
          "parent_ids": [
            "00000000-0000-4000-8000-000000000001",
            "00000000-0000-4000-8000-000000000001"
          ],
          "state": "Archived"
        }
      },
      "branches": {
        "main": {
          "name": "main",
          "node_id": "00000000-0000-4000-8000-000000000002",
          "environment": null
        }
      }
    }
  }
})");
}

TEST(SerializeEnvelope, WritesEmptyMapsAndListsShort) {
  WorkbookGraphs graphs;
  auto empty = serialize_envelope(graphs, "1.0.3");
  ASSERT_TRUE(empty);
  // An empty map is written as {} on the key's own line rather than opened across two lines.
  EXPECT_EQ(*empty,
            "{\n  \"format_version\": 1,\n  \"written_by\": \"1.0.3\",\n  \"graphs\": {}\n}");

  // A graph with no nodes and no branches prints both inner maps as {}.
  graphs.insert_or_assign("k", new_graph());
  auto bare = serialize_envelope(graphs, "9.9.9");
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare,
            "{\n  \"format_version\": 1,\n  \"written_by\": \"9.9.9\",\n  \"graphs\": {\n"
            "    \"k\": {\n      \"nodes\": {},\n      \"branches\": {}\n    }\n  }\n}");
}

// Each case checks the fraction cut to the shortest exact group of three: none for 0, .500 for
// half a second, six digits for 123,456,000 ns, nine digits for 1 ns.
TEST(SerializeEnvelope, WritesTimesInUtcWithTheShortestExactFraction) {
  struct Case {
    uint32_t nanos;
    const char* written;
  } cases[] = {
      {0, "2024-02-29T23:59:59Z"},
      {500'000'000, "2024-02-29T23:59:59.500Z"},
      {123'456'000, "2024-02-29T23:59:59.123456Z"},
      {123'456'789, "2024-02-29T23:59:59.123456789Z"},
      {1, "2024-02-29T23:59:59.000000001Z"},
  };
  for (const Case& c : cases) {
    VersionGraph graph;
    SnapshotNode n = node(1);
    n.timestamp = utc(2024, 2, 29, 23, 59, 59, c.nanos);
    add(graph, n);
    WorkbookGraphs graphs;
    graphs.insert_or_assign("k", graph);
    auto bytes = serialize_envelope(graphs, "1.0.3");
    ASSERT_TRUE(bytes);
    EXPECT_THAT(*bytes, HasSubstr(std::string("\"timestamp\": \"") + c.written + "\",")) << c.nanos;
  }
}

TEST(SerializeEnvelope, WritesAnEnvironmentAndRefusesTextThatIsNotUtf8) {
  VersionGraph graph = chain(1);
  graph.branches.at("main").environment = "staging";
  WorkbookGraphs graphs;
  graphs.insert_or_assign("k", graph);
  auto bytes = serialize_envelope(graphs, "1.0.3");
  ASSERT_TRUE(bytes);
  EXPECT_THAT(*bytes, HasSubstr("\"environment\": \"staging\"\n"));

  // Each of four texts is made invalid in turn. Every one fails with the writer's own message and
  // no prefix, since serialize_envelope adds none.
  for (std::string bad : {"message", "hash", "key", "branch"}) {
    VersionGraph broken = chain(1);
    if (bad == "message") broken.nodes.at(id(1)).message = "\xff";
    if (bad == "hash") broken.nodes.at(id(1)).content_hash = "\xc3";
    if (bad == "branch") broken.branches.at("main").environment = "\xed\xa0\x80";
    WorkbookGraphs history;
    history.insert_or_assign(bad == "key" ? "file:v1:/\xfe.xlsx" : "k", broken);
    auto refused = serialize_envelope(history, "1.0.3");
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error(), "JSON text must be valid UTF-8") << bad;
  }
}

// A graphs.json holding `text`, loaded.
core::Result<LoadedGraphs> load_text(std::string_view text) {
  TestFolder folder;
  write_file(folder / "graphs.json", text);
  return load_graphs(folder.path());
}

TEST(SaveGraphs, WritesTheEnvelopeOwnerOnlyAndLoadsItBack) {
  TestFolder folder;
  WorkbookGraphs graphs;
  VersionGraph graph = chain(1);
  graph.nodes.at(id(1)).timestamp = utc(2025, 1, 2, 3, 4, 5);
  graphs.insert_or_assign(std::string(kKey), graph);
  // The folder starts empty, so there is no earlier content to put back.
  ASSERT_TRUE(save_graphs(folder.path(), graphs, platform::no_previous_file()));
  EXPECT_EQ(read_file(folder / "graphs.json"), R"({
  "format_version": 1,
  "written_by": "1.0.3",
  "graphs": {
    "file:v1:/home/u/Budget.xlsx": {
      "nodes": {
        "00000000-0000-4000-8000-000000000001": {
          "id": "00000000-0000-4000-8000-000000000001",
          "content_hash": "hash-1",
          "timestamp": "2025-01-02T03:04:05Z",
          "message": "snapshot 1",
          "parent_ids": [],
          "state": "Active"
        }
      },
      "branches": {
        "main": {
          "name": "main",
          "node_id": "00000000-0000-4000-8000-000000000001",
          "environment": null
        }
      }
    }
  }
})");
  // The file is created readable and writable by its owner only, and the folder holds no leftover
  // temporary file.
  EXPECT_EQ(mode_of(folder / "graphs.json"), 0600u);
  EXPECT_EQ(entries(folder.path()), (std::set<std::string>{"graphs.json"}));

  auto loaded = load_graphs(folder.path());
  ASSERT_TRUE(loaded) << loaded.error();
  // A file written by save_graphs always loads as format 1.
  EXPECT_EQ(loaded->format, 1u);
  EXPECT_EQ(loaded->graphs, graphs);
}

// Twenty workbooks of fifty nodes each, with states cycling through all three values, some second
// parents, timestamps with nanosecond parts and an environment on each side branch. One more key
// in another form holds an empty graph. The loaded history must equal the saved one exactly.
TEST(SaveGraphs, RoundTripsAHistoryOfManyWorkbooks) {
  TestFolder folder;
  WorkbookGraphs graphs;
  for (uint32_t w = 0; w < 20; ++w) {
    VersionGraph graph;
    for (uint32_t n = 1; n <= 50; ++n) {
      // w * 1000 + n keeps ids distinct across workbooks, as validate_graphs requires; workbook 2,
      // node 5 is id 2005.
      const uint32_t number = w * 1000 + n;
      // n % 3 picks the state by its underlying value.
      SnapshotNode created = node(number, {}, static_cast<NodeState>(n % 3));
      if (n > 1) created.parent_ids = ids({number - 1});
      // For example, in workbook 0, node 10 gets parents 9 and 8.
      if (n > 2 && n % 5 == 0) created.parent_ids.push_back(id(number - 2));
      // number * 7919 * 1,000,003 ns gives each node its own time with a nanosecond part; node 1
      // is 7,919,023,757 ns after the base.
      created.timestamp = utc(2025, 1, 1) + std::chrono::nanoseconds(number * 7919ULL * 1'000'003);
      add(graph, created);
    }
    branch(graph, "main", w * 1000 + 50);
    branch(graph, "side", w * 1000 + 7);
    graph.branches.at("side").environment = "env " + std::to_string(w);
    graphs.insert_or_assign("file:v1:/books/" + std::to_string(w) + ".xlsx", graph);
  }
  graphs.insert_or_assign("C:\\older\\key.xlsx", new_graph());
  ASSERT_TRUE(save_graphs(folder.path(), graphs, platform::no_previous_file()));
  auto loaded = load_graphs(folder.path());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->graphs, graphs);
}

// Three saves fail in turn, and each must leave the earlier text "previous" untouched: an invalid
// history, a history the serializer refuses, and a valid history whose write fails.
TEST(SaveGraphs, WritesNothingWhenTheHistoryIsInvalidOrCannotBeWritten) {
  TestFolder folder;
  write_file(folder / "graphs.json", "previous");

  WorkbookGraphs invalid;
  VersionGraph broken = chain(2);
  // Node 1 now names parent 5, which is not in the graph, so validate_graph refuses the workbook
  // and no serializing is attempted.
  broken.nodes.at(id(1)).parent_ids = ids({5});
  invalid.insert_or_assign("file:v1:/x.xlsx", broken);
  platform::StorageWriteStatus status =
      save_graphs(folder.path(), invalid, platform::no_previous_file());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "Invalid history for workbook file:v1:/x.xlsx: Node " + text(5) +
                                " not found in history");

  WorkbookGraphs unwritable;
  VersionGraph bad_text = chain(1);
  bad_text.nodes.at(id(1)).message = "\xff";
  unwritable.insert_or_assign("file:v1:/x.xlsx", bad_text);
  status = save_graphs(folder.path(), unwritable, platform::no_previous_file());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "Failed to serialize graphs: JSON text must be valid UTF-8");

  platform::StorageFileHooks failing;
  // A sync hook that always fails with EIO makes write_storage_file fail, and the fault carries
  // its prefix.
  failing.sync = [](const platform::FileHandle&) { return platform::OsStatus(EIO); };
  WorkbookGraphs valid;
  valid.insert_or_assign("file:v1:/x.xlsx", chain(3));
  status = save_graphs(folder.path(), valid, platform::no_previous_file(), failing);
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error(), StartsWith("Failed to write storage file: "));

  EXPECT_EQ(read_file(folder / "graphs.json"), "previous");
  // The failed writes leave no temporary file behind.
  EXPECT_EQ(entries(folder.path()), (std::set<std::string>{"graphs.json"}));
}

TEST(ValidateGraphs, RefusesANodeIdInTwoWorkbooks) {
  WorkbookGraphs graphs;
  graphs.insert_or_assign("file:v1:/a.xlsx", chain(2));
  VersionGraph other;
  add(other, node(2));
  graphs.insert_or_assign("file:v1:/b.xlsx", other);
  core::Status status = validate_graphs(graphs);
  ASSERT_FALSE(status);
  // Which workbook counts as the earlier one follows the map's order.
  const std::string prefix = "Snapshot " + text(2) + " appears in multiple workbooks: ";
  // The test does not fix the map's iteration order, so either order of the two workbooks is
  // accepted.
  EXPECT_THAT(status.error(), AnyOf(prefix + "file:v1:/a.xlsx and file:v1:/b.xlsx",
                                    prefix + "file:v1:/b.xlsx and file:v1:/a.xlsx"));
  // save_graphs refuses the same history before writing anything.
  EXPECT_FALSE(save_graphs(TestFolder().path(), graphs, platform::no_previous_file()));
}

TEST(LoadGraphs, NoFileIsAnEmptyHistoryAndCreatesNothing) {
  TestFolder folder;
  auto loaded = load_graphs(folder.path());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_TRUE(loaded->graphs.empty());
  EXPECT_EQ(loaded->format, 1u);
  EXPECT_TRUE(entries(folder.path()).empty());
  EXPECT_TRUE(loaded->missing);
  // Nor does a missing folder make a difference.
  auto nowhere = load_graphs(folder / "missing");
  ASSERT_TRUE(nowhere) << nowhere.error();
  EXPECT_TRUE(nowhere->graphs.empty());
  EXPECT_TRUE(nowhere->missing);
  // A link to nothing is missing too, the way the read sees it.
  std::filesystem::create_symlink(folder / "elsewhere.json", folder / "graphs.json");
  auto dangling = load_graphs(folder.path());
  ASSERT_TRUE(dangling) << dangling.error();
  EXPECT_TRUE(dangling->missing);
  // The link is removed before the save, so save_graphs writes a regular file.
  std::filesystem::remove(folder / "graphs.json");
  ASSERT_TRUE(save_graphs(folder.path(), WorkbookGraphs{}, platform::no_previous_file()));
  auto present = load_graphs(folder.path());
  ASSERT_TRUE(present) << present.error();
  // An empty history that was saved still exists as a file, so missing is false even though the
  // graphs are empty.
  EXPECT_FALSE(present->missing);
}

// The compact text of node n as an older version would have written it.
std::string node_json(uint32_t n, const std::string& parents = "[]",
                      const std::string& state = "\"Active\"") {
  // The text has no spaces, so tests can work out error columns with find.
  return R"({"id":")" + text(n) + R"(","content_hash":"h","timestamp":"2025-03-01T12:00:00Z",)" +
         R"("message":"m","parent_ids":)" + parents + R"(,"state":)" + state + "}";
}

TEST(LoadGraphs, ReadsTheOlderLayoutAsFormatZero) {
  // A bare object has no stamp, so it loads as format 0 with no workbooks, and white space around
  // it is allowed.
  auto empty = load_text(" {} \n");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->format, 0u);
  EXPECT_TRUE(empty->graphs.empty());

  // The branch leaves out environment, which loads as no environment.
  const std::string older = R"({"file:v1:/a.xlsx":{"nodes":{")" + text(1) + "\":" + node_json(1) +
                            R"(},"branches":{"main":{"name":"main","node_id":")" + text(1) +
                            "\"}}}}";
  auto loaded = load_text(older);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->format, 0u);
  const VersionGraph* graph = loaded->graphs.find("file:v1:/a.xlsx");
  ASSERT_NE(graph, nullptr);
  SnapshotNode expected{id(1), "h", utc(2025, 3, 1, 12), "m", {}, NodeState::Active};
  EXPECT_EQ(graph->nodes.at(id(1)), expected);
  EXPECT_EQ(graph->branches.at("main"), (BranchHead{"main", id(1), std::nullopt}));
}

std::string envelope(const std::string& graphs,
                     const std::string& head = R"("format_version":1,"written_by":"1.0.3")") {
  return "{" + head + R"(,"graphs":)" + graphs + "}";
}

TEST(LoadGraphs, RefusesNewerFormatsNamingTheVersionThatWroteThem) {
  const std::string plain = core::newer_storage_message();
  const std::string named = core::newer_storage_message("2.4.0");
  EXPECT_EQ(plain,
            "This storage was saved by a newer version of MORVEK. This is version " +
                std::string(core::kAppVersion) +
                ", which "
                "cannot read it. Install the newest version to open your history. Your history, "
                "settings and snapshot data were not changed.");
  EXPECT_EQ(named,
            "This storage was saved by a newer version of MORVEK (2.4.0). This is version " +
                std::string(core::kAppVersion) +
                ", "
                "which cannot read it. Install version 2.4.0 or later to open your history. Your "
                "history, settings and snapshot data were not changed.");
  struct Case {
    const char* text;
    std::string message;
  } cases[] = {
      {R"({"format_version":2,"written_by":"2.4.0","graphs":"anything"})", named},
      {R"({"written_by":"2.4.0","format_version":2})", named},
      {R"({"format_version":2})", plain},
      {R"({"format_version":2,"written_by":null})", plain},
      {R"({"format_version":2,"written_by":240})", plain},
      {R"({"format_version":4294967297,"other":[1,{"x":null}]})", plain},
  };
  // Every case stamped above 1 fails with the newer-version message, whatever else the text holds:
  // graphs of the wrong type, no graphs, fields in another order, unknown keys, or a stamp beyond
  // 32 bits. The version is named only when written_by is a string.
  for (const Case& c : cases) {
    auto loaded = load_text(c.text);
    ASSERT_FALSE(loaded) << c.text;
    EXPECT_EQ(loaded.error(), c.message) << c.text;
  }
}

// " at line 1 column N" for the first occurrence of `needle` in a one-line text.
std::string at(const std::string& text, const std::string& needle) {
  // For example, for text "ab:x" and needle ":", find returns 2, so the column is 3, counting from
  // 1.
  return " at line 1 column " + std::to_string(text.find(needle) + 1);
}

// The same for the character just after `needle`.
std::string after(const std::string& text, const std::string& needle) {
  // For example, for text "ab:x" and needle ":", the column is 4, the position of the x.
  return " at line 1 column " + std::to_string(text.find(needle) + needle.size() + 1);
}

// An envelope holding workbook "k" with node 1 written as `node`.
std::string with_node(const std::string& node, const std::string& key = text(1)) {
  return envelope(R"({"k":{"nodes":{")" + key + "\":" + node + R"(},"branches":{}}})");
}

TEST(LoadGraphs, RefusesWhatTheReaderRefuses) {
  const std::string good_node = "{\"" + text(1) + "\":" + node_json(1) + "}";
  const std::string graph_1 = R"({"nodes":)" + good_node + R"(,"branches":{}})";
  // Workbook k appears twice and both graphs are valid, so the only fault is the repeat.
  const std::string repeated = envelope(R"({"k":)" + graph_1 + R"(,"k":)" + graph_1 + "}");
  const std::string null_message = with_node([] {
    std::string n = node_json(1);
    return n.replace(n.find("\"m\""), 3, "null");
  }());
  const std::string lower_state = with_node(node_json(1, "[]", "\"active\""));
  const std::string bad_key = with_node(node_json(1), "1234");
  const std::string bad_parent = with_node(node_json(1, R"(["{x}"])"));
  const std::string bad_time = with_node([] {
    std::string n = node_json(1);
    return n.replace(n.find("2025-03-01T12"), 13, "2025-02-30T12");
  }());
  // The value is skipped during the stamp pass. The text opens with five characters, so column 133
  // is the 128th bracket, where the reader stops.
  const std::string too_deep = R"({"x":)" + std::string(200, '[') + std::string(200, ']') + "}";
  struct Case {
    const char* name;
    std::string text;
    std::string message;  // after "Failed to deserialize graphs: "
  };
  // Key faults are reported at the first character of the key's value. In the extra-key case,
  // column 58 is the 1 after "x":. A missing field is reported just past the closing brace, at
  // column 33 of a 32-character text. Trailing text is reported at its first non-space character,
  // such as the x at column 55.
  const Case cases[] = {
      {"stamp 0", R"({"format_version":0,"written_by":"1.0.3","graphs":{}})",
       "history format version 0 is not a valid stamp"},
      {"stamp 1 without written_by", R"({"format_version":1,"graphs":{}})",
       "missing field `written_by` at line 1 column 33"},
      {"another top-level key", R"({"format_version":1,"written_by":"1.0.3","graphs":{},"x":1})",
       "unknown field `x`, expected one of `format_version`, `written_by`, `graphs` at line 1 "
       "column 58"},
      {"written_by not a string", R"({"format_version":1,"written_by":7,"graphs":{}})",
       "invalid type: integer `7`, expected a string at line 1 column 34"},
      // A stamp that is not a non-negative integer counts as none: the text
      // is read as the older layout, where the envelope's keys are workbooks.
      {"stamp as a string", R"({"format_version":"1","written_by":"1.0.3","graphs":{}})",
       "invalid type: string \"1\", expected struct VersionGraph at line 1 column 19"},
      {"negative stamp", R"({"format_version":-1,"graphs":{}})",
       "invalid type: integer `-1`, expected struct VersionGraph at line 1 column 19"},
      {"fractional stamp", R"({"format_version":1.0,"graphs":{}})",
       "invalid type: floating point `1.0`, expected struct VersionGraph at line 1 column 19"},
      {"stamp too large for 64 bits", R"({"format_version":18446744073709551616})",
       "invalid type: floating point `18446744073709551616`, expected struct VersionGraph at "
       "line 1 column 19"},
      {"number out of range", R"({"format_version":1e400})",
       "number out of range at line 1 column 19"},
      {"repeated stamp", R"({"format_version":1,"format_version":1})",
       "duplicate field `format_version` at line 1 column 38"},
      {"not an object", "[1,\"1.0.3\",{}]",
       "invalid type: sequence, expected struct Stamp at line 1 column 1"},
      {"trailing text", envelope("{}") + " x", "trailing characters at line 1 column 55"},
      {"two documents", "{} {}", "trailing characters at line 1 column 4"},
      {"empty", "", "EOF while parsing a value at line 1 column 1"},
      {"graphs not a map", envelope("[]"),
       "invalid type: sequence, expected a map with unique keys at line 1 column 51"},
      {"nodes not a map", envelope(R"({"k":{"nodes":null,"branches":{}}})"),
       "invalid type: null, expected a map with unique keys at line 1 column 65"},
      // Reported after the repeated key, before its value.
      {"repeated workbook", repeated, "Duplicate map key" + after(repeated, R"(,"k":)")},
      {"message null", null_message,
       "invalid type: null, expected a string" + at(null_message, "null,\"parent")},
      {"state in other case", lower_state,
       "unknown variant `active`, expected one of `Active`, `Archived`, `Deleted`" +
           at(lower_state, "\"active\"")},
      {"bad id", bad_key,
       "UUID parsing failed: invalid length: expected length 32 for simple format, found 4" +
           at(bad_key, "{\"id\"")},
      {"bad parent", bad_parent,
       "UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` "
       "followed by [0-9a-fA-F-], found `x` at 2" +
           at(bad_parent, "\"{x}\"")},
      {"bad timestamp", bad_time,
       "invalid RFC 3339 date-time: day 30 does not exist in 2025-02" + at(bad_time, "\"2025")},
      {"lone surrogate", envelope(R"({"k\ud800":{}})"),
       "lone leading surrogate in hex escape at line 1 column 60"},
      {"too deep", too_deep, "recursion limit exceeded at line 1 column 133"},
  };
  for (const Case& c : cases) {
    auto loaded = load_text(c.text);
    ASSERT_FALSE(loaded) << c.name;
    // Every deserialize fault carries the load_graphs prefix, including the stamp-0 refusal.
    EXPECT_EQ(loaded.error(), "Failed to deserialize graphs: " + c.message) << c.name;
  }
}

TEST(LoadGraphs, RefusesARepeatedKeyAsSoonAsItIsRead) {
  // The repeated entry's value is broken too: the repeat is what is reported.
  const std::string hyphenated = text(1);
  const std::string braced = "{" + hyphenated + "}";
  const std::string nodes = "{\"" + hyphenated + "\":" + node_json(1) + ",\"" + braced + "\":7}";
  const std::string branches =
      R"({"main":{"name":"main","node_id":")" + hyphenated + R"("},"main":7})";
  // The file is built twice: once with a repeated node id, hyphenated and then braced, and once
  // with a repeated branch name. Each is tried both in an envelope and as a bare map. The repeated
  // value 7 is not a record, yet the fault reported is the repeat.
  for (const std::string& graph : {R"({"nodes":)" + nodes + R"(,"branches":{}})",
                                   R"({"nodes":{},"branches":)" + branches + "}"}) {
    for (const std::string& text : {envelope(R"({"k":)" + graph + "}"), R"({"k":)" + graph + "}"}) {
      auto loaded = load_text(text);
      ASSERT_FALSE(loaded) << text;
      EXPECT_THAT(loaded.error(), StartsWith("Failed to deserialize graphs: Duplicate map key at "))
          << text;
      // Reported at the repeated key, before its value.
      const size_t column = text.rfind(":7") + 2;
      EXPECT_THAT(loaded.error(), HasSubstr("line 1 column " + std::to_string(column))) << text;
    }
  }
}

TEST(LoadGraphs, ReadsTheAcceptedAlternativeForms) {
  // Ids in every accepted form, a time with an offset and a lower-case t, a
  // key the record does not know, the one-member form of a state, a node
  // given as an array, a branch without environment and one with null.
  const std::string simple = "00000000000040008000000000000001";
  const std::string urn = "urn:uuid:00000000-0000-4000-8000-000000000001";
  const std::string upper = "{00000000-0000-4000-8000-000000000002}";
  const std::string text_in = envelope(
      R"({"file:v1:/a.xlsx":{"nodes":{")" + simple + R"(":{"id":")" + urn +
      R"(","content_hash":"h1","timestamp":"2025-03-01t14:05:09.5+02:00","message":"",)"
      R"("parent_ids":[],"state":{"Archived":null},"unknown":{"deep":[1,2,{"x":null}]}},)" +
      "\"" + upper + R"(":[")" + upper + R"(","h2","2025-03-01 23:30:00-01:30","two",[")" + simple +
      R"(",")" + urn + R"("],"Deleted"]},"branches":{"main":{"name":"main","node_id":")" + upper +
      R"("},"old":{"environment":null,"node_id":")" + simple + R"(","name":"old"}}}})");
  TestFolder folder;
  write_file(folder / "graphs.json", text_in);
  auto loaded = load_graphs(folder.path());
  ASSERT_TRUE(loaded) << loaded.error();
  const VersionGraph& graph = *loaded->graphs.find("file:v1:/a.xlsx");
  // The +02:00 offset is converted, so 14:05:09.5 local is stored as 12:05:09.5 UTC.
  EXPECT_EQ(graph.nodes.at(id(1)),
            (SnapshotNode{
                id(1), "h1", utc(2025, 3, 1, 12, 5, 9, 500'000'000), "", {}, NodeState::Archived}));
  // 23:30 at -01:30, written with a space instead of T, is 01:00 UTC the next day. Both parents,
  // one in simple form and one in urn form, read as node 1.
  EXPECT_EQ(graph.nodes.at(id(2)), (SnapshotNode{id(2), "h2", utc(2025, 3, 2, 1, 0, 0), "two",
                                                 ids({1, 1}), NodeState::Deleted}));
  EXPECT_EQ(graph.branches.at("main"), (BranchHead{"main", id(2), std::nullopt}));
  // A branch whose fields come in another order, with environment null, still reads.
  EXPECT_EQ(graph.branches.at("old"), (BranchHead{"old", id(1), std::nullopt}));

  // Saved again, the unknown key is gone, times are in UTC with Z and every
  // id is hyphenated lower case.
  ASSERT_TRUE(save_graphs(folder.path(), loaded->graphs, platform::no_previous_file()));
  const std::string saved = read_file(folder / "graphs.json");
  EXPECT_THAT(saved, HasSubstr("\"timestamp\": \"2025-03-01T12:05:09.500Z\""));
  EXPECT_THAT(saved, HasSubstr("\"timestamp\": \"2025-03-02T01:00:00Z\""));
  EXPECT_THAT(saved, ::testing::Not(HasSubstr("unknown")));
  EXPECT_THAT(saved, ::testing::Not(HasSubstr("urn:")));
  EXPECT_THAT(saved, ::testing::Not(HasSubstr("{0")));
  EXPECT_THAT(saved, HasSubstr("\"environment\": null"));
}

TEST(LoadGraphs, ValidatesWhatItRead) {
  // Both texts parse; only validation refuses them, so their messages carry no deserialize prefix.
  const std::string two_workbooks =
      envelope(R"({"a":{"nodes":{")" + text(1) + "\":" + node_json(1) +
               R"(},"branches":{}},"b":{"nodes":{")" + text(1) + "\":" + node_json(1) +
               R"(},"branches":{}}})");
  auto loaded = load_text(two_workbooks);
  ASSERT_FALSE(loaded);
  EXPECT_THAT(loaded.error(),
              AnyOf("Snapshot " + text(1) + " appears in multiple workbooks: a and b",
                    "Snapshot " + text(1) + " appears in multiple workbooks: b and a"));

  const std::string wrong_key =
      envelope(R"({"a":{"nodes":{")" + text(2) + "\":" + node_json(1) + R"(},"branches":{}}})");
  loaded = load_text(wrong_key);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(),
            "Invalid history for workbook a: History node ID does not match its key: " + text(2));
}

TEST(LoadGraphs, RefusesAFileThatCannotBeRead) {
  // The UTF-8 check runs before parsing, so a bad byte in a key fails as a read fault.
  auto not_utf8 = load_text("{\"k\xff\":{}}");
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error(), "Failed to read graphs file: stream did not contain valid UTF-8");

  TestFolder folder;
  // A directory with the file's name does not count as missing: the read fails instead of yielding
  // an empty history.
  std::filesystem::create_directory(folder / "graphs.json");
  auto folder_in_the_way = load_graphs(folder.path());
  ASSERT_FALSE(folder_in_the_way);
  EXPECT_EQ(folder_in_the_way.error(), "Failed to read graphs file: not a regular file");
}

}  // namespace
}  // namespace morvek::graph
