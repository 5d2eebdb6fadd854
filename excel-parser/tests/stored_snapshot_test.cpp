/*
 * Fixes the stored snapshot format by asserting the exact bytes that serialize_stored_snapshot and
 * stream_stored_snapshot write for a WorkbookSnapshot, its capture format and an optional recovery
 * source. It also checks what deserialize_workbook_snapshot reads back or refuses. Snapshots come
 * from small builders and payloads from string helpers built on cat. Most tests run over tables of
 * cases named by case_name. Writer tests compare whole byte strings, while refusal tests require
 * the reader's message opening and a line and column. Accept and refuse tests repeat each read
 * with similar_snapshots as a hint and demand the same outcome.
 */
#include "excel-parser/stored_snapshot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "excel-parser/snapshot.h"
#include "excel-parser/tests/case_name.h"
#include "excel-parser/tests/snapshot_builder.h"
#include "excel-parser/tests/snapshot_printers.h"

namespace morvek::excel {
namespace {

using namespace std::string_literals;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using CellEntries = CellMap<CellValue>::Entries;
using TextEntries = CellMap<std::string>::Entries;
using VisibilityMap = std::map<std::string, SheetVisibility>;

// Used only to build the non-finite cells the writer must refuse.
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// 64 lowercase hex digits, written unchanged as the recovery content_hash member.
constexpr char kHash[] = "3a7bd3e2360a3d29eea436fcfb7e44c735d117c42d1c1835420b6b9942dd4f1b";

// The list an unknown cell variant message must contain, with each name in backquotes.
constexpr char kTenVariantNames[] =
    "`Empty`, `String`, `Int`, `Float`, `Bool`, `Error`, `DateTime`, `Duration`, `DateTimeIso`, "
    "`DurationIso`";
// Visibility names as a payload spells them, in lower camel case, unlike the enumerators.
constexpr char kThreeVisibilityNames[] = "`visible`, `hidden`, `veryHidden`";
// Every refusal names where the reader stopped.
constexpr char kPosition[] = " at line [0-9]+ column [0-9]+";

// --- Building snapshots -------------------------------------------------------

CellMap<CellValue> cell_map(CellEntries entries) {
  // Builds a map from a brace list of position and value pairs, so that tables can give cells
  // inline.
  return CellMap<CellValue>::from_entries(std::move(entries));
}

// The same as cell_map, for the text maps that hold formulas and number formats.
CellMap<std::string> text_map(TextEntries entries) {
  return CellMap<std::string>::from_entries(std::move(entries));
}

// Formulas, number formats and merged ranges stay empty; tests that need them set them on the
// returned sheet.
SheetSnapshot make_sheet(std::string name, CellMap<CellValue> cells) {
  SheetSnapshot sheet;
  sheet.name = std::move(name);
  sheet.cells = std::move(cells);
  return sheet;
}

// One visible sheet "S" holding `cells`, with the metadata the reader gives it.
WorkbookSnapshot one_sheet(CellMap<CellValue> cells) {
  WorkbookSnapshot snapshot;
  // The count is taken before the move below, since the moved-from map may no longer report the
  // same size.
  snapshot.metadata.cell_count = cells.size();
  snapshot.sheets.emplace("S", make_sheet("S", std::move(cells)));
  snapshot.metadata.sheet_names = {"S"};
  // Visibility is present, so the writer emits {"S":"visible"}, which matches the text
  // one_cell_payload expects.
  snapshot.metadata.sheet_visibility = VisibilityMap{{"S", SheetVisibility::Visible}};
  return snapshot;
}

WorkbookSnapshot one_cell(CellValue value) {
  // The value goes at (0, 0), whose stored key is "0,0".
  return one_sheet(cell_map({{{0, 0}, std::move(value)}}));
}

// The stored form of one_cell(), with the cell written as `cell_json`.
std::string one_cell_payload(std::string_view cell_json) {
  // capture_format is fixed at 1, the value the writer tests expect from kCurrentCaptureFormat.
  // All other members match what one_cell writes, so one string serves both the writer and reader
  // tests.
  return R"json({"capture_format":1,"sheets":{"S":{"name":"S","cells":{"0,0":)json" +
         std::string(cell_json) +
         R"json(},"formulas":{},"number_formats":{},"merged_cells":[]}},)json"
         R"json("metadata":{"sheet_names":["S"],"sheet_visibility":{"S":"visible"},)json"
         R"json("cell_count":1,"vba_modules":[],"vba_modules_captured":false}})json";
}

// The engaged but empty visibility map is written as {} rather than null;
// absent_visibility_workbook covers the null form.
WorkbookSnapshot empty_workbook() {
  WorkbookSnapshot snapshot;
  snapshot.metadata.sheet_visibility.emplace();
  return snapshot;
}

// Always writes the current capture format. With no source, the recovery_source member is left out
// entirely.
core::Result<std::string> write(const WorkbookSnapshot& snapshot,
                                const std::optional<RecoverySource>& source = std::nullopt) {
  return serialize_stored_snapshot(kCurrentCaptureFormat, snapshot, source);
}

// A bit-for-bit view of a double, so that 0 and -0 differ.
uint64_t bits(double value) { return std::bit_cast<uint64_t>(value); }

// --- Building payloads --------------------------------------------------------

std::string cat(std::initializer_list<std::string_view> parts) {
  // Plain concatenation of pieces, used so that raw JSON fragments can be spliced without
  // temporaries.
  std::string out;
  for (std::string_view part : parts) out += part;
  return out;
}

// Commas go only between parts: three parts give a,b,c and an empty vector gives an empty string.
std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ',';
    out += parts[i];
  }
  return out;
}

// Replaces the first occurrence of `from`; a missing `from` throws, so a
// mistyped case fails loudly instead of testing the wrong payload.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

// Appends a member to the outermost object of `payload`.
std::string add_member(std::string_view payload, std::string_view member) {
  // Drops the final brace and appends ,member}. For example, {"a":1} with "b":2 gives
  // {"a":1,"b":2}. The payload must end in a brace and already hold a member, or the leading comma
  // would make the JSON invalid.
  return cat({payload.substr(0, payload.size() - 1), ",", member, "}"});
}

// Every metadata member is present, with visibility as an empty map rather than null.
constexpr std::string_view kEmptyMetadata =
    R"json({"sheet_names":[],"sheet_visibility":{},"cell_count":0,"vba_modules":[],)json"
    R"json("vba_modules_captured":false})json";

std::string payload(std::string_view sheets, std::string_view metadata = kEmptyMetadata) {
  // No capture_format member, so these payloads also show that the reader does not require one.
  return cat({R"json({"sheets":)json", sheets, R"json(,"metadata":)json", metadata, "}"});
}

std::string sheet_json(std::string_view cells, std::string_view formulas = "{}",
                       std::string_view number_formats = "{}", std::string_view merged = "[]") {
  // The sheet is always named S; callers that want another name rewrite it with replaced.
  return cat({R"json({"name":"S","cells":)json", cells, R"json(,"formulas":)json", formulas,
              R"json(,"number_formats":)json", number_formats, R"json(,"merged_cells":)json",
              merged, "}"});
}

std::string one_sheet_payload(std::string_view sheet) {
  // Only the sheets member changes. sheet_names stays empty, so the reader does not require the
  // names to match the sheet keys.
  return payload(cat({R"json({"S":)json", sheet, "}"}));
}

std::string cells_payload(std::string_view cells) { return one_sheet_payload(sheet_json(cells)); }

std::string metadata_payload(std::string_view metadata) { return payload("{}", metadata); }

// The same JSON with spaces, tabs, carriage returns and line feeds around
// every structural character outside strings.
std::string spaced(std::string_view json) {
  // String state is tracked so that structural characters inside literals are copied unchanged.
  // The escaped flag stops \" from ending a string early.
  std::string out;
  bool in_string = false;
  bool escaped = false;
  for (char c : json) {
    if (in_string) {
      out += c;
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      out += c;
    } else if (c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':') {
      // Whitespace goes before and after each structural character, so {"a":1} becomes the text of
      // " \t{\r\n" "\"a\"" " \t:\r\n" "1" " \t}\r\n". That includes whitespace before the first
      // token and after the last.
      out += " \t";
      out += c;
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

const CellMap<CellValue>& cells_of(const WorkbookSnapshot& snapshot) {
  // at throws if the read workbook has no sheet S, which shows up as a test error rather than
  // undefined behaviour.
  return snapshot.sheets.at("S").cells;
}

// The position pattern is always required. The opening is checked only when it is non-empty, and
// each part may appear anywhere in the message.
void expect_refused(const core::Result<WorkbookSnapshot>& result, std::string_view opening,
                    const std::vector<std::string>& parts = {}) {
  // When the read succeeded, the snapshot it produced is printed so that the wrongly accepted
  // result can be seen.
  ASSERT_FALSE(result.ok()) << "read as " << ::testing::PrintToString(result.value());
  EXPECT_THAT(result.error(), ContainsRegex(kPosition));
  if (!opening.empty()) {
    EXPECT_THAT(result.error(), StartsWith(std::string(opening)));
  }
  for (const std::string& part : parts) EXPECT_THAT(result.error(), HasSubstr(part));
}

using testing::case_name;

// --- The golden payload -------------------------------------------------------

WorkbookSnapshot golden_snapshot() {
  // Sales covers every cell variant, both int64 extremes, and doubles whose shortest text needs an
  // exponent, 17 digits, a negative zero, the smallest subnormal or the largest finite value.
  SheetSnapshot sales =
      make_sheet("Sales", cell_map({
                              {{0, 0}, StringCell{"Region"}},
                              {{0, 9}, IntCell{-3}},
                              {{0, 10}, IntCell{std::numeric_limits<int64_t>::min()}},
                              {{1, 0}, IntCell{std::numeric_limits<int64_t>::max()}},
                              {{1, 1}, FloatCell{0.1}},
                              {{1, 2}, FloatCell{1e21}},
                              {{1, 3}, FloatCell{1e-7}},
                              {{1, 4}, FloatCell{-0.0}},
                              {{1, 5}, FloatCell{5.0}},
                              {{1, 6}, FloatCell{123456789.125}},
                              {{1, 7}, FloatCell{9007199254740994.0}},
                              {{1, 8}, FloatCell{18446744073709551616.0}},
                              {{1, 9}, FloatCell{std::numeric_limits<double>::denorm_min()}},
                              {{1, 10}, FloatCell{DBL_MAX}},
                              {{1, 11}, FloatCell{100000.0}},
                              {{2, 0}, BoolCell{true}},
                              {{2, 1}, BoolCell{false}},
                              {{2, 2}, ErrorCell{"Div0"}},
                              {{2, 3}, DateTimeCell{45292.5, false}},
                              {{2, 4}, DurationCell{1.25}},
                              {{2, 5}, DateTimeIsoCell{"2024-01-01T12:30:00"}},
                              {{2, 6}, DurationIsoCell{"PT1H30M"}},
                              {{2, 7}, EmptyCell{}},
                              {{3, 0}, IntCell{0}},
                          }));
  // A position may carry a formula or a format without a value, and the
  // reverse.
  sales.formulas = text_map({
      {{0, 9}, "=A1&\"x\""},
      {{1, 0}, "=SUM(B2:L2)"},
      {{2, 0}, "=TRUE()"},
      {{4, 0}, "=NOW()"},
  });
  // The format at (5, 5) has no cell and no formula, and the cell at (1, 1) has a format but no
  // formula, so the three maps are keyed apart.
  sales.number_formats = text_map({
      {{1, 1}, "0.00"},
      {{2, 3}, "yyyy-mm-dd hh:mm"},
      {{2, 4}, "[h]:mm:ss"},
      {{5, 5}, "@"},
  });
  // Kept in the order the worksheet gives, not sorted.
  sales.merged_cells = {{3, 0, 4, 2}, {0, 0, 0, 1}};

  // The one string cell holds a tab, quotation marks, a backslash, a slash, two-, three- and
  // four-byte UTF-8 characters, and two control bytes. The golden payload shows which of them are
  // escaped.
  SheetSnapshot notes = make_sheet(
      "Notes", cell_map({
                   {{0, 0}, StringCell{"Tab\there \"quoted\" back\\slash /path é€😀 \x01\x1f"}},
                   {{0, 1}, DateTimeCell{1.5, true}},
                   {{1048575, 16383}, DurationCell{-0.25}},
               }));

  WorkbookSnapshot snapshot;
  // Sales is added first, but the payload writes Notes first, because the sheets map is written in
  // key order.
  snapshot.sheets.emplace("Sales", std::move(sales));
  snapshot.sheets.emplace("Notes", std::move(notes));
  // Unlike the sheets map, sheet_names keeps workbook order, Sales then Notes, and is written that
  // way.
  snapshot.metadata.sheet_names = {"Sales", "Notes"};
  snapshot.metadata.sheet_visibility =
      VisibilityMap{{"Sales", SheetVisibility::Visible}, {"Notes", SheetVisibility::Hidden}};
  // 24 cells in Sales plus 3 in Notes gives 27.
  snapshot.metadata.cell_count = 27;
  // The CR LF line ends in the code are written as \r\n escapes. The empty code of ThisWorkbook is
  // written as "".
  snapshot.metadata.vba_modules = {
      {"Module1", "Sub Hello()\r\n    MsgBox \"Hi\"\r\nEnd Sub\r\n"},
      {"ThisWorkbook", ""},
  };
  snapshot.metadata.vba_modules_captured = true;
  return snapshot;
}

RecoverySource golden_source() { return {kHash, "xlsm"}; }

// Points to note: 1e21 is written as 1e+21, 100000 as 1e+05, 5.0 as 5 and -0.0 as -0. The Empty
// cell is the bare string "Empty", while every other variant is a one-member object. Sheets and
// visibility keys come in name order, while sheet_names keeps workbook order.
constexpr std::string_view kGoldenPayload =
    R"json({"capture_format":1,"sheets":{)json"
    R"json("Notes":{"name":"Notes","cells":{)json"
    R"json("0,0":{"String":"Tab\there \"quoted\" back\\slash /path é€😀 \u0001\u001f"},)json"
    R"json("0,1":{"DateTime":{"serial":1.5,"is_1904":true}},)json"
    R"json("1048575,16383":{"Duration":-0.25}},)json"
    R"json("formulas":{},"number_formats":{},"merged_cells":[]},)json"
    R"json("Sales":{"name":"Sales","cells":{)json"
    R"json("0,0":{"String":"Region"},"0,9":{"Int":-3},"0,10":{"Int":-9223372036854775808},)json"
    R"json("1,0":{"Int":9223372036854775807},"1,1":{"Float":0.1},"1,2":{"Float":1e+21},)json"
    R"json("1,3":{"Float":1e-07},"1,4":{"Float":-0},"1,5":{"Float":5},)json"
    R"json("1,6":{"Float":123456789.125},"1,7":{"Float":9007199254740994},)json"
    R"json("1,8":{"Float":18446744073709551616},"1,9":{"Float":5e-324},)json"
    R"json("1,10":{"Float":1.7976931348623157e+308},"1,11":{"Float":1e+05},)json"
    R"json("2,0":{"Bool":true},"2,1":{"Bool":false},"2,2":{"Error":"Div0"},)json"
    R"json("2,3":{"DateTime":{"serial":45292.5,"is_1904":false}},"2,4":{"Duration":1.25},)json"
    R"json("2,5":{"DateTimeIso":"2024-01-01T12:30:00"},"2,6":{"DurationIso":"PT1H30M"},)json"
    R"json("2,7":"Empty","3,0":{"Int":0}},)json"
    R"json("formulas":{"0,9":"=A1&\"x\"","1,0":"=SUM(B2:L2)","2,0":"=TRUE()","4,0":"=NOW()"},)json"
    R"json("number_formats":{"1,1":"0.00","2,3":"yyyy-mm-dd hh:mm","2,4":"[h]:mm:ss",)json"
    R"json("5,5":"@"},)json"
    R"json("merged_cells":[{"start_row":3,"start_col":0,"end_row":4,"end_col":2},)json"
    R"json({"start_row":0,"start_col":0,"end_row":0,"end_col":1}]}},)json"
    R"json("metadata":{"sheet_names":["Sales","Notes"],)json"
    R"json("sheet_visibility":{"Notes":"hidden","Sales":"visible"},"cell_count":27,)json"
    R"json("vba_modules":[{"name":"Module1",)json"
    R"json("code":"Sub Hello()\r\n    MsgBox \"Hi\"\r\nEnd Sub\r\n"},)json"
    R"json({"name":"ThisWorkbook","code":""}],"vba_modules_captured":true},)json"
    R"json("recovery_source":{)json"
    R"json("content_hash":"3a7bd3e2360a3d29eea436fcfb7e44c735d117c42d1c1835420b6b9942dd4f1b",)json"
    R"json("extension":"xlsm"}})json";

