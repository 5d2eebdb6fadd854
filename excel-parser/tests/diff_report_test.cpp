/*
 * Tests of the comparison report for stored workbook snapshots: how display_cell_value shows each
 * cell variant, how change_type classifies a cell from what each side holds, how
 * read_stored_envelope reads the capture format and source digest, and how
 * load_snapshot_pair_and_diff orders its faults and writes its JSON. The helpers payload and
 * report_json turn built workbooks into stored payloads, and a pair of payloads into report text
 * or an error string. step_by_step restates the comparison as separate calls, so one test can
 * require the combined reading to give the same reply for many odd envelopes. The last tests pin
 * whole report texts byte for byte.
 */
#include "excel-parser/diff_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "excel-parser/stored_snapshot.h"
#include "excel-parser/tests/snapshot_builder.h"

namespace morvek::excel {
namespace {

using ::testing::HasSubstr;
using testing::make_workbook;
using testing::SheetLayout;
using ::testing::StartsWith;

// Two well-formed 64-character digests that differ, so a payload pair carrying them stands for two
// different source files.
const std::string kHashA(64, 'a');
const std::string kHashB(64, 'b');

// With no hash the payload carries no recovery source, which later leaves original_files_equal
// null. A failed serialization records a test failure and gives empty text, so whatever the caller
// then checks fails as well.
std::string payload(const WorkbookSnapshot& book, std::optional<std::string> hash,
                    uint32_t capture_format = 1) {
  std::optional<RecoverySource> source;
  if (hash) source = RecoverySource{*hash, "xlsx"};
  auto text = serialize_stored_snapshot(capture_format, book, source);
  EXPECT_TRUE(text) << text.error();
  return text ? *text : std::string();
}

// Folds both outcomes into one string, so an expectation on the JSON also prints the error when
// the comparison fails; an "error: " text can never match a report starting with "{".
std::string report_json(std::string_view a, std::string_view b) {
  auto report = load_snapshot_pair_and_diff(a, b);
  return report ? report->json : "error: " + report.error();
}

// Each case pairs a value with its exact shown text; the expected text also labels a failure.
TEST(DisplayCellValue, EveryVariantAsThePageShowsIt) {
  struct Case {
    CellValue value;
    const char* expected;
  };
  const Case cases[] = {
      {EmptyCell{}, ""},
      {StringCell{"a \"b\""}, "a \"b\""},
      {ErrorCell{"Div0"}, "Div0"},
      {DateTimeIsoCell{"2024-01-01T10:00:00"}, "2024-01-01T10:00:00"},
      {DurationIsoCell{"PT36H"}, "PT36H"},
      {IntCell{-3}, "-3"},
      {IntCell{INT64_MIN}, "-9223372036854775808"},
      {BoolCell{true}, "TRUE"},
      {BoolCell{false}, "FALSE"},
      // Floats: shortest digits, never an exponent, no trailing ".0".
      {FloatCell{2.0}, "2"},
      {FloatCell{0.1}, "0.1"},
      {FloatCell{-2.5}, "-2.5"},
      {FloatCell{1e21}, "1000000000000000000000"},
      {FloatCell{1.5e-7}, "0.00000015"},
      {DurationCell{1.5}, "1.5 days (elapsed time)"},
      {DurationCell{0.25}, "0.25 days (elapsed time)"},
      {DurationCell{-1e21}, "-1000000000000000000000 days (elapsed time)"},
      // The 1900 system's phantom leap day.
      {DateTimeCell{60, false}, "1900-02-29 (Excel serial 60)"},
      {DateTimeCell{60.75, false}, "1900-02-29 (Excel serial 60.75)"},
      {DateTimeCell{59.5, false}, "1900-02-28 12:00:00 (serial 59.5, 1900 system)"},
      {DateTimeCell{61, false}, "1900-03-01 00:00:00 (serial 61, 1900 system)"},
      {DateTimeCell{1, false}, "1900-01-01 00:00:00 (serial 1, 1900 system)"},
      {DateTimeCell{0, false}, "1899-12-31 00:00:00 (serial 0, 1900 system)"},
      {DateTimeCell{0.5, false}, "1899-12-31 12:00:00 (serial 0.5, 1900 system)"},
      {DateTimeCell{1.25, false}, "1900-01-01 06:00:00 (serial 1.25, 1900 system)"},
      {DateTimeCell{2.5, false}, "1900-01-02 12:00:00 (serial 2.5, 1900 system)"},
      {DateTimeCell{45292.5, false}, "2024-01-01 12:00:00 (serial 45292.5, 1900 system)"},
      {DateTimeCell{-1.5, false}, "1899-12-29 12:00:00 (serial -1.5, 1900 system)"},
      // The 1904 system has no phantom day; its serial 0 is 1904-01-01.
      {DateTimeCell{0, true}, "1904-01-01 00:00:00 (serial 0, 1904 system)"},
      {DateTimeCell{60, true}, "1904-03-01 00:00:00 (serial 60, 1904 system)"},
      {DateTimeCell{43464.25, true}, "2022-12-31 06:00:00 (serial 43464.25, 1904 system)"},
      {DateTimeCell{-5000.75, true}, "1890-04-23 06:00:00 (serial -5000.75, 1904 system)"},
      // Milliseconds appear only when there are some, rounded to the nearest.
      {DateTimeCell{45292.000005787035, false},
       "2024-01-01 00:00:00.500 (serial 45292.000005787035, 1900 system)"},
      {DateTimeCell{45292.000000011576, false},
       "2024-01-01 00:00:00.001 (serial 45292.000000011576, 1900 system)"},
      {DateTimeCell{45292.00001156713, false},
       "2024-01-01 00:00:00.999 (serial 45292.00001156713, 1900 system)"},
      {DateTimeCell{45292.00001156944, false},
       "2024-01-01 00:00:01 (serial 45292.00001156944, 1900 system)"},
      {DateTimeCell{44927.999999, false},
       "2023-01-01 23:59:59.914 (serial 44927.999999, 1900 system)"},
      // Years past 9999 and before 0 carry a sign and at least four digits.
      {DateTimeCell{2958465, false}, "9999-12-31 00:00:00 (serial 2958465, 1900 system)"},
      {DateTimeCell{2958466, false}, "+10000-01-01 00:00:00 (serial 2958466, 1900 system)"},
      {DateTimeCell{-693960, false}, "0000-01-01 00:00:00 (serial -693960, 1900 system)"},
      {DateTimeCell{-693961, false}, "-0001-12-31 00:00:00 (serial -693961, 1900 system)"},
      // The edges of the calendar, and just past them.
      {DateTimeCell{95052170.9999999, false},
       "+262143-12-31 23:59:59.991 (serial 95052170.9999999, 1900 system)"},
      {DateTimeCell{95052171, false}, "Excel serial 95052171 (1900 system)"},
      {DateTimeCell{-96440090, false}, "-262144-01-01 00:00:00 (serial -96440090, 1900 system)"},
      {DateTimeCell{-96440091, false}, "Excel serial -96440091 (1900 system)"},
      {DateTimeCell{1e20, false}, "Excel serial 100000000000000000000 (1900 system)"},
      {DateTimeCell{-1e20, true}, "Excel serial -100000000000000000000 (1904 system)"},
  };
  for (const Case& c : cases) EXPECT_EQ(display_cell_value(c.value), c.expected) << c.expected;
}

// The largest finite double is far outside the calendar, so it takes the "Excel serial" form,
// which writes every digit: 17 significant digits and then 292 zeros, 309 digits for a value near
// 1.8e308.
TEST(DisplayCellValue, TheLargestSerialsNeverFail) {
  const double max = std::numeric_limits<double>::max();
  EXPECT_EQ(display_cell_value(DateTimeCell{max, false}),
            "Excel serial 17976931348623157" + std::string(292, '0') + " (1900 system)");
  EXPECT_THAT(display_cell_value(DateTimeCell{-max, true}), StartsWith("Excel serial -1797"));
}

TEST(ChangeType, FollowsWhatEachSideHolds) {
  // Which of value (v), formula (f) and number format (n) each side holds.
  struct Case {
    const char* old_side;
    const char* new_side;
    const char* expected;
  };
  // A part held only on the new side makes "added", only on the old side "removed", and anything
  // on both sides "modified"; for example "n" -> "v" is modified though no single part is on both
  // sides.
  const Case cases[] = {
      {"", "v", "added"},     {"", "f", "added"},         {"", "n", "added"},
      {"n", "v", "modified"}, {"n", "f", "modified"},     {"n", "n", "modified"},
      {"n", "", "removed"},   {"v", "", "removed"},       {"f", "", "removed"},
      {"vn", "", "removed"},  {"vn", "n", "modified"},    {"v", "n", "modified"},
      {"f", "v", "modified"}, {"vfn", "vfn", "modified"},
  };
  // The contents stay fixed; only which sides point at them changes, since change_type takes
  // pointers and these cases test presence alone.
  const CellValue value = IntCell{5};
  const std::string formula = "=1";
  const std::string format = "0";
  for (const Case& c : cases) {
    // Sets one pointer for each letter in `has`; pointers for missing letters keep what the
    // default-constructed ChangedCell holds, which the "" cases take as absent.
    auto side = [&](std::string_view has, const CellValue*& cell_value,
                    const std::string*& cell_formula, const std::string*& cell_format) {
      if (has.find('v') != std::string_view::npos) cell_value = &value;
      if (has.find('f') != std::string_view::npos) cell_formula = &formula;
      if (has.find('n') != std::string_view::npos) cell_format = &format;
    };
    ChangedCell cell;
    side(c.old_side, cell.old_value, cell.old_formula, cell.old_format);
    side(c.new_side, cell.new_value, cell.new_formula, cell.new_format);
    EXPECT_EQ(change_type(cell), c.expected) << "'" << c.old_side << "' -> '" << c.new_side << "'";
  }
}

// The old side holds an Empty value, a formula and a format at row 7, column 3; the new side holds
// only a different formula, so the row shows all six texts with null where a side holds nothing.
TEST(DiffReportRow, ShowsValuesAndCopiesTexts) {
  const WorkbookSnapshot a = make_workbook(
      {SheetLayout{"S", {{{7, 3}, EmptyCell{}}}, {{{7, 3}, "=A1"}}, {{{7, 3}, "0.00"}}}});
  const WorkbookSnapshot b = make_workbook({SheetLayout{"S", {}, {{{7, 3}, "=B1"}}}});
  auto report = diff_report(a, b, std::nullopt);
  ASSERT_TRUE(report) << report.error();
  // A present Empty shows as no text; an absent value stays absent.
  EXPECT_THAT(
      report->json,
      HasSubstr(
          R"j("cell_changes":[{"row":7,"col":3,"sheet":"S","old_value":"","new_value":null,)j"
          R"j("old_formula":"=A1","new_formula":"=B1","old_format":"0.00","new_format":null,)j"
          R"j("change_type":"modified"}],)j"));
}

// The reply is an optional digest inside a result: an error refuses the payload, and an empty
// optional means there is no usable digest. digest wraps a content hash in a minimal current
// envelope.
TEST(ReadStoredEnvelope, GivesTheSourceFileDigestWhenWellFormed) {
  const std::string upper(64, 'A');
  const auto digest = [](const std::string& content_hash) {
    return "{\"capture_format\":1,\"sheets\":{},\"recovery_source\":{\"content_hash\":\"" +
           content_hash + "\",\"extension\":\"xlsx\"}}";
  };
  auto lower = read_stored_envelope(digest(std::string(64, 'a')));
  ASSERT_TRUE(lower) << lower.error();
  ASSERT_TRUE(*lower);
  // A hash of 64 'a' characters read as hex gives bytes of 0xaa, and the all-upper-case hash must
  // give the same digest.
  EXPECT_EQ((**lower)[0], 0xaa);
  auto mixed = read_stored_envelope(digest(upper));
  ASSERT_TRUE(mixed && *mixed);
  EXPECT_EQ(**mixed, **lower);

  // No digest, but no refusal either.
  const std::string none[] = {
      digest(std::string(63, 'a')),
      digest(std::string(65, 'a')),
      digest(std::string(63, 'a') + "g"),
      R"j({"capture_format":1,"sheets":{}})j",
      R"j({"capture_format":0,"recovery_source":null})j",
      R"j({"sheets":{}})j",
      // A malformed envelope of a current payload: the full reading judges it.
      R"j({"capture_format":1,"recovery_source":{"content_hash":5}})j",
      R"j({"capture_format":1,"recovery_source":{"content_hash":"x"}} trailing)j",
      "not json",
  };
  // Wrong lengths, a non-hex character, a missing recovery source, an older format, a malformed
  // current envelope and non-JSON all give no digest and no error.
  for (const std::string& text : none) {
    auto result = read_stored_envelope(text);
    ASSERT_TRUE(result) << text << ": " << result.error();
    EXPECT_FALSE(*result) << text;
  }
}

// Any capture_format other than a plain current number is refused with the one message: a larger
// number, one past 32 bits, a repeated member, a string, null, 1.0, a negative, or truncated text.
TEST(ReadStoredEnvelope, RefusesEveryNewerOrUnknownCaptureFormat) {
  // Pins the message's length, so any edit to its text shows up here.
  EXPECT_EQ(kNewerCaptureFormatMessage.size(), 187u);
  const std::string sheets =
      R"j("sheets":{},"metadata":{"sheet_names":[],"cell_count":0,"vba_modules":[]})j";
  const std::string cases[] = {
      "{\"capture_format\":2," + sheets + "}",
      "{" + sheets + ",\"capture_format\":4294967296}",
      // A newer payload whose other members have an unexpected shape must
      // not pass for a current one.
      "{\"capture_format\":2," + sheets + ",\"recovery_source\":\"elsewhere\"}",
      "{\"capture_format\":3," + sheets + ",\"recovery_source\":{\"content_hash\":\"" + kHashA +
          "\"}}",
      "{\"capture_format\":1,\"capture_format\":2," + sheets + "}",
      "{\"capture_format\":\"2\"," + sheets + "}",
      "{\"capture_format\":null," + sheets + "}",
      "{\"capture_format\":1.0," + sheets + "}",
      "{\"capture_format\":-1," + sheets + "}",
      "{\"capture_format\":2,\"sheets\":{",
  };
  for (const std::string& text : cases) {
    auto result = read_stored_envelope(text);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error(), kNewerCaptureFormatMessage) << text;
  }
}

TEST(LoadSnapshotPairAndDiff, ReportsFaultsInOrder) {
  const WorkbookSnapshot book = make_workbook({SheetLayout{"S"}});
  const std::string good = payload(book, kHashA);
  const std::string newer = payload(book, kHashA, 2);
  // Lacks metadata, so its envelope passes but its snapshot cannot be read.
  const std::string broken = R"j({"capture_format":1,"sheets":{}})j";

  // The envelopes of both are read before either snapshot.
  auto result = load_snapshot_pair_and_diff(broken, newer);
  // A is broken and B is newer, yet B's refusal wins, since both envelopes are read before either
  // snapshot.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kNewerCaptureFormatMessage);

  result = load_snapshot_pair_and_diff(broken, broken);
  ASSERT_FALSE(result);
  // With both sides broken, A's fault comes first, with the position the snapshot reader gives.
  EXPECT_EQ(result.error(),
            "Failed to deserialize snapshot A: missing field `metadata` at line 1 column 33");

  result = load_snapshot_pair_and_diff(good, "{\"sheets\":[");
  ASSERT_FALSE(result);
  // A fault on B carries the "snapshot B" prefix instead.
  EXPECT_THAT(result.error(), StartsWith("Failed to deserialize snapshot B: "));
  EXPECT_THAT(result.error(), HasSubstr("line 1 column"));
}

// The comparison as a sequence of its steps, each payload gone over twice:
// both envelopes first, then both snapshots.
core::Result<DiffReport> step_by_step(std::string_view a, std::string_view b) {
  // Both envelopes first: a newer capture format on either side is reported before any snapshot
  // fault.
  auto file_a = read_stored_envelope(a);
  if (!file_a) return file_a.take_error();
  auto file_b = read_stored_envelope(b);
  if (!file_b) return file_b.take_error();
  auto snapshot_a = deserialize_workbook_snapshot(a);
  if (!snapshot_a) return snapshot_a.take_error().prefixed("Failed to deserialize snapshot A: ");
  auto snapshot_b = deserialize_workbook_snapshot(b);
  if (!snapshot_b) return snapshot_b.take_error().prefixed("Failed to deserialize snapshot B: ");
  // Stays empty unless both envelopes gave a digest; then the digests' equality decides, so a
  // payload without a recovery source leads to null.
  std::optional<bool> files_equal;
  if (*file_a && *file_b) files_equal = **file_a == **file_b;
  return diff_report(*snapshot_a, *snapshot_b, files_equal);
}

// The comparison reads each payload once for its snapshot and its envelope
// together; whatever the envelope's members look like, and wherever they
// stand, its reply must be the one of the steps taken one by one.
TEST(LoadSnapshotPairAndDiff, AgreesWithItsStepsTakenOneByOne) {
  // The serialized workbook with its leading `{"capture_format":0,` and closing brace cut off, so
  // the cases can set members around it in any order.
  const std::string body = [] {
    const std::string whole =
        payload(make_workbook({SheetLayout{"S", {{{0, 0}, IntCell{1}}}}}), std::nullopt, 0);
    // {"capture_format":0,<body>}
    const std::string prefix = "{\"capture_format\":0,";
    EXPECT_EQ(whole.substr(0, prefix.size()), prefix);
    return whole.substr(prefix.size(), whole.size() - prefix.size() - 1);
  }();
  const std::string source = "{\"content_hash\":\"" + kHashA + "\",\"extension\":\"xlsx\"}";
  const std::string array_body = [&] {
    // The same two members as the record's array form.
    const size_t metadata = body.find(",\"metadata\":");
    // Offsets 9 and 12 are the lengths of `"sheets":` and `,"metadata":`, so the array keeps the
    // two values and drops their keys.
    return "[" + body.substr(9, metadata - 9) + "," + body.substr(metadata + 12) + "]";
  }();
  // The cases move members about, add whitespace, repeat or escape keys, give wrong types, unknown
  // members, an array form, trailing text and broken JSON.
  const std::vector<std::string> payloads = {
      "{\"capture_format\":1," + body + ",\"recovery_source\":" + source + "}",
      "{" + body + "}",
      "{\"recovery_source\":" + source + "," + body + ",\"capture_format\":1}",
      " { \"capture_format\" : 1 ,\n" + body + ", \"recovery_source\" : " + source + " } \n",
      "{" + body + ",\"capture_format\":2}",
      "{\"capture\\u005fformat\":2," + body + "}",
      "{\"capture_format\":1," + body + ",\"capture_format\":2}",
      "{\"capture_format\":1," + body + ",\"capture_format\":1,\"recovery_source\":" + source + "}",
      "{\"capture_format\":\"1\"," + body + "}",
      "{\"capture_format\":-0," + body + "}",
      "{\"capture_format\":null," + body + "}",
      "{\"capture_format\":1," + body + ",\"recovery_source\":null}",
      "{\"capture_format\":1," + body + ",\"recovery_source\":{\"content_hash\":5}}",
      "{\"capture_format\":1," + body + ",\"recovery_source\":[\"" + kHashA + "\",\"xlsm\"]}",
      "{\"capture_format\":1," + body + ",\"recovery_source\":" + source +
          ",\"recovery_source\":" + source + "}",
      "{\"capture_format\":1," + body + ",\"recovery_source\":{\"extension\":\"x\",\"more\":[{}]," +
          "\"content_hash\":\"" + kHashA + "\"}}",
      "{\"capture_format\":1," + body + ",\"other\":{\"capture_format\":2}}",
      array_body,
      "{\"capture_format\":2," + body + ",\"sheets\":{}}",
      "{\"capture_format\":1," + body + ",\"recovery_source\":" + source + "} x",
      "{\"capture_format\":2,\"sheets\":{\"S\":[1,}}",
      "{\"sheets\":{\"S\":[1,}},\"capture_format\":2}",
      "{\"capture_format\":1,\"sheets\":{}}",
      "not json",
  };
  // A current payload with a digest, the partner for every case.
  const std::string good = payloads[0];
  for (const std::string& text : payloads) {
    for (const auto& [a, b] :
         {std::pair{text, good}, std::pair{good, text}, std::pair{text, text}}) {
      // The reference reply: success must match the whole report, failure the exact error text,
      // both for the one-call comparison and for loading each side separately.
      auto expected = step_by_step(a, b);
      // Each side read on its own, as when the two are read at once.
      for (const auto& actual :
           {load_snapshot_pair_and_diff(a, b),
            diff_loaded_payloads(load_compared_payload(a), load_compared_payload(b))}) {
        ASSERT_EQ(static_cast<bool>(actual), static_cast<bool>(expected)) << a << "\nagainst\n"
                                                                          << b;
        if (expected) {
          EXPECT_EQ(*actual, *expected) << a << "\nagainst\n" << b;
        } else {
          EXPECT_EQ(actual.error(), expected.error()) << a << "\nagainst\n" << b;
        }
      }
    }
  }
}

// original_files_equal is true or false only when both payloads carry a well-formed digest, with
// hex case ignored; a missing or malformed digest on either side gives null.
TEST(LoadSnapshotPairAndDiff, OriginalFilesEqualOnlyWhenBothDigestsAreKnown) {
  const WorkbookSnapshot book = make_workbook({SheetLayout{"S"}});
  const std::string upper_a(64, 'A');
  struct Case {
    std::optional<std::string> hash_a;
    std::optional<std::string> hash_b;
    const char* expected;
  };
  const Case cases[] = {
      {kHashA, kHashA, "true"},       {kHashA, upper_a, "true"},
      {kHashA, kHashB, "false"},      {kHashA, std::nullopt, "null"},
      {std::nullopt, kHashB, "null"}, {"not a hash", kHashB, "null"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(report_json(payload(book, c.hash_a), payload(book, c.hash_b)),
                HasSubstr(std::string("\"original_files_equal\":") + c.expected + ","));
  }
}

// A payload against itself gives empty arrays, no order change, and true for equal files since
// both sides carry kHashA.
TEST(DiffReportJson, SameSnapshotTwice) {
  const std::string text =
      payload(make_workbook({SheetLayout{"S", {{{0, 0}, IntCell{1}}}}}), kHashA);
  EXPECT_EQ(
      report_json(text, text),
      R"j({"added_sheets":[],"removed_sheets":[],"cell_changes":[],"merged_cell_changes":[],)j"
      R"j("sheet_order_change":null,"original_files_equal":true,"vba_changes":[],)j"
      R"j("sheet_visibility_changes":[]})j");
}

// Side A is stored at capture format 0 without visibility, VBA capture or digest; the report then
// gives null rather than an empty array for what A cannot tell, while its cell changes still show.
TEST(DiffReportJson, OlderPayloadsLeaveWhatTheyCannotTellNull) {
  WorkbookSnapshot a = make_workbook({SheetLayout{"S", {{{0, 0}, DurationCell{0.25}}}}});
  WorkbookSnapshot b = make_workbook({SheetLayout{"S", {{{0, 0}, DurationCell{1.5}}}}});
  a.metadata.sheet_visibility.reset();
  a.metadata.vba_modules_captured = false;
  EXPECT_EQ(
      report_json(payload(a, std::nullopt, 0), payload(b, kHashB)),
      R"j({"added_sheets":[],"removed_sheets":[],"cell_changes":[{"row":0,"col":0,"sheet":"S",)j"
      R"j("old_value":"0.25 days (elapsed time)","new_value":"1.5 days (elapsed time)",)j"
      R"j("old_formula":null,"new_formula":null,"old_format":null,"new_format":null,)j"
      R"j("change_type":"modified"}],"merged_cell_changes":[],"sheet_order_change":null,)j"
      R"j("original_files_equal":null,"vba_changes":null,"sheet_visibility_changes":null})j");
}

// The expected rows run by row and then column: A1 loses its value but keeps format "0" on both
// sides, so it is modified; row 3 column 0 has only an old format, so removed; row 4 column 0 is
// new, so added.
TEST(DiffReportJson, EveryKindOfChange) {
  WorkbookSnapshot a = make_workbook({
      SheetLayout{"Data",
                  {{{0, 0}, IntCell{5}},
                   {{0, 1}, FloatCell{2.0}},
                   {{1, 0}, DateTimeCell{60, false}},
                   {{2, 2}, EmptyCell{}}},
                  {{{0, 1}, "=A1*0.4"}},
                  {{{0, 0}, "0"}, {{3, 0}, "0.00"}},
                  {{0, 0, 0, 1}}},
      SheetLayout{"Notes"},
      SheetLayout{"Old \"Q\""},
  });
  (*a.metadata.sheet_visibility)["Old \"Q\""] = SheetVisibility::Hidden;
  // Module1 is the same on both sides, so only Module2 appears, with null old code.
  a.metadata.vba_modules = {{"Module1", "Sub A()\nEnd Sub"}};
  WorkbookSnapshot b = make_workbook({
      SheetLayout{"Notes"},
      SheetLayout{"Data",
                  {{{0, 1}, FloatCell{2.0}},
                   {{1, 0}, DateTimeCell{61, false}},
                   {{2, 2}, StringCell{""}},
                   {{4, 0}, BoolCell{true}}},
                  {{{0, 1}, "=A1*0.5"}},
                  {{{0, 0}, "0"}, {{3, 1}, "0%"}},
                  {{0, 0, 1, 1}}},
      SheetLayout{"New"},
  });
  (*b.metadata.sheet_visibility)["Notes"] = SheetVisibility::VeryHidden;
  // The renamed merge on Data shows as one removed and one added range; Old "Q" is hidden but
  // removed, so it gives no visibility change, while Notes goes from visible to veryHidden.
  b.metadata.vba_modules = {{"Module1", "Sub A()\nEnd Sub"}, {"Module2", "x"}};

  EXPECT_EQ(
      report_json(payload(a, kHashA), payload(b, kHashB)),
      R"j({"added_sheets":["New"],"removed_sheets":["Old \"Q\""],"cell_changes":[)j"
      R"j({"row":0,"col":0,"sheet":"Data","old_value":"5","new_value":null,"old_formula":null,)j"
      R"j("new_formula":null,"old_format":"0","new_format":"0","change_type":"modified"},)j"
      R"j({"row":0,"col":1,"sheet":"Data","old_value":"2","new_value":"2",)j"
      R"j("old_formula":"=A1*0.4","new_formula":"=A1*0.5","old_format":null,"new_format":null,)j"
      R"j("change_type":"modified"},)j"
      R"j({"row":1,"col":0,"sheet":"Data","old_value":"1900-02-29 (Excel serial 60)",)j"
      R"j("new_value":"1900-03-01 00:00:00 (serial 61, 1900 system)","old_formula":null,)j"
      R"j("new_formula":null,"old_format":null,"new_format":null,"change_type":"modified"},)j"
      R"j({"row":2,"col":2,"sheet":"Data","old_value":"","new_value":"","old_formula":null,)j"
      R"j("new_formula":null,"old_format":null,"new_format":null,"change_type":"modified"},)j"
      R"j({"row":3,"col":0,"sheet":"Data","old_value":null,"new_value":null,"old_formula":null,)j"
      R"j("new_formula":null,"old_format":"0.00","new_format":null,"change_type":"removed"},)j"
      R"j({"row":3,"col":1,"sheet":"Data","old_value":null,"new_value":null,"old_formula":null,)j"
      R"j("new_formula":null,"old_format":null,"new_format":"0%","change_type":"added"},)j"
      R"j({"row":4,"col":0,"sheet":"Data","old_value":null,"new_value":"TRUE","old_formula":null,)j"
      R"j("new_formula":null,"old_format":null,"new_format":null,"change_type":"added"}],)j"
      R"j("merged_cell_changes":[)j"
      R"j({"sheet":"Data","range":{"start_row":0,"start_col":0,"end_row":0,"end_col":1},)j"
      R"j("change_type":"removed"},)j"
      R"j({"sheet":"Data","range":{"start_row":0,"start_col":0,"end_row":1,"end_col":1},)j"
      R"j("change_type":"added"}],)j"
      R"j("sheet_order_change":{"old_order":["Data","Notes","Old \"Q\""],)j"
      R"j("new_order":["Notes","Data","New"]},"original_files_equal":false,)j"
      R"j("vba_changes":[{"name":"Module2","old_code":null,"new_code":"x"}],)j"
      R"j("sheet_visibility_changes":[{"sheet":"Notes","old_state":"visible",)j"
      R"j("new_state":"veryHidden"}]})j");
}

}  // namespace
}  // namespace morvek::excel
