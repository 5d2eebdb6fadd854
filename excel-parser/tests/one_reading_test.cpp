// parse_workbook reads each worksheet once for its metadata and its cells
// together; what it answers, snapshot or failure, is what the steps in turn
// answer, under every limit.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "excel-parser/stored_snapshot.h"
#include "excel-parser/tests/package_builder.h"
#include "excel-parser/tests/workbook_fixture.h"
#include "excel-parser/workbook_reader.h"

namespace morvek::excel {
namespace {

using testing::PackageBuilder;
using testing::relationship;

// One sheet of the workbook built below, given by its name and the inner content of its part.
struct Sheet {
  std::string name;
  std::string inner;  // the worksheet part's content; a chart sheet when empty
};

// Worksheets (and chart sheets) in this order, with shared strings ("zero",
// "one", "two") and styles (0 none, 1 a date, 2 a number format).
std::string workbook(const std::vector<Sheet>& sheets) {
  // The styles and shared strings relationships come first. Each sheet then gets rId and a part
  // number k+1, counted across chart sheets and worksheets together. With a chart sheet second,
  // the next worksheet is therefore xl/worksheets/sheet3.xml, and the first worksheet is always
  // sheet1.xml, as the error texts below expect.
  std::string relationships = relationship("rS", testing::kStylesType, "styles.xml") +
                              relationship("rT", testing::kSharedStringsType, "sharedStrings.xml");
  std::string list;
  PackageBuilder package;
  for (size_t k = 0; k < sheets.size(); ++k) {
    const std::string n = std::to_string(k + 1);
    const bool chart = sheets[k].inner.empty();
    const std::string target =
        chart ? "chartsheets/sheet" + n + ".xml" : "worksheets/sheet" + n + ".xml";
    // A chart sheet gets the chart sheet relationship type and a bare <chartsheet/> part, so it
    // holds no cells.
    relationships +=
        relationship("rId" + n, chart ? testing::kChartsheetType : testing::kWorksheetType, target);
    list += testing::sheet(sheets[k].name, "rId" + n);
    package.add("xl/" + target, chart ? "<chartsheet/>" : testing::worksheet_part(sheets[k].inner));
  }
  package.add("xl/_rels/workbook.xml.rels", testing::relationships_part(relationships));
  package.add("xl/workbook.xml", testing::workbook_part(list));
  package.add(
      "xl/styles.xml",
      testing::styles_part("<numFmts><numFmt numFmtId=\"164\" formatCode=\"0.000\"/></numFmts>"
                           "<cellXfs><xf/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/></cellXfs>"));
  package.add(
      "xl/sharedStrings.xml",
      testing::shared_strings_part("<si><t>zero</t></si><si><t>one</t></si><si><t>two</t></si>"));
  return package.bytes();
}

// Folds either outcome into one string so that two parses compare with a single equality, down to
// the exact error text. A serialization failure gets its own prefix so that it cannot pass for a
// parse error.
std::string answer(const core::Result<WorkbookSnapshot>& parsed) {
  if (!parsed) return "error: " + parsed.error();
  auto text = serialize_stored_snapshot(kCurrentCaptureFormat, *parsed, {});
  return text ? *text : "serialize error: " + text.error();
}

std::string sheet_data(const std::string& rows) { return "<sheetData>" + rows + "</sheetData>"; }

// Cells for most value paths in one sheet. They cover a shared string, a date-styled number,
// formulas with a numeric and an empty text result, a styled cell with no value, a row with
// customFormat and style 2, a boolean, an error value and an inline string.
const std::string kGood = sheet_data(
    "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" s=\"1\"><v>45000</v></c>"
    "<c r=\"C1\" s=\"2\"><f>B1*2</f><v>90000</v></c><c r=\"D1\" t=\"str\"><f>A1&amp;\"\"</f>"
    "<v></v></c><c r=\"E1\" s=\"2\"/></row>"
    "<row r=\"2\" customFormat=\"1\" s=\"2\"><c r=\"A2\"><v>2</v></c><c r=\"B2\" t=\"b\"><v>1</v>"
    "</c><c r=\"C2\" t=\"e\"><v>#N/A</v></c><c r=\"D2\" t=\"inlineStr\"><is><t>in line</t></is>"
    "</c></row>");

// Built once on first use. The name prefixes "worksheets" and "cells" mark the two cases that must
// parse without limits. The others each plant one or two faults, sometimes in different sheets or
// in tags the cell reader skips, so the order in which faults are reported is compared too.
const std::vector<std::pair<const char*, std::vector<Sheet>>>& cases() {
  static const std::vector<std::pair<const char*, std::vector<Sheet>>> all = {
      {"worksheets, a chart sheet, columns and merged ranges",
       {{"Data", "<cols><col min=\"2\" max=\"3\" style=\"2\"/></cols>" + kGood +
                     "<mergeCells><mergeCell ref=\"A5:B6\"/><mergeCell ref=\"A3\"/></mergeCells>"},
        {"Chart", ""},
        {"More",
         sheet_data("<row><c><v>1</v></c><c t=\"s\"><v>2</v></c><c s=\"1\"><v>3</v></c></row>"
                    "<row><c/><c><f t=\"shared\" ref=\"B2:B3\" si=\"0\">A2+1</f><v>2</v></c>"
                    "</row><row><c><v>5</v></c><c><f t=\"shared\" si=\"0\"/><v>6</v></c></row>"
                    "<row r=\"9\"><c r=\"C9\" s=\"0\"><v>1</v></c></row>")}}},
      {"cells out of order",
       {{"Data", sheet_data("<row r=\"3\"><c r=\"B3\"><f>1</f><v>1</v></c></row>"
                            "<row r=\"1\"><c r=\"C1\" t=\"s\"><v>1</v></c><c r=\"A1\" s=\"2\">"
                            "<v>3</v></c></row>")}}},
      {"a bad value before a duplicate cell in one sheet",
       {{"Data", sheet_data("<row r=\"1\"><c r=\"A1\"><v>oops</v></c><c r=\"B1\"><v>1</v></c>"
                            "<c r=\"A1\"><v>2</v></c></row>")}}},
      {"a bad value in the first sheet, a bad style in the second",
       {{"Data", sheet_data("<row r=\"1\"><c r=\"A1\"><v>NaN</v></c></row>")},
        {"More", sheet_data("<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\" s=\"9\"><v>1</v></c>"
                            "</row>")}}},
      {"a bad formula and a reversed merged range",
       {{"Data",
         sheet_data("<row r=\"1\"><c r=\"A1\"><f t=\"shared\" si=\"x\"/><v>1</v></c></row>") +
             "<mergeCells><mergeCell ref=\"B2:A1\"/></mergeCells>"}}},
      {"a value element credited to a cell after it ended",
       {{"Data", sheet_data("<row r=\"1\"><c r=\"A1\" t=\"str\"/><x><c><v>a</v></c></x>"
                            "<c r=\"B1\"><v>1</v></c></row>")}}},
      {"a malformed attribute on a tag the cells do not look at",
       {{"Data", "<sheetViews a=\"1\" a=\"2\"/>" + kGood},
        {"More", sheet_data("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>")}}},
      {"a bad reference in an attribute of a tag the cells do not look at",
       {{"Data", kGood + "<pageSetup x=\"&bad;\"/>"}}},
      {"rows past the grid and bad column ranges",
       {{"Data", kGood},
        {"More", "<cols><col min=\"0\" max=\"2\" style=\"1\"/></cols>" +
                     sheet_data("<row r=\"1\"><c><v>1</v></c></row>")}}},
      {"a truncated part after good cells",
       {{"Data", kGood}, {"More", "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c>"}}},
  };
  return all;
}

TEST(OneReading, AnswersWhatTheStepsInTurnAnswer) {
  for (const auto& [what, sheets] : cases()) {
    const std::string bytes = workbook(sheets);
    // One default CaptureLimits, then one per max_cells from 0 to 12 and one per max_text_bytes
    // from 0 to 80, each leaving the other field at its default: 95 runs per case.
    std::vector<CaptureLimits> all_limits(1);
    for (uint64_t cells = 0; cells <= 12; ++cells) {
      all_limits.emplace_back().max_cells = cells;
    }
    for (uint64_t text = 0; text <= 80; ++text) {
      all_limits.emplace_back().max_text_bytes = text;
    }
    // Only these cases must succeed with default limits. This keeps the comparison below from
    // merely matching two errors for the workbooks meant to be good.
    if (std::string_view(what).starts_with("worksheets") ||
        std::string_view(what).starts_with("cells")) {
      ASSERT_TRUE(parse_workbook(bytes)) << what;
    }
    for (const CaptureLimits& limits : all_limits) {
      // The step-by-step reading is the reference. The single reading must give the same snapshot
      // text, or the same error message, under every limit.
      const std::string expected = answer(parse_workbook_step_by_step(bytes, limits));
      ASSERT_EQ(answer(parse_workbook(bytes, limits)), expected)
          << what << "\nmax_cells " << limits.max_cells << ", max_text_bytes "
          << limits.max_text_bytes;
    }
  }
}

TEST(OneReading, AMetadataFailureComesBeforeACellFailureEarlierInTheSheet) {
  // The value of A1 cannot be read, but the metadata, read first when the
  // steps are taken in turn, refuses the repeated cell after it.
  const std::string bytes = workbook(
      {{"Data",
        sheet_data("<row r=\"1\"><c r=\"A1\"><v>oops</v></c><c r=\"A1\"><v>2</v></c></row>")}});
  // Reading the value of A1 first would report "oops". The duplicate A1 found by the metadata pass
  // has to win instead.
  auto parsed = parse_workbook(bytes);
  ASSERT_FALSE(parsed);
  // Rows and columns in the message are one-based, so A1 is row 1, column 1.
  EXPECT_EQ(parsed.error(), "Invalid xl/worksheets/sheet1.xml: Duplicate cell at row 1, column 1");

  // Likewise across sheets: the second sheet's metadata before the first
  // sheet's values.
  const std::string two =
      workbook({{"Data", sheet_data("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>7</v></c></row>")},
                {"More", sheet_data("<row r=\"0\"/>")}});
  // Sheet 1 refers to shared string 7, past the three strings, yet sheet 2's row r="0" is reported
  // first.
  auto second = parse_workbook(two);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Invalid xl/worksheets/sheet2.xml: Invalid row");
}

// A1 is declared t="str" and closes with no value. The <v> inside the stray <c> under <x> is
// credited to A1 by the metadata.
TEST(OneReading, KeepsAnEmptyValueCreditedToItsCellLater) {
  // The value element of the stray c element counts for A1 in the metadata:
  // A1 is kept as empty text, as when the metadata is read first.
  const std::string bytes = workbook(
      {{"Data", sheet_data("<row r=\"1\"><c r=\"A1\" t=\"str\"/><x><c><v>a</v></c></x></row>")}});
  auto parsed = parse_workbook(bytes);
  ASSERT_TRUE(parsed) << parsed.error();
  // The lookup key is zero-based, so {0, 0} is A1.
  const CellValue* a1 = parsed->sheets.at("Data").cells.find({0, 0});
  ASSERT_NE(a1, nullptr);
  // Empty text, not the "a" of the stray value element.
  EXPECT_EQ(*a1, CellValue(StringCell{}));
  EXPECT_EQ(answer(parsed), answer(parse_workbook_step_by_step(bytes, CaptureLimits{})));
}

// Each sheet has 4 rows of 2 cells, 16 cells in all. Every limit tried is below 16: 8 lets the
// first sheet fit exactly, and 15 is one short. Each must still fail with a message quoting the
// limit.
TEST(OneReading, AWorkbookOverTheCellLimitFailsAtTheMetadataCount) {
  std::string rows;
  for (int r = 1; r <= 4; ++r) {
    rows += "<row r=\"" + std::to_string(r) + "\"><c><v>1</v></c><c><v>2</v></c></row>";
  }
  const std::string bytes = workbook({{"Data", sheet_data(rows)}, {"More", sheet_data(rows)}});
  for (const uint64_t cells : {uint64_t{7}, uint64_t{8}, uint64_t{15}}) {
    CaptureLimits limits;
    limits.max_cells = cells;
    auto parsed = parse_workbook(bytes, limits);
    ASSERT_FALSE(parsed) << cells;
    EXPECT_EQ(parsed.error(), "Workbook too large to capture: it has too many cells (more than " +
                                  std::to_string(cells) +
                                  "). Tracking is disabled for this workbook.");
  }
}

}  // namespace
}  // namespace morvek::excel