TEST(StoredSnapshotWriter, WritesTheGoldenPayloadByteForByte) {
  // The whole payload is compared, so any change in member order, spacing or number text fails
  // here.
  core::Result<std::string> bytes = write(golden_snapshot(), golden_source());
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(*bytes, kGoldenPayload);
}

TEST(StoredSnapshotWriter, BothEntryPointsWriteTheSameBytes) {
  // capture_format is left at its default. Matching the golden bytes shows that the default writes
  // as 1.
  StoredSnapshot stored;
  stored.snapshot = golden_snapshot();
  stored.recovery_source = golden_source();
  core::Result<std::string> bytes = serialize_stored_snapshot(stored);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(*bytes, kGoldenPayload);
}

// The payload handed out in pieces, however small, joins into the golden
// bytes; a fault the whole writer refuses is refused the same way.
TEST(StoredSnapshotWriter, StreamedPiecesJoinIntoTheSameBytes) {
  // The last size, 1 MiB, is larger than the whole payload. A size of 1 must still give the same
  // bytes, only cut at every byte.
  for (const size_t piece : {size_t{1}, size_t{7}, size_t{64}, size_t{1} << 20}) {
    std::string joined;
    size_t calls = 0;
    const core::Status streamed = stream_stored_snapshot(
        kCurrentCaptureFormat, golden_snapshot(), golden_source(),
        [&](std::string_view text) {
          ++calls;
          joined.append(text);
        },
        piece);
    ASSERT_TRUE(streamed) << streamed.error();
    EXPECT_EQ(joined, kGoldenPayload) << piece;
    if (piece == 1) {
      // The golden payload is far longer than 100 bytes, so fewer calls at one byte per piece
      // would mean the piece size was not applied.
      EXPECT_GT(calls, 100u);
    }
  }

  WorkbookSnapshot bad = golden_snapshot();
  // Row 9 sorts after every other Sales cell, so streaming will already have handed out earlier
  // pieces when it meets the NaN.
  bad.sheets.at("Sales").cells.insert_or_assign({9, 9}, FloatCell{std::nan("")});
  const core::Result<std::string> whole = write(bad, golden_source());
  ASSERT_FALSE(whole.ok());
  // The sink discards the text; only the status matters, and its message must equal the one from
  // the whole-string writer.
  const core::Status streamed = stream_stored_snapshot(
      kCurrentCaptureFormat, bad, golden_source(), [](std::string_view) {}, 16);
  ASSERT_FALSE(streamed);
  EXPECT_EQ(streamed.error(), whole.error());
}

// --- The envelope ---------------------------------------------------------------

struct EnvelopeCase {
  const char* name;
  // Any uint32_t is written as unsigned decimal, up to 4294967295.
  uint32_t capture_format;
  // Whether the metadata visibility map is engaged, even though the map has no entries.
  bool visibility_present;
  std::optional<RecoverySource> source;
  std::string_view expected;
};

std::vector<EnvelopeCase> envelope_cases() {
  return {
      {"EmptyWorkbookWithoutSource", 1, true, std::nullopt,
       R"json({"capture_format":1,"sheets":{},"metadata":{"sheet_names":[],)json"
       R"json("sheet_visibility":{},"cell_count":0,"vba_modules":[],)json"
       R"json("vba_modules_captured":false}})json"},
      // An absent map is written as null, not left out.
      {"AbsentVisibilityIsNull", 0, false, std::nullopt,
       R"json({"capture_format":0,"sheets":{},"metadata":{"sheet_names":[],)json"
       R"json("sheet_visibility":null,"cell_count":0,"vba_modules":[],)json"
       R"json("vba_modules_captured":false}})json"},
      {"LargestFormatWithSource", UINT32_MAX, true, RecoverySource{kHash, "xlsx"},
       R"json({"capture_format":4294967295,"sheets":{},"metadata":{"sheet_names":[],)json"
       R"json("sheet_visibility":{},"cell_count":0,"vba_modules":[],)json"
       R"json("vba_modules_captured":false},"recovery_source":{"content_hash":)json"
       R"json("3a7bd3e2360a3d29eea436fcfb7e44c735d117c42d1c1835420b6b9942dd4f1b",)json"
       R"json("extension":"xlsx"}})json"},
  };
}

class EnvelopeTest : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(EnvelopeTest, WritesExactBytesAndReadsBackTheSameWorkbook) {
  const EnvelopeCase& c = GetParam();
  WorkbookSnapshot snapshot;
  // An engaged empty map is written as {} and reads back engaged; when left disengaged it is
  // written as null.
  if (c.visibility_present) snapshot.metadata.sheet_visibility.emplace();

  core::Result<std::string> bytes = serialize_stored_snapshot(c.capture_format, snapshot, c.source);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(*bytes, c.expected);
  // The same bytes must come from the StoredSnapshot overload, so the two entry points cannot
  // drift apart.
  core::Result<std::string> stored_bytes =
      serialize_stored_snapshot(StoredSnapshot{c.capture_format, snapshot, c.source});
  ASSERT_TRUE(stored_bytes.ok()) << stored_bytes.error();
  EXPECT_EQ(*stored_bytes, c.expected);

  // Reading returns only the workbook; the capture format and source in the bytes do not affect
  // it.
  core::Result<WorkbookSnapshot> read = deserialize_workbook_snapshot(c.expected);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, snapshot);
  // Checked on its own as well, because this distinction between null and {} is the point of the
  // case.
  EXPECT_EQ(read->metadata.sheet_visibility.has_value(), c.visibility_present);
}

INSTANTIATE_TEST_SUITE_P(StoredSnapshotWriter, EnvelopeTest, ::testing::ValuesIn(envelope_cases()),
                         case_name);

// --- Order of sheets and cells ----------------------------------------------------

TEST(StoredSnapshotWriter, SheetsFollowNameOrderAndSheetNamesWorkbookOrder) {
  WorkbookSnapshot snapshot;
  // The three names were picked so that byte order differs from insertion order: "A" (0x41) comes
  // before "B" (0x42), which comes before "b" (0x62).
  for (const char* name : {"b", "B", "A"}) snapshot.sheets.emplace(name, make_sheet(name, {}));
  snapshot.metadata.sheet_names = {"b", "B", "A"};
  snapshot.metadata.sheet_visibility = VisibilityMap{{"b", SheetVisibility::Visible},
                                                     {"B", SheetVisibility::Hidden},
                                                     {"A", SheetVisibility::VeryHidden}};

  core::Result<std::string> bytes = write(snapshot);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(
      *bytes,
      R"json({"capture_format":1,"sheets":{)json"
      R"json("A":{"name":"A","cells":{},"formulas":{},"number_formats":{},"merged_cells":[]},)json"
      R"json("B":{"name":"B","cells":{},"formulas":{},"number_formats":{},"merged_cells":[]},)json"
      R"json("b":{"name":"b","cells":{},"formulas":{},"number_formats":{},"merged_cells":[]}},)json"
      R"json("metadata":{"sheet_names":["b","B","A"],)json"
      R"json("sheet_visibility":{"A":"veryHidden","B":"hidden","b":"visible"},)json"
      R"json("cell_count":0,"vba_modules":[],"vba_modules_captured":false}})json");

  core::Result<WorkbookSnapshot> read = deserialize_workbook_snapshot(*bytes);
  ASSERT_TRUE(read.ok()) << read.error();
  // The reader must keep sheet_names in the order written, not re-sort it like the map.
  EXPECT_EQ(read->metadata.sheet_names, (std::vector<std::string>{"b", "B", "A"}));
  EXPECT_EQ(*read, snapshot);
}

TEST(StoredSnapshotWriter, CellKeysFollowPositionOrderNotTextOrder) {
  // Order is numeric by row, then column. So "0,9" comes before "0,10", and "2,0" before "10,0",
  // although text order would put "0,10" and "10,0" first.
  WorkbookSnapshot snapshot = one_sheet(cell_map({
      {{10, 0}, IntCell{5}},
      {{1, 0}, IntCell{3}},
      {{0, 10}, IntCell{2}},
      {{1048575, 16383}, IntCell{6}},
      {{2, 0}, IntCell{4}},
      {{0, 9}, IntCell{1}},
  }));
  SheetSnapshot& sheet = snapshot.sheets.at("S");
  // The formula and format maps follow the same position order as the cells, independent of the
  // order they were given in.
  sheet.formulas = text_map({{{1, 0}, "=C"}, {{0, 10}, "=B"}, {{0, 9}, "=A"}});
  sheet.number_formats = text_map({{{1, 0}, "@"}, {{0, 10}, "0%"}});

  core::Result<std::string> bytes = write(snapshot);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(*bytes, R"json({"capture_format":1,"sheets":{"S":{"name":"S","cells":{)json"
                    R"json("0,9":{"Int":1},"0,10":{"Int":2},"1,0":{"Int":3},"2,0":{"Int":4},)json"
                    R"json("10,0":{"Int":5},"1048575,16383":{"Int":6}},)json"
                    R"json("formulas":{"0,9":"=A","0,10":"=B","1,0":"=C"},)json"
                    R"json("number_formats":{"0,10":"0%","1,0":"@"},"merged_cells":[]}},)json"
                    R"json("metadata":{"sheet_names":["S"],"sheet_visibility":{"S":"visible"},)json"
                    R"json("cell_count":6,"vba_modules":[],"vba_modules_captured":false}})json");
}

TEST(StoredSnapshotWriter, SheetNamesAreEscapedWhereverTheyAppear) {
  // Holds a quotation mark, a backslash, a control byte, a slash and a two-byte character. It must
  // be escaped the same way as a sheets key, a name member, a sheet_names entry and a visibility
  // key.
  const std::string name = "a\"b\\c\x01/é";
  WorkbookSnapshot snapshot;
  snapshot.sheets.emplace(name, make_sheet(name, {}));
  snapshot.metadata.sheet_names = {name};
  snapshot.metadata.sheet_visibility = VisibilityMap{{name, SheetVisibility::Hidden}};

  core::Result<std::string> bytes = write(snapshot);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(*bytes,
            R"json({"capture_format":1,"sheets":{"a\"b\\c\u0001/é":{"name":"a\"b\\c\u0001/é",)json"
            R"json("cells":{},"formulas":{},"number_formats":{},"merged_cells":[]}},)json"
            R"json("metadata":{"sheet_names":["a\"b\\c\u0001/é"],)json"
            R"json("sheet_visibility":{"a\"b\\c\u0001/é":"hidden"},"cell_count":0,)json"
            R"json("vba_modules":[],"vba_modules_captured":false}})json");
}

// --- Cell value forms -------------------------------------------------------------

struct CellFormCase {
  const char* name;
  // The one cell value, placed at (0, 0) by one_cell.
  CellValue value;
  // The cell's JSON exactly as written, spliced into one_cell_payload.
  std::string_view json;
};

std::vector<CellFormCase> cell_form_cases() {
  return {
      {"Empty", EmptyCell{}, R"json("Empty")json"},
      {"String", StringCell{"Total"}, R"json({"String":"Total"})json"},
      {"EmptyString", StringCell{""}, R"json({"String":""})json"},
      {"NegativeInt", IntCell{-3}, R"json({"Int":-3})json"},
      {"ZeroInt", IntCell{0}, R"json({"Int":0})json"},
      {"LowestInt", IntCell{INT64_MIN}, R"json({"Int":-9223372036854775808})json"},
      {"HighestInt", IntCell{INT64_MAX}, R"json({"Int":9223372036854775807})json"},
      {"Float", FloatCell{0.5}, R"json({"Float":0.5})json"},
      {"True", BoolCell{true}, R"json({"Bool":true})json"},
      {"False", BoolCell{false}, R"json({"Bool":false})json"},
      {"Error", ErrorCell{"GettingData"}, R"json({"Error":"GettingData"})json"},
      {"DateTime1900", DateTimeCell{45292.5, false},
       R"json({"DateTime":{"serial":45292.5,"is_1904":false}})json"},
      {"DateTime1904", DateTimeCell{0.0, true},
       R"json({"DateTime":{"serial":0,"is_1904":true}})json"},
      {"Duration", DurationCell{0.75}, R"json({"Duration":0.75})json"},
      {"DateTimeIso", DateTimeIsoCell{"2024-02-29T23:59:59.999+01:00"},
       R"json({"DateTimeIso":"2024-02-29T23:59:59.999+01:00"})json"},
      {"DurationIso", DurationIsoCell{"P1DT2H"}, R"json({"DurationIso":"P1DT2H"})json"},
  };
}

class CellFormTest : public ::testing::TestWithParam<CellFormCase> {};

// Serialises the single cell and compares the whole payload, so the variant form is checked in its
// real context.
TEST_P(CellFormTest, WritesTheVariantForm) {
  const CellFormCase& c = GetParam();
  core::Result<std::string> bytes = write(one_cell(c.value));
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(*bytes, one_cell_payload(c.json));
}

// The same table read the other way, so every written form also reads back to its value.
TEST_P(CellFormTest, ReadsTheVariantForm) {
  const CellFormCase& c = GetParam();
  core::Result<WorkbookSnapshot> read = deserialize_workbook_snapshot(one_cell_payload(c.json));
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, one_cell(c.value));
}

INSTANTIATE_TEST_SUITE_P(StoredSnapshot, CellFormTest, ::testing::ValuesIn(cell_form_cases()),
                         case_name);

// --- Number text ------------------------------------------------------------------

struct FloatTextCase {
  // Reused by the foreign texts below, where the text is one a reader must accept rather than one
  // the writer emits.
  const char* name;
  double value;
  // The exact number text, compared byte for byte in the writer test.
  std::string_view text;
};

// The shortest text that reads back as the same double.
const FloatTextCase kFloatTexts[] = {
    {"PointOne", 0.1, "0.1"},
    {"Five", 5.0, "5"},
    {"Hundred", 100.0, "100"},
    {"HundredThousand", 100000.0, "1e+05"},
    {"TenToThe21", 1e21, "1e+21"},
    {"TenToThe23", 1e23, "1e+23"},
    {"TenToTheMinus7", 1e-7, "1e-07"},
    {"TenToTheMinus4", 1e-4, "1e-04"},
    {"Thousandth", 0.001, "0.001"},
    {"Zero", 0.0, "0"},
    {"NegativeZero", -0.0, "-0"},
    {"NegativeQuarter", -0.25, "-0.25"},
    {"EighthsAboveHundredMillion", 123456789.125, "123456789.125"},
    {"TwoToThe53PlusTwo", 9007199254740994.0, "9007199254740994"},
    {"TwoToThe63", 9223372036854775808.0, "9223372036854775808"},
    {"TwoToThe64", 18446744073709551616.0, "18446744073709551616"},
    {"PointOnePlusPointTwo", 0.1 + 0.2, "0.30000000000000004"},
    {"TwoThirds", 2.0 / 3.0, "0.6666666666666666"},
    {"Largest", DBL_MAX, "1.7976931348623157e+308"},
    {"SmallestNormal", DBL_MIN, "2.2250738585072014e-308"},
    {"SmallestSubnormal", std::numeric_limits<double>::denorm_min(), "5e-324"},
    {"NegativeTiny", -1e-300, "-1e-300"},
    {"DateSerial", 45292.5, "45292.5"},
};

// Every floating-point payload goes through the same number text.
struct FloatCarrier {
  // Shown in SCOPED_TRACE, so a failure names which carrier broke.
  const char* name;
  // Wraps a double in this carrier's cell variant.
  CellValue (*make)(double);
  // Puts a number text where this variant's JSON holds its double.
  std::string (*json)(std::string_view text);
  // Pulls the double back out; std::get throws if the read cell has another variant.
  double (*value_of)(const CellValue&);
};

// The three variants that carry a double: Float, Duration and the DateTime serial, with is_1904
// false.
const FloatCarrier kFloatCarriers[] = {
    {"Float", [](double v) -> CellValue { return FloatCell{v}; },
     [](std::string_view t) {
       return cat({R"json({"Float":)json", t, "}"});
     },
     [](const CellValue& v) { return std::get<FloatCell>(v).value; }},
    {"Duration", [](double v) -> CellValue { return DurationCell{v}; },
     [](std::string_view t) {
       return cat({R"json({"Duration":)json", t, "}"});
     },
     [](const CellValue& v) { return std::get<DurationCell>(v).value; }},
    {"DateTime",
     [](double v) -> CellValue {
       return DateTimeCell{v, false};
     },
     [](std::string_view t) {
       return cat({R"json({"DateTime":{"serial":)json", t, R"json(,"is_1904":false}})json"});
     },
     [](const CellValue& v) { return std::get<DateTimeCell>(v).serial; }},
};

class FloatTextTest : public ::testing::TestWithParam<FloatTextCase> {};

TEST_P(FloatTextTest, WritesTheShortestRoundTripText) {
  const FloatTextCase& c = GetParam();
  for (const FloatCarrier& carrier : kFloatCarriers) {
    SCOPED_TRACE(carrier.name);
    core::Result<std::string> bytes = write(one_cell(carrier.make(c.value)));
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    EXPECT_EQ(*bytes, one_cell_payload(carrier.json(c.text)));
  }
}

TEST_P(FloatTextTest, ReadsTheTextBackToTheSameBits) {
  const FloatTextCase& c = GetParam();
  for (const FloatCarrier& carrier : kFloatCarriers) {
    SCOPED_TRACE(carrier.name);
    core::Result<WorkbookSnapshot> read =
        deserialize_workbook_snapshot(one_cell_payload(carrier.json(c.text)));
    ASSERT_TRUE(read.ok()) << read.error();
    const CellValue* cell = cells_of(*read).find({0, 0});
    ASSERT_NE(cell, nullptr);
    // The variant index must match the carrier's, so a number text read as the wrong variant fails
    // here before value_of calls std::get.
    ASSERT_EQ(cell->index(), carrier.make(0).index());
    // Bits are compared, so a -0 read as 0 fails, and exact_text shows the value actually read.
    EXPECT_EQ(bits(carrier.value_of(*cell)), bits(c.value)) << exact_text(carrier.value_of(*cell));
  }
}

INSTANTIATE_TEST_SUITE_P(StoredSnapshot, FloatTextTest, ::testing::ValuesIn(kFloatTexts),
                         case_name);

// Number texts the writer never produces but any JSON writer may.
const FloatTextCase kForeignFloatTexts[] = {
    {"Integer", 5.0, "5"},
    {"TrailingZero", 5.0, "5.0"},
    {"UpperCaseExponent", 500.0, "5E2"},
    {"SignedExponent", 500.0, "5e+2"},
    {"NegativeZeroWithPoint", -0.0, "-0.0"},
    {"NegativeZeroInteger", -0.0, "-0"},
    {"FractionWithExponent", 1.0, "0.1e1"},
    {"IntegerBeyondSigned64", 9223372036854775808.0, "9223372036854775808"},
    {"IntegerBeyondUnsigned64", 1e23, "100000000000000000000000"},
    {"HalfwayRoundsToEven", 9007199254740992.0, "9007199254740993"},
    {"LongFraction", 0.1, "0.1000000000000000055511151231257827"},
    {"NegativeInteger", -7.0, "-7"},
};

class ForeignFloatTextTest : public ::testing::TestWithParam<FloatTextCase> {};

// Each text must give the nearest double. 9007199254740993 lies halfway between 2^53 and 2^53 + 2,
// so it reads as the even one, 2^53. The long fraction of 0.1 and integer texts beyond 64 bits
// read to their nearest doubles.
TEST_P(ForeignFloatTextTest, ReadsAsTheNearestDouble) {
  const FloatTextCase& c = GetParam();
  core::Result<WorkbookSnapshot> read =
      deserialize_workbook_snapshot(one_cell_payload(cat({R"json({"Float":)json", c.text, "}"})));
  ASSERT_TRUE(read.ok()) << read.error();
  const CellValue* cell = cells_of(*read).find({0, 0});
  ASSERT_NE(cell, nullptr);
  // An integer text such as 5 or -7 inside Float must stay a FloatCell and not become an IntCell.
  ASSERT_TRUE(std::holds_alternative<FloatCell>(*cell)) << ::testing::PrintToString(*cell);
  EXPECT_EQ(bits(std::get<FloatCell>(*cell).value), bits(c.value))
      << exact_text(std::get<FloatCell>(*cell).value);
}

INSTANTIATE_TEST_SUITE_P(StoredSnapshotReader, ForeignFloatTextTest,
                         ::testing::ValuesIn(kForeignFloatTexts), case_name);

// --- String escaping ----------------------------------------------------------------

struct EscapeCase {
  // The decoded text, whose bytes may include NUL, which is why it is a std::string.
  const char* name;
  std::string text;
  std::string_view json;  // between the quotation marks
};

std::vector<EscapeCase> escape_cases() {
  return {
      {"QuotationMark", "\"", R"json(\")json"},
      {"Backslash", "\\", R"json(\\)json"},
      {"SlashIsRaw", "/", "/"},
      {"Backspace", "\b", R"json(\b)json"},
      {"Tab", "\t", R"json(\t)json"},
      {"LineFeed", "\n", R"json(\n)json"},
      {"FormFeed", "\f", R"json(\f)json"},
      {"CarriageReturn", "\r", R"json(\r)json"},
      {"Nul", "\0"s, R"json(\u0000)json"},
      {"StartOfHeading", "\x01", R"json(\u0001)json"},
      {"VerticalTab", "\v", R"json(\u000b)json"},
      {"ShiftOut", "\x0e", R"json(\u000e)json"},
      {"Substitute", "\x1a", R"json(\u001a)json"},
      {"Escape", "\x1b", R"json(\u001b)json"},
      {"UnitSeparator", "\x1f", R"json(\u001f)json"},
      {"SpaceIsRaw", " ", " "},
      {"DeleteIsRaw", "\x7f", "\x7f"},
      {"FirstTwoByteCharacter", "\u0080", "\u0080"},
      {"Accented", "é", "é"},
      {"LineSeparatorIsRaw", "\u2028", "\u2028"},
      {"ParagraphSeparatorIsRaw", "\u2029", "\u2029"},
      {"LastBeforeSurrogates", "\uD7FF", "\uD7FF"},
      {"FirstAfterSurrogates", "\uE000", "\uE000"},
      {"LastOfBasicPlane", "\uFFFF", "\uFFFF"},
      {"FirstSupplementary", "\U00010000", "\U00010000"},
      {"Emoji", "😀", "😀"},
      {"LastCodePoint", "\U0010FFFF", "\U0010FFFF"},
      {"Mixed", "a\"b\\c\nd\x02/€", R"json(a\"b\\c\nd\u0002/€)json"},
      {"NulInside", "before\0after"s, R"json(before\u0000after)json"},
  };
}

class EscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTest, WritesTheStandardEscapes) {
  const EscapeCase& c = GetParam();
  // The text goes into a String cell; the other text cells are covered by every_text_workbook in
  // the round trip.
  core::Result<std::string> bytes = write(one_cell(StringCell{c.text}));
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(*bytes, one_cell_payload(cat({R"json({"String":")json", c.json, R"json("})json"})));
}

TEST_P(EscapeTest, ReadsTheEscapesBack) {
  const EscapeCase& c = GetParam();
  // The writer's own escaped form must read back to the exact original bytes.
  core::Result<WorkbookSnapshot> read = deserialize_workbook_snapshot(
      one_cell_payload(cat({R"json({"String":")json", c.json, R"json("})json"})));
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, one_cell(StringCell{c.text}));
}

INSTANTIATE_TEST_SUITE_P(StoredSnapshot, EscapeTest, ::testing::ValuesIn(escape_cases()),
                         case_name);

// Escapes the writer never produces but any JSON writer may.
std::vector<EscapeCase> foreign_escape_cases() {
  return {
      {"EscapedSlash", "/", R"json(\/)json"},
      {"EscapedLetter", "A", R"json(\u0041)json"},
      {"LowerCaseHex", "é", R"json(\u00e9)json"},
      {"UpperCaseHex", "é", R"json(\u00E9)json"},
      {"UpperCaseControl", "\x1f", R"json(\u001F)json"},
      {"EscapedNul", "\0"s, R"json(\u0000)json"},
      {"EscapedDelete", "\x7f", R"json(\u007f)json"},
      {"EscapedEuro", "€", R"json(\u20ac)json"},
      {"SurrogatePair", "😀", R"json(\ud83d\ude00)json"},
      {"UpperCaseSurrogatePair", "\U0010FFFF", R"json(\uDBFF\uDFFF)json"},
      {"EscapedLineSeparator", "\u2028", R"json(\u2028)json"},
  };
}

class ForeignEscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(ForeignEscapeTest, ReadsAsTheCharacter) {
  const EscapeCase& c = GetParam();
  core::Result<WorkbookSnapshot> read = deserialize_workbook_snapshot(
      one_cell_payload(cat({R"json({"String":")json", c.json, R"json("})json"})));
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, one_cell(StringCell{c.text}));
}

INSTANTIATE_TEST_SUITE_P(StoredSnapshotReader, ForeignEscapeTest,
                         ::testing::ValuesIn(foreign_escape_cases()), case_name);

// --- What the writer refuses ----------------------------------------------------------

struct NonFiniteCase {
  // Used as the gtest case name through case_name.
  const char* name;
  // A cell holding NaN or an infinity in one of the three floating-point variants.
  CellValue value;
};

std::vector<NonFiniteCase> non_finite_cases() {
  // JSON has no number text for NaN or infinity, so each floating-point variant must refuse them
  // rather than write an invalid or altered value.
  return {
      {"FloatNaN", FloatCell{kNaN}},
      {"FloatInfinity", FloatCell{kInfinity}},
      {"FloatNegativeInfinity", FloatCell{-kInfinity}},
      {"DateTimeNaN", DateTimeCell{kNaN, false}},
      {"DateTimeInfinity", DateTimeCell{kInfinity, true}},
      {"DurationNaN", DurationCell{kNaN}},
      {"DurationNegativeInfinity", DurationCell{-kInfinity}},
  };
}

class NonFiniteTest : public ::testing::TestWithParam<NonFiniteCase> {};

TEST_P(NonFiniteTest, IsRefusedRatherThanWritten) {
  // Among valid cells, so a writer cannot pass by looking at the first only.
  WorkbookSnapshot snapshot = one_sheet(cell_map({
      {{0, 0}, FloatCell{1.5}},
      {{0, 1}, GetParam().value},
      {{0, 2}, DurationCell{2.5}},
  }));
  // The NaN or infinity sits between two valid cells, not at the start, as a writer might only
  // check its first cell.
  core::Result<std::string> bytes = write(snapshot);
  // *bytes is printed only when the write wrongly succeeded, so the dereference only ever meets a
  // value.
  ASSERT_FALSE(bytes.ok()) << "wrote " << *bytes;
  // Only a non-empty message is required; its wording is not fixed for the writer.
  EXPECT_FALSE(bytes.error().empty());
}

INSTANTIATE_TEST_SUITE_P(StoredSnapshotWriter, NonFiniteTest,
                         ::testing::ValuesIn(non_finite_cases()), case_name);

struct BadUtf8Case {
  const char* name;
  // Raw bytes, each breaking one UTF-8 rule that the case name gives.
  std::string bytes;
};

// Both the writer and the reader tests use these cases. The writer must refuse them in a cell
// text, and the reader must refuse them anywhere it reads text.
std::vector<BadUtf8Case> bad_utf8_cases() {
  return {
      {"NeverValidByte", "\xff"},
      {"LoneContinuationByte", "\x80"},
      {"TruncatedAtEnd", "ab\xc3"},
      {"MissingContinuation", "\xc3("},
      {"TruncatedThreeByte", "\xe2\x82"},
      {"OverlongSlash", "\xc0\xaf"},
      {"OverlongThreeByte", "\xe0\x80\xaf"},
      {"OverlongFourByte", "\xf0\x80\x80\xaf"},
      {"EncodedSurrogate", "\xed\xa0\x80"},
      {"AboveLastCodePoint", "\xf4\x90\x80\x80"},
      {"FiveByteForm", "\xf8\x88\x80\x80\x80"},
  };
}

class BadUtf8WriteTest : public ::testing::TestWithParam<BadUtf8Case> {};

TEST_P(BadUtf8WriteTest, IsRefusedInACellText) {
  // Valid text on both sides puts the bad bytes mid-string rather than at an edge of the value.
  core::Result<std::string> bytes = write(one_cell(StringCell{"ok" + GetParam().bytes + "ok"}));
  ASSERT_FALSE(bytes.ok()) << "wrote " << *bytes;
  EXPECT_FALSE(bytes.error().empty());
}

INSTANTIATE_TEST_SUITE_P(StoredSnapshotWriter, BadUtf8WriteTest,
                         ::testing::ValuesIn(bad_utf8_cases()), case_name);

// A small payload with every kind of text the writer handles.
StoredSnapshot every_text_snapshot() {
  // Fills one of every text-holding place so that each TextPlace has an existing entry to
  // overwrite.
  StoredSnapshot stored;
  stored.snapshot = one_sheet(cell_map({
      {{0, 0}, StringCell{"s"}},
      {{0, 1}, ErrorCell{"NA"}},
      {{0, 2}, DateTimeIsoCell{"2024-01-01"}},
      {{0, 3}, DurationIsoCell{"PT1H"}},
  }));
  SheetSnapshot& sheet = stored.snapshot.sheets.at("S");
  sheet.formulas = text_map({{{0, 0}, "=A2"}});
  sheet.number_formats = text_map({{{0, 0}, "@"}});
  stored.snapshot.metadata.vba_modules = {{"Module1", "Sub A()\r\nEnd Sub\r\n"}};
  stored.snapshot.metadata.vba_modules_captured = true;
  stored.recovery_source = RecoverySource{kHash, "xlsx"};
  return stored;
}

struct TextPlace {
  const char* name;
  // Writes the text into one place of the stored snapshot, replacing what every_text_snapshot put
  // there.
  void (*put)(StoredSnapshot& stored, const std::string& text);
};

// The first sheet of a one-sheet map, which stays valid even after SheetKey has renamed the key.
SheetSnapshot& only_sheet(StoredSnapshot& stored) { return stored.snapshot.sheets.begin()->second; }

// Every place the writer emits text: sheet keys and names, the four text cell variants, formulas,
// formats, sheet_names, visibility keys, module names and code, and both source members.
// VisibilityKey adds a new key beside S.
const TextPlace kTextPlaces[] = {
    {"SheetKey",
     [](StoredSnapshot& s, const std::string& t) {
       // Map keys are const, so the node is taken out, renamed and put back, keeping the sheet
       // value with its cells.
       auto node = s.snapshot.sheets.extract("S");
       node.key() = t;
       s.snapshot.sheets.insert(std::move(node));
     }},
    {"SheetName", [](StoredSnapshot& s, const std::string& t) { only_sheet(s).name = t; }},
    {"StringCell",
     [](StoredSnapshot& s, const std::string& t) {
       only_sheet(s).cells.insert_or_assign({0, 0}, StringCell{t});
     }},
    {"ErrorCell",
     [](StoredSnapshot& s, const std::string& t) {
       only_sheet(s).cells.insert_or_assign({0, 1}, ErrorCell{t});
     }},
    {"DateTimeIsoCell",
     [](StoredSnapshot& s, const std::string& t) {
       only_sheet(s).cells.insert_or_assign({0, 2}, DateTimeIsoCell{t});
     }},
    {"DurationIsoCell",
     [](StoredSnapshot& s, const std::string& t) {
       only_sheet(s).cells.insert_or_assign({0, 3}, DurationIsoCell{t});
     }},
    {"Formula",
     [](StoredSnapshot& s, const std::string& t) {
       only_sheet(s).formulas.insert_or_assign({0, 0}, t);
     }},
    {"NumberFormat",
     [](StoredSnapshot& s, const std::string& t) {
       only_sheet(s).number_formats.insert_or_assign({0, 0}, t);
     }},
    {"SheetNamesEntry",
     [](StoredSnapshot& s, const std::string& t) { s.snapshot.metadata.sheet_names[0] = t; }},
    {"VisibilityKey",
     [](StoredSnapshot& s, const std::string& t) {
       (*s.snapshot.metadata.sheet_visibility)[t] = SheetVisibility::Hidden;
     }},
    {"VbaModuleName",
     [](StoredSnapshot& s, const std::string& t) { s.snapshot.metadata.vba_modules[0].name = t; }},
    {"VbaModuleCode",
     [](StoredSnapshot& s, const std::string& t) { s.snapshot.metadata.vba_modules[0].code = t; }},
    {"RecoveryHash",
     [](StoredSnapshot& s, const std::string& t) { s.recovery_source->content_hash = t; }},
    {"RecoveryExtension",
     [](StoredSnapshot& s, const std::string& t) { s.recovery_source->extension = t; }},
};

class TextPlaceTest : public ::testing::TestWithParam<TextPlace> {};

TEST_P(TextPlaceTest, ValidTextIsWrittenAndInvalidUtf8Refused) {
  const TextPlace& place = GetParam();

  StoredSnapshot valid = every_text_snapshot();
  // A complete two-byte sequence, which must appear raw in the output, not escaped.
  place.put(valid, "v\xC3\xA4lid");
  core::Result<std::string> written = serialize_stored_snapshot(valid);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_THAT(*written, HasSubstr("v\xC3\xA4lid"));

  StoredSnapshot invalid = every_text_snapshot();
  // A lead byte followed by the letter l rather than a continuation byte, so the sequence is cut
  // short.
  place.put(invalid, "inv\xC3lid");
  core::Result<std::string> refused = serialize_stored_snapshot(invalid);
  ASSERT_FALSE(refused.ok()) << "wrote " << *refused;
  EXPECT_FALSE(refused.error().empty());
}

INSTANTIATE_TEST_SUITE_P(StoredSnapshotWriter, TextPlaceTest, ::testing::ValuesIn(kTextPlaces),
                         case_name);

// --- Round trip -----------------------------------------------------------------------

WorkbookSnapshot absent_visibility_workbook() {
  // Visibility is reset, so it is written as null. The VBA modules are kept even though the
  // captured flag is false, so both members must round-trip independently.
  WorkbookSnapshot snapshot = one_sheet(cell_map({{{4, 1}, StringCell{"old"}}}));
  snapshot.metadata.sheet_visibility.reset();
  snapshot.metadata.vba_modules = {{"Module1", "' not captured\r\n"}};
  snapshot.metadata.vba_modules_captured = false;
  return snapshot;
}

// Each float text value goes in the Float, Duration and DateTime variants on one row, here with
// is_1904 true. The rows after them hold the int64 extremes, their neighbours, and -1, 0 and 1.
WorkbookSnapshot every_number_workbook() {
  CellEntries entries;
  uint32_t row = 0;
  for (const FloatTextCase& c : kFloatTexts) {
    entries.push_back({{row, 0}, FloatCell{c.value}});
    entries.push_back({{row, 1}, DurationCell{c.value}});
    entries.push_back({{row, 2}, DateTimeCell{c.value, true}});
    ++row;
  }
  for (int64_t i : {INT64_MIN, INT64_MIN + 1, int64_t{-1}, int64_t{0}, int64_t{1}, INT64_MAX}) {
    entries.push_back({{row++, 0}, IntCell{i}});
  }
  return one_sheet(cell_map(std::move(entries)));
}

// Each escape case goes in all four text cell variants and in a formula quoting it. For example,
// the quotation mark case gives the formula text =""" (equals, then three quotation marks).
WorkbookSnapshot every_text_workbook() {
  CellEntries entries;
  TextEntries formulas;
  uint32_t row = 0;
  for (const EscapeCase& c : escape_cases()) {
    entries.push_back({{row, 0}, StringCell{c.text}});
    entries.push_back({{row, 1}, ErrorCell{c.text}});
    entries.push_back({{row, 2}, DateTimeIsoCell{c.text}});
    entries.push_back({{row, 3}, DurationIsoCell{c.text}});
    formulas.push_back({{row, 0}, "=\"" + c.text + "\""});
    ++row;
  }
  WorkbookSnapshot snapshot = one_sheet(cell_map(std::move(entries)));
  snapshot.sheets.at("S").formulas = text_map(std::move(formulas));
  return snapshot;
}

struct RoundTripCase {
  const char* name;
  WorkbookSnapshot (*make)();
};

// Each entry is a builder function, so every test run gets a fresh workbook.
const RoundTripCase kRoundTrips[] = {
    {"Golden", golden_snapshot},
    {"EmptyWorkbook", empty_workbook},
    {"AbsentVisibility", absent_visibility_workbook},
    {"EveryNumber", every_number_workbook},
    {"EveryText", every_text_workbook},
};

class RoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTripTest, ReadsBackEqualAndRewritesIdenticalBytes) {
  const WorkbookSnapshot original = GetParam().make();
  // The golden source is added so that the round trip also passes through a payload with a
  // recovery_source member.
  core::Result<std::string> bytes = write(original, golden_source());
  ASSERT_TRUE(bytes.ok()) << bytes.error();

  core::Result<WorkbookSnapshot> read = deserialize_workbook_snapshot(*bytes);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, original);

  // Equality of doubles hides the sign of zero; the bytes do not.
  core::Result<std::string> rewritten = write(*read, golden_source());
  ASSERT_TRUE(rewritten.ok()) << rewritten.error();
  EXPECT_EQ(*rewritten, *bytes);

  // A copy is a separate but equal workbook: same content hash.
  const WorkbookSnapshot copy = original;
  core::Result<std::string> copied = write(copy, golden_source());
  ASSERT_TRUE(copied.ok()) << copied.error();
  EXPECT_EQ(*copied, *bytes);
}

INSTANTIATE_TEST_SUITE_P(StoredSnapshot, RoundTripTest, ::testing::ValuesIn(kRoundTrips),
                         case_name);

// --- What the reader accepts ----------------------------------------------------------

struct AcceptCase {
  const char* name;
  std::string payload;
  // Runs its own expectations on the read workbook, for cases where whole equality would say too
  // little.
  std::function<void(const WorkbookSnapshot&)> check;
};

std::function<void(const WorkbookSnapshot&)> equals(WorkbookSnapshot expected) {
  // The expected workbook is moved into the lambda, so the table owns it after accept_cases
  // returns.
  return
      [expected = std::move(expected)](const WorkbookSnapshot& read) { EXPECT_EQ(read, expected); };
}

// Only sheet S's cells are compared, in position order, so the case text may list them in any
// order.
std::function<void(const WorkbookSnapshot&)> cells_are(CellEntries expected) {
  return [expected = std::move(expected)](const WorkbookSnapshot& read) {
    EXPECT_EQ(cells_of(read).entries(), expected);
  };
}

std::vector<AcceptCase> accept_cases() {
  // The valid one-cell payload that most top-level cases change in one place.
  const std::string base = one_cell_payload(R"json({"Int":1})json");
  const WorkbookSnapshot base_snapshot = one_cell(IntCell{1});
  // A well-formed recovery_source member, included to show that its presence changes nothing read.
  const std::string source = R"json("recovery_source":{"content_hash":")json" + std::string(kHash) +
                             R"json(","extension":"xlsm"})json";
  const std::string metadata =
      R"json({"sheet_names":["S"],"sheet_visibility":{"S":"visible"},"cell_count":1,)json"
      R"json("vba_modules":[],"vba_modules_captured":false})json";
  const std::string sheet = sheet_json(R"json({"0,0":{"Int":1}})json");

  // At the top level, any format number is accepted and ignored, recovery_source is skipped even
  // when it is malformed or of another type, and unknown members are skipped. Members may come in
  // any order, whitespace may surround any token, and the workbook may be an array of sheets and
  // metadata.
  return {
      // --- Top level
      {"CaptureFormatSevenIsLeftToTheCallers",
       replaced(base, R"json("capture_format":1)json", R"json("capture_format":7)json"),
       equals(base_snapshot)},
      {"CaptureFormatZeroWithoutRecoverySource",
       replaced(base, R"json("capture_format":1)json", R"json("capture_format":0)json"),
       equals(base_snapshot)},
      {"NoCaptureFormat", replaced(base, R"json("capture_format":1,)json", ""),
       equals(base_snapshot)},
      {"WithRecoverySource", add_member(base, source), equals(base_snapshot)},
      {"MalformedRecoverySourceIsSkipped",
       add_member(base,
                  R"json("recovery_source":{"content_hash":5,"extension":[null,{"}":"]"}]})json"),
       equals(base_snapshot)},
      {"RecoverySourceOfAnotherTypeIsSkipped",
       add_member(base, R"json("recovery_source":"xlsx")json"), equals(base_snapshot)},
      {"UnknownTopLevelMembersAnywhere",
       add_member(replaced(base, R"json("capture_format":1)json",
                           R"json("future":{"a":[1,-2.5e3,true,null,"\"}\\"]},)json"
                           R"json("capture_format":"seven","x":[])json"),
                  R"json("zzz":[[{}],{"":""}])json"),
       equals(base_snapshot)},
      {"TopLevelMembersInAnyOrder",
       cat({R"json({"metadata":)json", metadata, ",", source, R"json(,"sheets":{"S":)json", sheet,
            R"json(},"capture_format":1})json"}),
       equals(base_snapshot)},
      {"WhitespaceBetweenEveryToken", spaced(base), equals(base_snapshot)},
      {"LeadingWhitespace", " \t\r\n" + base, equals(base_snapshot)},
      {"TrailingWhitespace", base + " \t\r\n", equals(base_snapshot)},
      {"WorkbookAsArray", cat({R"json([{"S":)json", sheet, "},", metadata, "]"}),
       equals(base_snapshot)},

      // --- Sheets
      {"NameTakenAsWrittenEvenIfItDiffersFromTheKey",
       payload(cat({R"json({"S":)json",
                    replaced(sheet, R"json("name":"S")json", R"json("name":"Other")json"), "}"})),
       [](const WorkbookSnapshot& read) {
         // The key stays S while the name member reads Other; the reader does not make the two
         // agree.
         ASSERT_EQ(read.sheets.size(), 1u);
         EXPECT_EQ(read.sheets.begin()->first, "S");
         EXPECT_EQ(read.sheets.begin()->second.name, "Other");
       }},
      {"LaterOfTwoSheetsWithOneNameWins",
       payload(cat({R"json({"S":)json", sheet_json(R"json({"0,0":{"Int":1}})json"),
                    R"json(,"T":)json", sheet_json("{}"), R"json(,"S":)json",
                    sheet_json(R"json({"0,0":{"Int":2}})json"), "}"})),
       [](const WorkbookSnapshot& read) {
         // The second S replaces the first in place, and T stays, so there are two sheets and the
         // cell holds 2.
         ASSERT_EQ(read.sheets.size(), 2u);
         EXPECT_EQ(cells_of(read).entries(), (CellEntries{{{0, 0}, IntCell{2}}}));
       }},
      {"SheetAsArray",
       payload(R"json({"S":["S",{"0,0":{"Int":1}},{"0,0":"=1"},{"0,0":"@"},[[1,2,3,4]]]})json"),
       [](const WorkbookSnapshot& read) {
         // The array form gives name, cells, formulas, number formats and merged ranges in
         // declaration order, and a merged range may itself be [1,2,3,4].
         const SheetSnapshot& s = read.sheets.at("S");
         EXPECT_EQ(s.name, "S");
         EXPECT_EQ(s.cells.entries(), (CellEntries{{{0, 0}, IntCell{1}}}));
         EXPECT_EQ(s.formulas.entries(), (TextEntries{{{0, 0}, "=1"}}));
         EXPECT_EQ(s.number_formats.entries(), (TextEntries{{{0, 0}, "@"}}));
         EXPECT_EQ(s.merged_cells, (std::vector<MergedCellRange>{{1, 2, 3, 4}}));
       }},
      {"MergedRangesKeepTheirOrder",
       one_sheet_payload(
           sheet_json("{}", "{}", "{}",
                      R"json([{"start_row":9,"start_col":0,"end_row":9,"end_col":1},)json"
                      R"json({"end_col":4294967295,"end_row":4294967295,)json"
                      R"json("start_col":0,"start_row":0},[1,2,3,4]])json")),
       [](const WorkbookSnapshot& read) {
         // Object ranges may list their members in any order and mix with array ranges. The order
         // in the list is kept, and a bound of 4294967295 reads as UINT32_MAX.
         EXPECT_EQ(read.sheets.at("S").merged_cells,
                   (std::vector<MergedCellRange>{
                       {9, 0, 9, 1}, {0, 0, UINT32_MAX, UINT32_MAX}, {1, 2, 3, 4}}));
       }},

      // --- Cell maps
      {"CellsInAnyTextOrderComeOutInPositionOrder",
       cells_payload(R"json({"1,0":{"Int":3},"0,10":{"Int":2},"0,9":{"Int":1}})json"),
       cells_are({{{0, 9}, IntCell{1}}, {{0, 10}, IntCell{2}}, {{1, 0}, IntCell{3}}})},
      {"RepeatedCellKeyKeepsTheLater",
       cells_payload(R"json({"3,4":{"Int":1},"0,0":{"Int":0},"3,4":{"Int":2}})json"),
       cells_are({{{0, 0}, IntCell{0}}, {{3, 4}, IntCell{2}}})},
      {"RepeatedFormulaKeyKeepsTheLater",
       one_sheet_payload(sheet_json("{}", R"json({"3,4":"=1","0,0":"=0","3,4":"=2"})json")),
       [](const WorkbookSnapshot& read) {
         EXPECT_EQ(read.sheets.at("S").formulas.entries(),
                   (TextEntries{{{0, 0}, "=0"}, {{3, 4}, "=2"}}));
       }},
      {"RepeatedNumberFormatKeyKeepsTheLater",
       one_sheet_payload(sheet_json("{}", "{}", R"json({"3,4":"0%","3,4":"@"})json")),
       [](const WorkbookSnapshot& read) {
         EXPECT_EQ(read.sheets.at("S").number_formats.entries(), (TextEntries{{{3, 4}, "@"}}));
       }},
      {"KeyTextsForOnePositionGiveOneEntry",
       cells_payload(R"json({"1,2":{"Int":1},"01,2":{"Int":2},"+1,02":{"Int":3}})json"),
       [](const WorkbookSnapshot& read) {
         // 1,2, 01,2 and +1,02 name one position, so only one entry remains. Which value wins is
         // not fixed, hence AnyOf.
         const auto& entries = cells_of(read).entries();
         ASSERT_EQ(entries.size(), 1u);
         EXPECT_EQ(entries[0].first, (CellPosition{1, 2}));
         EXPECT_THAT(
             entries[0].second,
             ::testing::AnyOf(CellValue(IntCell{1}), CellValue(IntCell{2}), CellValue(IntCell{3})));
       }},
      {"KeyTextsInFormulasAndNumberFormats",
       one_sheet_payload(sheet_json("{}", R"json({"01,2":"=1"})json", R"json({"+3,04":"@"})json")),
       [](const WorkbookSnapshot& read) {
         // Leading zeros and plus signs are read the same way in formula and format keys as in
         // cell keys.
         EXPECT_EQ(read.sheets.at("S").formulas.entries(), (TextEntries{{{1, 2}, "=1"}}));
         EXPECT_EQ(read.sheets.at("S").number_formats.entries(), (TextEntries{{{3, 4}, "@"}}));
       }},

      // --- Cell values
      {"BothEmptyForms", cells_payload(R"json({"0,0":"Empty","0,1":{"Empty":null}})json"),
       cells_are({{{0, 0}, EmptyCell{}}, {{0, 1}, EmptyCell{}}})},
      {"IntegerTextsAsFloatingPoint",
       cells_payload(R"json({"0,0":{"Float":5},"0,1":{"Duration":-2},)json"
                     R"json("0,2":{"DateTime":{"serial":45292,"is_1904":true}}})json"),
       cells_are({{{0, 0}, FloatCell{5.0}},
                  {{0, 1}, DurationCell{-2.0}},
                  {{0, 2}, DateTimeCell{45292.0, true}}})},
      {"DateTimeMembersInAnyOrder",
       cells_payload(R"json({"0,0":{"DateTime":{"is_1904":true,"serial":1.5}}})json"),
       cells_are({{{0, 0}, DateTimeCell{1.5, true}}})},
      {"DateTimeAsArray", cells_payload(R"json({"0,0":{"DateTime":[45292.5,false]}})json"),
       cells_are({{{0, 0}, DateTimeCell{45292.5, false}}})},
      {"RawNonAsciiText", cells_payload(R"json({"0,0":{"String":"é€😀"}})json"),
       cells_are({{{0, 0}, StringCell{"é€😀"}}})},

      // --- Metadata
      {"MetadataWithoutOptionalMembers",
       metadata_payload(R"json({"sheet_names":["S"],"cell_count":1,"vba_modules":[]})json"),
       [](const WorkbookSnapshot& read) {
         // With sheet_visibility left out, the map is absent, not empty; a missing
         // vba_modules_captured reads as false.
         EXPECT_EQ(read.metadata.sheet_names, (std::vector<std::string>{"S"}));
         EXPECT_EQ(read.metadata.sheet_visibility, std::nullopt);
         EXPECT_EQ(read.metadata.cell_count, 1u);
         EXPECT_FALSE(read.metadata.vba_modules_captured);
       }},
      {"NullVisibilityIsAbsent",
       metadata_payload(R"json({"sheet_names":[],"sheet_visibility":null,"cell_count":0,)json"
                        R"json("vba_modules":[],"vba_modules_captured":true})json"),
       [](const WorkbookSnapshot& read) {
         // Null gives an absent map, just as leaving the member out does, and the captured flag
         // still reads.
         EXPECT_EQ(read.metadata.sheet_visibility, std::nullopt);
         EXPECT_TRUE(read.metadata.vba_modules_captured);
       }},
      {"EmptyVisibilityIsPresent", metadata_payload(kEmptyMetadata),
       [](const WorkbookSnapshot& read) {
         // An empty object gives an engaged, empty map, in contrast to null.
         EXPECT_EQ(read.metadata.sheet_visibility, VisibilityMap{});
       }},
      {"RepeatedVisibilityNameKeepsTheLater",
       metadata_payload(
           R"json({"sheet_names":[],"sheet_visibility":{"S":"hidden","T":"visible",)json"
           R"json("S":"veryHidden"},"cell_count":0,"vba_modules":[]})json"),
       [](const WorkbookSnapshot& read) {
         // A repeated key keeps its later value: S reads as veryHidden, not hidden.
         EXPECT_EQ(
             read.metadata.sheet_visibility,
             (VisibilityMap{{"S", SheetVisibility::VeryHidden}, {"T", SheetVisibility::Visible}}));
       }},
      {"VisibilityAsSingleMemberObjects",
       metadata_payload(R"json({"sheet_names":[],"sheet_visibility":{"A":{"hidden":null},)json"
                        R"json("B":{"veryHidden":null},"C":{"visible":null}},"cell_count":0,)json"
                        R"json("vba_modules":[]})json"),
       [](const WorkbookSnapshot& read) {
         // A visibility may also be an object holding one member with a null value. Its key is
         // read as the bare string would be.
         EXPECT_EQ(read.metadata.sheet_visibility,
                   (VisibilityMap{{"A", SheetVisibility::Hidden},
                                  {"B", SheetVisibility::VeryHidden},
                                  {"C", SheetVisibility::Visible}}));
       }},
      {"LargestCellCount",
       metadata_payload(R"json({"sheet_names":[],"cell_count":18446744073709551615,)json"
                        R"json("vba_modules":[]})json"),
       [](const WorkbookSnapshot& read) { EXPECT_EQ(read.metadata.cell_count, UINT64_MAX); }},
      {"VbaModulesKeepTheirOrder",
       metadata_payload(R"json({"sheet_names":[],"cell_count":0,"vba_modules":[)json"
                        R"json({"name":"b","code":"1"},{"code":"2","name":"a"},["c","3"]]})json"),
       [](const WorkbookSnapshot& read) {
         // Modules keep their written order, with objects in either member order and array entries
         // mixed in.
         EXPECT_EQ(read.metadata.vba_modules,
                   (std::vector<VbaModule>{{"b", "1"}, {"a", "2"}, {"c", "3"}}));
       }},
      {"MetadataAsFourElementArray",
       metadata_payload(R"json([["S"],{"S":"hidden"},1,[{"name":"m","code":"c"}]])json"),
       [](const WorkbookSnapshot& read) {
         // The optional captured flag can be left off the end of the array, and then reads as
         // false.
         EXPECT_EQ(read.metadata.sheet_names, (std::vector<std::string>{"S"}));
         EXPECT_EQ(read.metadata.sheet_visibility, (VisibilityMap{{"S", SheetVisibility::Hidden}}));
         EXPECT_EQ(read.metadata.cell_count, 1u);
         EXPECT_EQ(read.metadata.vba_modules, (std::vector<VbaModule>{{"m", "c"}}));
         EXPECT_FALSE(read.metadata.vba_modules_captured);
       }},
      {"MetadataAsFiveElementArrayWithNullVisibility",
       metadata_payload(R"json([["S"],null,1,[],true])json"),
       [](const WorkbookSnapshot& read) {
         // A null in the visibility position gives an absent map, and the fifth element sets the
         // captured flag.
         EXPECT_EQ(read.metadata.sheet_visibility, std::nullopt);
         EXPECT_TRUE(read.metadata.vba_modules_captured);
       }},
  };
}

class AcceptTest : public ::testing::TestWithParam<AcceptCase> {};

// The snapshots a reader may be told are like the payload: they size its
// maps and must change nothing else, whether they are larger or smaller.
std::vector<WorkbookSnapshot> similar_snapshots() {
  // The larger hint has three sheets, including one with an empty name, each with 300 cells,
  // formulas and formats. None of this may leak into a read workbook.
  WorkbookSnapshot larger;
  for (const char* name : {"S", "T", ""}) {
    // operator[] creates the sheet on first use, so this also adds it.
    SheetSnapshot& sheet = larger.sheets[name];
    for (uint32_t i = 0; i < 300; ++i) {
      sheet.cells.insert_or_assign({i, 0}, IntCell{i});
      sheet.formulas.insert_or_assign({i, 1}, "A1");
      sheet.number_formats.insert_or_assign({i, 2}, "0");
    }
  }
  WorkbookSnapshot empty_sheets;
  // Creates sheet S with all of its maps empty.
  empty_sheets.sheets["S"];
  return {larger, empty_sheets, WorkbookSnapshot{}};
}

TEST_P(AcceptTest, Reads) {
  const AcceptCase& c = GetParam();
  core::Result<WorkbookSnapshot> read = deserialize_workbook_snapshot(c.payload);
  ASSERT_TRUE(read.ok()) << read.error() << "\npayload: " << c.payload;
  c.check(*read);
  for (const WorkbookSnapshot& similar : similar_snapshots()) {
    // The similar workbook is passed as the second member of SnapshotReading; the result must be
    // the same as the plain read.
    auto sized = deserialize_workbook_snapshot(c.payload, SnapshotReading{nullptr, &similar});
    ASSERT_TRUE(sized.ok()) << sized.error();
    EXPECT_EQ(*sized, *read);
  }
}

INSTANTIATE_TEST_SUITE_P(StoredSnapshotReader, AcceptTest, ::testing::ValuesIn(accept_cases()),
                         case_name);

// --- What the reader refuses ------------------------------------------------------------

struct RefuseCase {
  const char* name;
  std::string payload;
  // When empty, expect_refused checks only that the message carries a position.
  std::string opening;  // empty: only the position is fixed
  // Each text must appear somewhere in the message, such as the list of allowed variant names.
  std::vector<std::string> parts = {};
};

// Wraps a cell value under key 0,0 so that it can be passed to cells_payload.
std::string cell(std::string_view json) { return cat({R"json({"0,0":)json", json, "}"}); }

// The visibility goes under sheet S, although the payload has no sheets, which the reader does not
// check.
std::string visibility_payload(std::string_view visibility) {
  return metadata_payload(cat({R"json({"sheet_names":[],"sheet_visibility":{"S":)json", visibility,
                               R"json(},"cell_count":0,"vba_modules":[]})json"}));
}

std::string cell_count_payload(std::string_view count) {
  return metadata_payload(
      cat({R"json({"sheet_names":[],"cell_count":)json", count, R"json(,"vba_modules":[]})json"}));
}

std::string merged_payload(std::string_view range) {
  return one_sheet_payload(sheet_json("{}", "{}", "{}", cat({"[", range, "]"})));
}

std::vector<RefuseCase> refuse_cases() {
  const std::string base = one_cell_payload(R"json({"Int":1})json");
  // Copied into std::string so that they can sit in the parts vectors.
  const std::string variants = kTenVariantNames;
  const std::string visibilities = kThreeVisibilityNames;

  // Only Empty may be a bare name, and names are case-sensitive. Int refuses any fraction or
  // exponent, floats refuse values beyond the double range, and skipped members must still be
  // valid JSON. After the value, only space, tab, CR and LF are allowed, so a vertical tab, form
  // feed, no-break space, NUL or a second payload counts as trailing characters. A leading
  // byte-order mark is refused.
  return {
      // --- Cell values
      {"BareStringVariantName", cells_payload(cell(R"json("String")json")), "invalid type"},
      {"BareDateTimeVariantName", cells_payload(cell(R"json("DateTime")json")), "invalid type"},
      {"BareUnknownVariantName",
       cells_payload(cell(R"json("Nope")json")),
       "unknown variant `Nope`",
       {variants}},
      {"NumberAsCellValue", cells_payload(cell("5")), ""},
      {"NullAsCellValue", cells_payload(cell("null")), ""},
      {"UnknownVariant",
       cells_payload(cell(R"json({"Text":"x"})json")),
       "unknown variant `Text`",
       {variants}},
      {"VariantNamesAreCaseSensitive",
       cells_payload(cell(R"json({"string":"x"})json")),
       "unknown variant `string`",
       {variants}},
      {"TwoVariantMembers", cells_payload(cell(R"json({"Int":1,"Bool":true})json")), ""},
      {"EmptyThenAnotherMember", cells_payload(cell(R"json({"Empty":null,"Int":1})json")), ""},
      {"NoVariantMember", cells_payload(cell("{}")), ""},
      {"IntWithFraction", cells_payload(cell(R"json({"Int":5.0})json")), "invalid type"},
      {"IntWithExponent", cells_payload(cell(R"json({"Int":1e2})json")), "invalid type"},
      {"IntAboveSigned64", cells_payload(cell(R"json({"Int":9223372036854775808})json")), ""},
      {"IntBelowSigned64", cells_payload(cell(R"json({"Int":-9223372036854775809})json")), ""},
      {"IntFromText", cells_payload(cell(R"json({"Int":"5"})json")), "invalid type"},
      {"FloatNull", cells_payload(cell(R"json({"Float":null})json")), "invalid type"},
      {"DurationNull", cells_payload(cell(R"json({"Duration":null})json")), "invalid type"},
      {"FloatFromText", cells_payload(cell(R"json({"Float":"1.5"})json")), "invalid type"},
      {"FloatOutOfRange", cells_payload(cell(R"json({"Float":1e400})json")), ""},
      {"NegativeFloatOutOfRange", cells_payload(cell(R"json({"Duration":-1e400})json")), ""},
      {"NaNIsNotJson", cells_payload(cell(R"json({"Float":NaN})json")), ""},
      {"InfinityIsNotJson", cells_payload(cell(R"json({"Float":Infinity})json")), ""},
      {"BoolFromNumber", cells_payload(cell(R"json({"Bool":1})json")), "invalid type"},
      {"StringFromNumber", cells_payload(cell(R"json({"String":5})json")), "invalid type"},
      {"ErrorFromNull", cells_payload(cell(R"json({"Error":null})json")), "invalid type"},
      {"DateTimeIsoFromNumber", cells_payload(cell(R"json({"DateTimeIso":45292})json")),
       "invalid type"},
      {"DateTimeSerialNull",
       cells_payload(cell(R"json({"DateTime":{"serial":null,"is_1904":false}})json")),
       "invalid type"},
      {"DateTimeFlagFromNumber",
       cells_payload(cell(R"json({"DateTime":{"serial":1,"is_1904":0}})json")), "invalid type"},

      // --- Visibility
      {"VisibilityCapitalised",
       visibility_payload(R"json("Hidden")json"),
       "unknown variant `Hidden`",
       {visibilities}},
      {"VisibilityUpperCase",
       visibility_payload(R"json("VISIBLE")json"),
       "unknown variant `VISIBLE`",
       {visibilities}},
      {"VisibilityEmptyText",
       visibility_payload(R"json("")json"),
       "unknown variant",
       {visibilities}},
      {"VisibilitySingleMemberCapitalised",
       visibility_payload(R"json({"Hidden":null})json"),
       "unknown variant `Hidden`",
       {visibilities}},
      {"VisibilityNumber", visibility_payload("1"), ""},

      // --- Numbers out of their field's range or type
      {"CellCountNegative", cell_count_payload("-1"), ""},
      {"CellCountAboveUnsigned64", cell_count_payload("18446744073709551616"), ""},
      {"CellCountWithFraction", cell_count_payload("1.0"), "invalid type"},
      {"MergedAboveUnsigned32",
       merged_payload(R"json({"start_row":4294967296,"start_col":0,"end_row":0,"end_col":0})json"),
       ""},
      {"MergedNegative",
       merged_payload(R"json({"start_row":0,"start_col":0,"end_row":0,"end_col":-1})json"), ""},

      // --- Containers of the wrong kind
      {"SheetsAsArray", payload("[]"), "invalid type"},
      {"CellsAsArray", one_sheet_payload(sheet_json("[]")), "invalid type"},
      {"FormulaNotText", one_sheet_payload(sheet_json("{}", R"json({"0,0":1})json")),
       "invalid type"},
      {"NumberFormatNull", one_sheet_payload(sheet_json("{}", "{}", R"json({"0,0":null})json")),
       "invalid type"},
      {"MergedCellsAsObject", one_sheet_payload(sheet_json("{}", "{}", "{}", "{}")),
       "invalid type"},
      {"SheetNamesNotText",
       metadata_payload(R"json({"sheet_names":[1],"cell_count":0,"vba_modules":[]})json"),
       "invalid type"},
      {"VisibilityAsArray",
       metadata_payload(
           R"json({"sheet_names":[],"sheet_visibility":[],"cell_count":0,"vba_modules":[]})json"),
       "invalid type"},

      // --- After the value
      {"TrailingLetter", base + "x", "trailing characters"},
      {"TrailingObject", base + "{}", "trailing characters"},
      {"TrailingCommaAfterSpace", base + " ,", "trailing characters"},
      {"TrailingVerticalTab", base + "\v", "trailing characters"},
      {"TrailingFormFeed", base + "\f", "trailing characters"},
      {"TrailingNoBreakSpace", base + "\xC2\xA0", "trailing characters"},
      {"TrailingNul", base + "\0"s, "trailing characters"},
      {"SecondPayload", base + "\n" + base, "trailing characters"},

      // --- Not JSON at all, or not strict JSON
      {"EmptyPayload", "", ""},
      {"WhitespaceOnly", " \r\n\t", ""},
      {"Truncated", base.substr(0, base.size() - 1), ""},
      {"SkippedMemberMustStillBeJson", add_member(base, R"json("x":[1,])json"), ""},
      {"SkippedMemberWithBadEscape", add_member(base, R"json("x":"\q")json"), ""},
      {"TrailingCommaInObject", cells_payload(R"json({"0,0":{"Int":1},})json"), ""},
      {"LeadingZero", cell_count_payload("01"), ""},
      {"PlusSign", cell_count_payload("+1"), ""},
      {"BarePointAfter", cells_payload(cell(R"json({"Float":1.})json")), ""},
      {"BarePointBefore", cells_payload(cell(R"json({"Float":.5})json")), ""},
      {"HexNumber", cell_count_payload("0x10"), ""},
      {"SingleQuotes", replaced(base, R"json("Int")json", "'Int'"), ""},
      {"Comment", replaced(base, R"json("Int":1)json", R"json("Int":/* one */1)json"), ""},
      {"RawLineFeedInString", cells_payload(cell("{\"String\":\"a\nb\"}")), ""},
      {"RawTabInString", cells_payload(cell("{\"String\":\"a\tb\"}")), ""},
      {"RawNulInString", cells_payload(cell("{\"String\":\"a\0b\"}"s)), ""},
      {"UnknownEscape", cells_payload(cell(R"json({"String":"\x41"})json")), ""},
      {"ShortUnicodeEscape", cells_payload(cell(R"json({"String":"\u41"})json")), ""},
      {"NonHexUnicodeEscape", cells_payload(cell(R"json({"String":"\u00g0"})json")), ""},
      {"UpperCaseU", cells_payload(cell(R"json({"String":"\U0041"})json")), ""},
      {"LoneHighSurrogate", cells_payload(cell(R"json({"String":"\ud800"})json")), ""},
      {"LoneLowSurrogate", cells_payload(cell(R"json({"String":"\udc00"})json")), ""},
      {"HighSurrogateThenLetter", cells_payload(cell(R"json({"String":"\ud800\u0041"})json")), ""},
      {"ReversedSurrogatePair", cells_payload(cell(R"json({"String":"\ude00\ud83d"})json")), ""},
      {"ByteOrderMark", "\xEF\xBB\xBF" + base, ""},
  };
}

class RefuseTest : public ::testing::TestWithParam<RefuseCase> {};

TEST_P(RefuseTest, IsRefusedWithTheReadersWords) {
  const RefuseCase& c = GetParam();
  SCOPED_TRACE("payload: " + c.payload);
  // The plain read fixes the expected refusal; each read with a hint must give the same message.
  const auto result = deserialize_workbook_snapshot(c.payload);
  expect_refused(result, c.opening, c.parts);
  for (const WorkbookSnapshot& similar : similar_snapshots()) {
    auto sized = deserialize_workbook_snapshot(c.payload, SnapshotReading{nullptr, &similar});
    ASSERT_FALSE(sized.ok());
    // The hint must not change which fault is found or where, so the whole message is compared.
    EXPECT_EQ(sized.error(), result.error());
  }
}

INSTANTIATE_TEST_SUITE_P(StoredSnapshotReader, RefuseTest, ::testing::ValuesIn(refuse_cases()),
                         case_name);

// Variant names are told apart by their length and a letter or two before
// they are compared: a name one letter away from any of the ten is unknown.
TEST(StoredSnapshotReader, NamesOneLetterAwayFromAVariantAreUnknown) {
  for (std::string_view name : kCellValueVariantNames) {
    for (size_t at = 0; at < name.size(); ++at) {
      std::string near(name);
      // Each letter in turn becomes x, or y where it already is x, so the changed name always
      // differs from the real one. For Int this gives xnt, Ixt and Inx, and then Ints from the
      // longer check.
      near[at] = near[at] == 'x' ? 'y' : 'x';
      SCOPED_TRACE(near);
      auto read = deserialize_workbook_snapshot(cells_payload(cell("{\"" + near + "\":null}")));
      expect_refused(read, "unknown variant `" + near + "`");
    }
    auto longer =
        deserialize_workbook_snapshot(cells_payload(cell("{\"" + std::string(name) + "s\":null}")));
    expect_refused(longer, "unknown variant `" + std::string(name) + "s`");
  }
}

// --- Invalid UTF-8 in the payload -------------------------------------------------------

class BadUtf8ReadTest : public ::testing::TestWithParam<BadUtf8Case> {};

TEST_P(BadUtf8ReadTest, IsRefusedWhereverTextIsRead) {
  const std::string bad = "ok" + GetParam().bytes + "ok";
  // The bad bytes sit in a cell string value.
  const std::string in_value = cells_payload(cat({R"json({"0,0":{"String":")json", bad, "\"}}"}));
  // Here the bad bytes are a sheet key.
  const std::string in_sheet_name = payload(cat({"{\"", bad, "\":", sheet_json("{}"), "}"}));
  // Here they are a formula text.
  const std::string in_formula =
      one_sheet_payload(sheet_json("{}", cat({R"json({"0,0":")json", bad, "\"}"})));
  // Here they are a sheet_names entry.
  const std::string in_sheet_names = metadata_payload(
      cat({R"json({"sheet_names":[")json", bad, R"json("],"cell_count":0,"vba_modules":[]})json"}));
  for (const std::string& p : {in_value, in_sheet_name, in_formula, in_sheet_names}) {
    SCOPED_TRACE("payload: " + p);
    expect_refused(deserialize_workbook_snapshot(p), "");
  }
}

INSTANTIATE_TEST_SUITE_P(StoredSnapshotReader, BadUtf8ReadTest,
                         ::testing::ValuesIn(bad_utf8_cases()), case_name);

// --- Cell keys ----------------------------------------------------------------------------

struct KeyCase {
  const char* name;
  // The raw key text, placed between quotation marks in a cells object.
  std::string_view key;
  // Set when the key is valid; otherwise the reader must refuse it.
  std::optional<CellPosition> position;
  // The opening of the refusal message; it is null when the key is accepted.
  const char* error;  // when refused: how the message opens
};

// Used when the key does not split into exactly two parts at commas.
constexpr char kBadKey[] = "Invalid cell position key";
// Used when one of the two parts is empty.
constexpr char kEmptyPart[] = "cannot parse integer from empty string";
constexpr char kBadDigit[] = "invalid digit found in string";
constexpr char kTooLarge[] = "number too large to fit in target type";

// A key is a row, a comma and a column, each an unsigned 32-bit decimal with optional leading
// zeros and one optional plus sign. The part count is checked first, so -1,,x reports the count
// and not its digits. A lone comma gives two empty parts. 22 digits with leading zeros still give
// 4294967295.
const KeyCase kKeys[] = {
    {"Plain", "4,1", CellPosition{4, 1}, nullptr},
    {"LeadingZeroRow", "01,2", CellPosition{1, 2}, nullptr},
    {"PlusRow", "+1,2", CellPosition{1, 2}, nullptr},
    {"PlusColumn", "1,+2", CellPosition{1, 2}, nullptr},
    {"ZerosAndPlusBoth", "+00,+00", CellPosition{0, 0}, nullptr},
    {"LastGridCell", "1048575,16383", CellPosition{1048575, 16383}, nullptr},
    {"LargestBoth", "4294967295,4294967295", CellPosition{UINT32_MAX, UINT32_MAX}, nullptr},
    {"LeadingZerosDoNotCountTowardsTheLimit", "0000000000004294967295,0",
     CellPosition{UINT32_MAX, 0}, nullptr},

    {"ThreeParts", "1,2,3", std::nullopt, kBadKey},
    {"OnePart", "12", std::nullopt, kBadKey},
    {"EmptyKey", "", std::nullopt, kBadKey},
    {"EmptyMiddlePart", "1,,2", std::nullopt, kBadKey},
    {"PartCountIsCheckedFirst", "-1,,x", std::nullopt, kBadKey},
    {"SemicolonSeparator", "1;2", std::nullopt, kBadKey},

    {"OnlyAComma", ",", std::nullopt, kEmptyPart},
    {"EmptyRow", ",5", std::nullopt, kEmptyPart},
    {"EmptyColumn", "5,", std::nullopt, kEmptyPart},

    {"NegativeRow", "-1,0", std::nullopt, kBadDigit},
    {"NegativeZeroColumn", "1,-0", std::nullopt, kBadDigit},
    {"SpaceBeforeRow", " 1,0", std::nullopt, kBadDigit},
    {"SpaceAfterComma", "1, 0", std::nullopt, kBadDigit},
    {"SpaceAfterColumn", "1,0 ", std::nullopt, kBadDigit},
    {"TwoPlusSigns", "++1,0", std::nullopt, kBadDigit},
    {"PlusAlone", "+,0", std::nullopt, kBadDigit},
    {"DecimalPoint", "1.0,2", std::nullopt, kBadDigit},
    {"HexPrefix", "0x1,0", std::nullopt, kBadDigit},
    {"ColumnLetter", "1,A", std::nullopt, kBadDigit},
    {"ArabicIndicDigit", "\u0661,0", std::nullopt, kBadDigit},
    {"FullWidthDigit", "1,\uFF10", std::nullopt, kBadDigit},

    {"RowTooLarge", "4294967296,0", std::nullopt, kTooLarge},
    {"ColumnTooLarge", "0,4294967296", std::nullopt, kTooLarge},
    {"TooLargeForAnyInteger", "99999999999999999999999999,0", std::nullopt, kTooLarge},
    {"TooLargeAfterLeadingZeros", "0004294967296,0", std::nullopt, kTooLarge},
};

class CellKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(CellKeyTest, ConvertsToAPositionOrIsRefused) {
  const KeyCase& c = GetParam();
  core::Result<WorkbookSnapshot> read =
      deserialize_workbook_snapshot(cells_payload(cat({"{\"", c.key, R"json(":{"Int":1}})json"})));
  if (c.position) {
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(cells_of(*read).entries(), (CellEntries{{*c.position, IntCell{1}}}));
  } else {
    expect_refused(read, c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(StoredSnapshotReader, CellKeyTest, ::testing::ValuesIn(kKeys), case_name);

TEST(StoredSnapshotReader, FormulaAndNumberFormatKeysAreCheckedLikeCellKeys) {
  // 12 has no comma, so it is a single part.
  expect_refused(
      deserialize_workbook_snapshot(one_sheet_payload(sheet_json("{}", R"json({"12":"=1"})json"))),
      kBadKey);
  // A minus sign in the column is refused, just as it is in cell keys.
  expect_refused(deserialize_workbook_snapshot(
                     one_sheet_payload(sheet_json("{}", "{}", R"json({"1,-2":"@"})json"))),
                 kBadDigit);
  // An empty row part is refused the same way in format keys.
  expect_refused(deserialize_workbook_snapshot(
                     one_sheet_payload(sheet_json("{}", "{}", R"json({",2":"@"})json"))),
                 kEmptyPart);
}

// --- The six structs, as objects and as arrays --------------------------------------------

struct Member {
  const char* key;
  // Each value differs from its default, so a value read into the wrong member changes the result.
  const char* value;  // valid and not the default, so a misplaced value shows
  // Optional members may be left out of the object and off the end of the array.
  bool required;
};

struct StructForm {
  const char* name;
  // How a refusal names the struct; for DateTime this is the variant of CellValue.
  const char* expected;                          // how a message names the struct
  std::vector<Member> members;                   // in declaration order
  // Builds a whole payload in which the given JSON is read as this struct.
  std::string (*place)(std::string_view value);  // a payload reading `value` as this struct
};

// Each struct's members appear in declaration order, which is also the array order. In
// WorkbookMetadata, sheet_visibility and vba_modules_captured are optional, so they can be
// dropped.
std::vector<StructForm> struct_forms() {
  return {
      {"WorkbookSnapshot",
       "struct WorkbookSnapshot",
       {{"sheets",
         R"json({"S":{"name":"S","cells":{"0,0":{"Int":1}},"formulas":{},"number_formats":{},)json"
         R"json("merged_cells":[]}})json",
         true},
        {"metadata",
         R"json({"sheet_names":["S"],"sheet_visibility":{"S":"hidden"},"cell_count":1,)json"
         R"json("vba_modules":[],"vba_modules_captured":true})json",
         true}},
       [](std::string_view value) { return std::string(value); }},
      {"SheetSnapshot",
       "struct SheetSnapshot",
       {{"name", R"json("S")json", true},
        {"cells", R"json({"0,0":{"Int":1}})json", true},
        {"formulas", R"json({"0,1":"=A1"})json", true},
        {"number_formats", R"json({"0,2":"0%"})json", true},
        {"merged_cells", R"json([{"start_row":1,"start_col":2,"end_row":3,"end_col":4}])json",
         true}},
       [](std::string_view value) {
         return payload(cat({R"json({"S":)json", value, "}"}));
       }},
      {"MergedCellRange",
       "struct MergedCellRange",
       {{"start_row", "1", true},
        {"start_col", "2", true},
        {"end_row", "3", true},
        {"end_col", "4", true}},
       [](std::string_view value) { return merged_payload(value); }},
      {"WorkbookMetadata",
       "struct WorkbookMetadata",
       {{"sheet_names", R"json(["S"])json", true},
        {"sheet_visibility", R"json({"S":"hidden"})json", false},
        {"cell_count", "7", true},
        {"vba_modules", R"json([{"name":"m","code":"c"}])json", true},
        {"vba_modules_captured", "true", false}},
       [](std::string_view value) { return metadata_payload(value); }},
      {"VbaModule",
       "struct VbaModule",
       {{"name", R"json("m")json", true}, {"code", R"json("c")json", true}},
       [](std::string_view value) {
         return metadata_payload(
             cat({R"json({"sheet_names":[],"cell_count":0,"vba_modules":[)json", value, "]}"}));
       }},
      {"DateTime",
       "struct variant CellValue::DateTime",
       {{"serial", "1.5", true}, {"is_1904", "true", true}},
       [](std::string_view value) {
         return cells_payload(cat({R"json({"0,0":{"DateTime":)json", value, "}}"}));
       }},
  };
}

// Members as an object, leaving out the one at `skip` and appending `extra`.
std::string as_object(const std::vector<Member>& members, size_t skip = SIZE_MAX,
                      std::string_view extra = "") {
  // With the default SIZE_MAX no member is skipped. The extra member goes last, after the members
  // kept.
  std::vector<std::string> parts;
  for (size_t i = 0; i < members.size(); ++i) {
    if (i != skip) parts.push_back(cat({"\"", members[i].key, "\":", members[i].value}));
  }
  if (!extra.empty()) parts.emplace_back(extra);
  return cat({"{", join(parts), "}"});
}

// The first `count` member values as an array.
std::string as_array(const std::vector<Member>& members, size_t count) {
  std::vector<std::string> parts;
  // count must not exceed the number of members. A count of 0 gives [].
  for (size_t i = 0; i < count; ++i) parts.emplace_back(members[i].value);
  return cat({"[", join(parts), "]"});
}

class StructFormTest : public ::testing::TestWithParam<StructForm> {};

TEST_P(StructFormTest, ArrayFormReadsLikeTheObjectForm) {
  const StructForm& form = GetParam();
  core::Result<WorkbookSnapshot> object =
      deserialize_workbook_snapshot(form.place(as_object(form.members)));
  ASSERT_TRUE(object.ok()) << object.error();
  core::Result<WorkbookSnapshot> array =
      deserialize_workbook_snapshot(form.place(as_array(form.members, form.members.size())));
  ASSERT_TRUE(array.ok()) << array.error();
  // The array form in declaration order must give exactly the workbook the object form gives.
  EXPECT_EQ(*array, *object);
}

TEST_P(StructFormTest, MissingRequiredMemberIsNamed) {
  const StructForm& form = GetParam();
  for (size_t i = 0; i < form.members.size(); ++i) {
    const Member& member = form.members[i];
    SCOPED_TRACE(member.key);
    core::Result<WorkbookSnapshot> read =
        deserialize_workbook_snapshot(form.place(as_object(form.members, i)));
    // Leaving out a required member gives the error missing field; leaving out an optional one
    // must still read.
    if (member.required) {
      expect_refused(read, cat({"missing field `", member.key, "`"}));
    } else {
      EXPECT_TRUE(read.ok()) << read.error();
    }
  }
}

TEST_P(StructFormTest, ValueOfAnotherJsonTypeNamesTheStruct) {
  const StructForm& form = GetParam();
  // These are four JSON types that none of the six structs can be. For WorkbookSnapshot the value
  // becomes the entire payload.
  for (const char* value : {"true", "7", R"json("S")json", "null"}) {
    SCOPED_TRACE(value);
    expect_refused(deserialize_workbook_snapshot(form.place(value)), "invalid type",
                   {form.expected});
  }
}

TEST_P(StructFormTest, ShortArrayIsAnInvalidLength) {
  const StructForm& form = GetParam();
  // Only trailing members with a default may be left out, so the array
  // stops short of the last required member.
  size_t last_required = 0;
  for (size_t i = 0; i < form.members.size(); ++i) {
    if (form.members[i].required) last_required = i;
  }
  // For WorkbookMetadata, the last required member is cell_count at index 3. So arrays of 0 and 3
  // elements are refused, the latter with invalid length 3, even though the array holds one more
  // element than cell_count's index.
  for (size_t count : {size_t{0}, last_required}) {
    SCOPED_TRACE(count);
    expect_refused(deserialize_workbook_snapshot(form.place(as_array(form.members, count))),
                   "invalid length " + std::to_string(count) + ",", {form.expected});
  }
}

INSTANTIATE_TEST_SUITE_P(StoredSnapshotReader, StructFormTest, ::testing::ValuesIn(struct_forms()),
                         case_name);

// The top level, a sheet and the metadata refuse a repeated member and skip
// members they do not know, so that newer payloads stay readable.
class StrictStructFormTest : public StructFormTest {};

TEST_P(StrictStructFormTest, RepeatedMemberIsRefused) {
  const StructForm& form = GetParam();
  // Each member in turn is given a second time at the end of an otherwise complete object.
  for (const Member& member : form.members) {
    SCOPED_TRACE(member.key);
    expect_refused(deserialize_workbook_snapshot(form.place(as_object(
                       form.members, SIZE_MAX, cat({"\"", member.key, "\":", member.value})))),
                   cat({"duplicate field `", member.key, "`"}));
  }
}

TEST_P(StrictStructFormTest, UnknownMembersAreSkipped) {
  const StructForm& form = GetParam();
  core::Result<WorkbookSnapshot> plain =
      deserialize_workbook_snapshot(form.place(as_object(form.members)));
  ASSERT_TRUE(plain.ok()) << plain.error();
  // The unknown values hold brackets, braces and escaped quotation marks inside strings, as well
  // as nested containers, so skipping them must follow the JSON structure.
  const std::string earlier = R"json("aa_earlier":{"x":[1,{"y":null}],"s":"}]\"","n":-1.5e-3})json";
  const std::string later = R"json("zz_later":[[],{},"{",false])json";
  const std::string object =
      "{" + earlier + "," + as_object(form.members, SIZE_MAX, later).substr(1);
  core::Result<WorkbookSnapshot> extended = deserialize_workbook_snapshot(form.place(object));
  ASSERT_TRUE(extended.ok()) << extended.error();
  EXPECT_EQ(*extended, *plain);
}

std::vector<StructForm> strict_struct_forms() {
  std::vector<StructForm> forms;
  // The temporary returned by struct_forms lives for the whole loop, so moving forms out of it is
  // valid.
  for (StructForm& form : struct_forms()) {
    const std::string_view name = form.name;
    // Only these three are tested for repeated and unknown members; the other three forms take no
    // part in these two tests.
    if (name == "WorkbookSnapshot" || name == "SheetSnapshot" || name == "WorkbookMetadata") {
      forms.push_back(std::move(form));
    }
  }
  return forms;
}

INSTANTIATE_TEST_SUITE_P(StoredSnapshotReader, StrictStructFormTest,
                         ::testing::ValuesIn(strict_struct_forms()), case_name);

// --- Positions and robustness --------------------------------------------------------------

TEST(StoredSnapshotReader, TrailingCharactersAreReportedWhereTheyStand) {
  const std::string base = one_cell_payload(R"json({"Int":1})json");

  core::Result<WorkbookSnapshot> same_line = deserialize_workbook_snapshot(base + "x");
  ASSERT_FALSE(same_line.ok());
  EXPECT_THAT(same_line.error(), StartsWith("trailing characters"));
  // Columns count from 1, so the x just after a payload of n bytes is at column n + 1.
  EXPECT_THAT(same_line.error(), HasSubstr(" at line 1 column " + std::to_string(base.size() + 1)));

  core::Result<WorkbookSnapshot> later_line = deserialize_workbook_snapshot(base + "\n\n  x");
  ASSERT_FALSE(later_line.ok());
  EXPECT_THAT(later_line.error(), StartsWith("trailing characters"));
  EXPECT_THAT(later_line.error(), HasSubstr(" at line 3 column 3"));
}

TEST(StoredSnapshotReader, DeepNestingIsAnErrorNotACrash) {
  // Nesting far beyond any real payload; the reader must neither recurse
  // through it on the stack nor accept it as a cell value.
  constexpr size_t kDepth = 200000;
  // 200000 opening brackets, then as many closing ones: valid JSON, but nested far deeper than any
  // payload needs.
  const std::string deep = std::string(kDepth, '[') + std::string(kDepth, ']');

  const std::string base = one_cell_payload(R"json({"Int":1})json");

  core::Result<WorkbookSnapshot> in_skipped_member =
      deserialize_workbook_snapshot(add_member(base, "\"deep\":" + deep));
  // Deep nesting in a skipped member may be read or refused; only a refusal needs a position, and
  // the process must not crash.
  if (!in_skipped_member.ok()) {
    EXPECT_THAT(in_skipped_member.error(), ContainsRegex(kPosition));
  }

  // Unclosed brackets must be refused in any case.
  expect_refused(
      deserialize_workbook_snapshot(add_member(base, "\"deep\":" + std::string(kDepth, '['))), "");
  // As a cell value the nested arrays fit no variant, so they must be refused.
  expect_refused(deserialize_workbook_snapshot(cells_payload(cell(deep))), "");
}

}  // namespace
}  // namespace morvek::excel
