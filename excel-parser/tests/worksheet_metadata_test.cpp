/*
 * Tests read_worksheet_metadata. It follows the workbook relationships and sheet list to each
 * worksheet part and to the styles part. For each sheet name it returns the cells holding a v
 * element, each formatted cell's number-format text, the merged ranges and whether a formula
 * appears. Helpers build one- or two-sheet packages, run the reader with a fresh CaptureBudget,
 * and flatten a sheet's metadata into one line so a table row states the whole result. The budget
 * spans all sheets of one read and is charged for cells, merged ranges, styles and format text.
 * Exceeding a limit gives a too-large error passed through unchanged.
 */
#include "excel-parser/worksheet_metadata.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "excel-parser/tests/package_builder.h"
#include "excel-parser/tests/workbook_fixture.h"

namespace morvek::excel {
namespace {

using testing::kChartsheetType;
using testing::kHyperlinkType;
using testing::kStylesType;
using testing::kThemeType;
using testing::kWorksheetType;
using testing::OpenedPackage;
using testing::PackageBuilder;
using testing::relationship;
using testing::relationships_part;
using testing::sheet;
using testing::workbook_part;
using testing::worksheet_part;

// Turns a zero-based position into an A1 address with bijective base 26. For col 27, n starts at
// 28: (28-1)%26 is 1, giving 'B'. Then n becomes 27/26 = 1 and gives 'A', so the result is "AB".
std::string address(CellPosition position) {
  std::string letters;
  for (uint32_t n = position.col + 1; n > 0; n = (n - 1) / 26) {
    letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
  }
  // CellPosition rows are zero-based, so row 0 prints as 1.
  return letters + std::to_string(position.row + 1);
}

// One line that shows everything the reader found for a sheet, so a table of
// cases can state its expectation in full.
std::string describe(const WorksheetMetadata& metadata) {
  std::string out = "values:";
  // value_cells comes out in row-then-column order whatever the document order, so the text
  // depends only on which cells were found.
  for (const CellPosition& position : metadata.value_cells) {
    out += ' ';
    out += address(position);
  }
  out += " | formats:";
  // number_formats also iterates in row-then-column order, pairing each address with its format
  // text.
  for (const auto& [position, format] : metadata.number_formats) {
    out += ' ';
    out += address(position);
    out += '=';
    out += format;
  }
  out += " | merged:";
  // Every range prints as start:end, so a one-cell range shows as A1:A1.
  for (const MergedCellRange& range : metadata.merged_cells) {
    out += ' ';
    out += address({range.start_row, range.start_col});
    out += ':';
    out += address({range.end_row, range.end_col});
  }
  // The marker appears only when a formula was seen, so most expectations end at "merged:".
  if (metadata.has_formulas) out += " | formulas";
  return out;
}

// Each call opens its own package and budget, so limits and usage never carry over between reads.
core::Result<WorksheetMetadataMap> read(const PackageBuilder& builder,
                                        const CaptureLimits& limits = {}) {
  const OpenedPackage package(builder.bytes());
  CaptureBudget budget{limits};
  return read_worksheet_metadata(package.archive(), budget);
}

// Reads a one-sheet workbook and describes Sheet1, or gives the error text.
std::string read_sheet(const std::string& worksheet_inner,
                       const std::optional<std::string>& styles_inner = {}) {
  // Passing nullopt builds the workbook without a styles part. A string becomes the styles part's
  // inner XML.
  auto result = read(testing::one_sheet_workbook(worksheet_inner, styles_inner));
  if (!result) return "error: " + result.error();
  // Catches a reader that adds, drops or renames sheets before Sheet1 is described.
  if (result->size() != 1 || !result->contains("Sheet1")) return "unexpected sheets";
  return describe(result->at("Sheet1"));
}

// Styles: 0 none, 1 "fmt-one", 2 "fmt-two", 3 "fmt-three", 4 "fmt-four".
const std::string kFiveStyles =
    "<numFmts count=\"4\">"
    "<numFmt numFmtId=\"164\" formatCode=\"fmt-one\"/>"
    "<numFmt numFmtId=\"165\" formatCode=\"fmt-two\"/>"
    "<numFmt numFmtId=\"166\" formatCode=\"fmt-three\"/>"
    "<numFmt numFmtId=\"167\" formatCode=\"fmt-four\"/>"
    "</numFmts><cellXfs count=\"5\"><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/>"
    "<xf numFmtId=\"165\"/><xf numFmtId=\"166\"/><xf numFmtId=\"167\"/></cellXfs>";

struct SheetCase {
  const char* what;
  std::string worksheet;
  std::string expected;
};

// All rows of a table share one styles setting.
void run_cases(const std::vector<SheetCase>& cases, const std::optional<std::string>& styles) {
  for (const SheetCase& c : cases) {
    EXPECT_EQ(read_sheet(c.worksheet, styles), c.expected) << c.what;
  }
}

// A row without r follows the previous row, and the first such row is row 1. A cell without r
// takes the column after the previous cell of its row, starting at A. A c counts as a cell only
// under a row, and a row outside sheetData gets no row number, so its cells fail as out of bounds.
// Elements match by local name, so prefixes don't matter.
TEST(WorksheetMetadata, PlacesCellsFromRowsAndTheRunningColumn) {
  run_cases(
      {
          {"row after row 5 is row 6, cells run from A",
           "<sheetData><row r=\"5\"><c r=\"A5\"><v>1</v></c></row>"
           "<row><c><v>1</v></c><c><v>2</v></c></row></sheetData>",
           "values: A5 A6 B6 | formats: | merged:"},
          {"a cell after D6 is E6",
           "<sheetData><row r=\"6\"><c r=\"D6\"><v>1</v></c><c><v>2</v></c></row></sheetData>",
           "values: D6 E6 | formats: | merged:"},
          {"first row without r is row 1",
           "<sheetData><row><c><v>1</v></c></row><row><c><v/></c></row></sheetData>",
           "values: A1 A2 | formats: | merged:"},
          {"the running column restarts with each row",
           "<sheetData><row r=\"2\"><c r=\"C2\"/><c><v>1</v></c></row>"
           "<row r=\"4\"><c><v>1</v></c></row></sheetData>",
           "values: D2 A4 | formats: | merged:"},
          {"prefixed elements are recognised by local name",
           "<x:sheetData xmlns:x=\"urn:x\"><x:row><x:c x:r=\"B1\"><x:v>1</x:v></x:c></x:row>"
           "</x:sheetData>",
           "values: B1 | formats: | merged:"},
          {"a cell after XFD1 is outside the sheet",
           "<sheetData><row><c r=\"XFD1\"/><c/></row></sheetData>",
           "error: Invalid xl/worksheets/sheet1.xml: Cell outside worksheet bounds"},
          {"a cell under a row that is not in sheetData has no row number",
           "<other><row><c/></row></other>",
           "error: Invalid xl/worksheets/sheet1.xml: Cell outside worksheet bounds"},
          {"c outside a row is not a cell", "<sheetData><c r=\"bad\"/></sheetData>",
           "values: | formats: | merged:"},
          {"last row of the grid",
           "<sheetData><row r=\"1048576\"><c><v>1</v></c></row></sheetData>",
           "values: A1048576 | formats: | merged:"},
      },
      std::nullopt);
}

// Rows run 1 to 1048576 and columns A to XFD. Addresses must be upper case and without $. A row
// without r after row 1048576 would be row 1048577 and is refused. Unparseable r or s values are
// reported with their raw text.
TEST(WorksheetMetadata, RefusesRowsAndAddressesOutsideTheGrid) {
  const std::string prefix = "error: Invalid xl/worksheets/sheet1.xml: ";
  run_cases(
      {
          {"row 0", "<sheetData><row r=\"0\"/></sheetData>", prefix + "Invalid row"},
          {"row 1,048,577", "<sheetData><row r=\"1048577\"/></sheetData>", prefix + "Invalid row"},
          {"row after the last one", "<sheetData><row r=\"1048576\"/><row/></sheetData>",
           prefix + "Invalid row"},
          {"row number not a number", "<sheetData><row r=\"x\"/></sheetData>",
           prefix + "Invalid r: x"},
          {"column XFE", "<sheetData><row><c r=\"XFE1\"/></row></sheetData>",
           prefix + "Invalid cell address XFE1"},
          {"lower case", "<sheetData><row><c r=\"a1\"/></row></sheetData>",
           prefix + "Invalid cell address a1"},
          {"absolute", "<sheetData><row><c r=\"$A$1\"/></row></sheetData>",
           prefix + "Invalid cell address $A$1"},
          {"bad style", "<sheetData><row><c s=\"-1\"/></row></sheetData>",
           prefix + "Invalid s: -1"},
      },
      std::nullopt);
}

// Repeats are found wherever the earlier cell appeared. The message names the first repeat met in
// document order, with a one-based row and column.
TEST(WorksheetMetadata, ReportsTheFirstRepeatedCellInDocumentOrder) {
  const std::string prefix = "error: Invalid xl/worksheets/sheet1.xml: ";
  // Example of the explicit-then-inferred case: B1 is given first, then a second row r="1" starts
  // again at A1, so its second c is B1 and fails as column 2.
  run_cases(
      {
          {"A1 twice", "<sheetData><row><c r=\"A1\"/><c r=\"A1\"/></row></sheetData>",
           prefix + "Duplicate cell at row 1, column 1"},
          {"explicit then inferred",
           "<sheetData><row><c r=\"B1\"/></row><row r=\"1\"><c/><c/></row>"
           "</sheetData>",
           prefix + "Duplicate cell at row 1, column 2"},
          {"out of order, repeating an earlier cell",
           "<sheetData><row r=\"3\"><c r=\"C3\"/></row><row r=\"1\"><c r=\"A1\"/><c r=\"B1\"/>"
           "</row><row r=\"2\"><c r=\"A2\"/><c r=\"A1\"/><c r=\"C3\"/></row></sheetData>",
           prefix + "Duplicate cell at row 1, column 1"},
          {"out of order, repeating an out-of-order cell",
           "<sheetData><row r=\"9\"><c r=\"A9\"/></row><row r=\"5\"><c r=\"E5\"/>"
           "<c r=\"E5\"/></row></sheetData>",
           prefix + "Duplicate cell at row 5, column 5"},
          {"back in order after an out-of-order cell",
           "<sheetData><row r=\"9\"><c r=\"A9\"/></row><row r=\"5\"><c r=\"E5\"/></row>"
           "<row r=\"10\"><c r=\"A10\"/><c r=\"A9\"/></row></sheetData>",
           prefix + "Duplicate cell at row 9, column 1"},
          {"the first repeat is named, not a later one",
           "<sheetData><row r=\"2\"><c r=\"B2\"/><c r=\"A2\"/><c r=\"A2\"/><c r=\"B2\"/>"
           "</row></sheetData>",
           prefix + "Duplicate cell at row 2, column 1"},
          // Neighbouring cells of a row are remembered as one run: a repeat
          // is found at either end of a run and inside it, and a cell just
          // outside a run, or in the next row, is new.
          {"out of order, inside a run",
           "<sheetData><row r=\"1\"><c r=\"B1\"/><c r=\"C1\"/><c r=\"D1\"/></row>"
           "<row r=\"2\"><c r=\"A2\"/><c r=\"C1\"/></row></sheetData>",
           prefix + "Duplicate cell at row 1, column 3"},
          {"out of order, the neighbours of runs are new and a run's last cell is a repeat",
           "<sheetData><row r=\"1\"><c r=\"B1\"/><c r=\"C1\"/><c r=\"E1\"/><c r=\"F1\"/>"
           "</row><row r=\"2\"><c r=\"XFD2\"/></row><row r=\"3\"><c r=\"A3\"/>"
           "<c r=\"A1\"/><c r=\"D1\"/><c r=\"G1\"/><c r=\"XFC2\"/><c r=\"F1\"/>"
           "</row></sheetData>",
           prefix + "Duplicate cell at row 1, column 6"},
          {"out of order, the start of a run",
           "<sheetData><row r=\"4\"><c r=\"C4\"/><c r=\"D4\"/></row><row r=\"5\">"
           "<c r=\"B4\"/><c r=\"C4\"/></row></sheetData>",
           prefix + "Duplicate cell at row 4, column 3"},
          {"a run reaching the last column, then the next row's first cell, then a repeat",
           "<sheetData><row r=\"7\"><c r=\"XFC7\"/><c r=\"XFD7\"/></row><row r=\"8\">"
           "<c r=\"A8\"/><c r=\"B8\"/><c r=\"XFD7\"/></row></sheetData>",
           prefix + "Duplicate cell at row 7, column 16384"},
          {"the last cell of the grid, twice",
           "<sheetData><row><c r=\"XFD1048576\"/><c r=\"XFD1048576\"/></row></sheetData>",
           prefix + "Duplicate cell at row 1048576, column 16384"},
      },
      std::nullopt);
}

// Cells listed out of row order come back sorted. A cell's s maps through cellXfs to a format: s=1
// picks xf 1, then numFmtId 164, then "fmt-one". A1's empty v still counts as a value.
TEST(WorksheetMetadata, KeepsOutOfOrderCellsInPositionOrder) {
  EXPECT_EQ(read_sheet("<sheetData><row r=\"3\"><c r=\"B3\" s=\"1\"><v>1</v></c></row>"
                       "<row r=\"1\"><c r=\"C1\" s=\"2\"><v>1</v></c><c r=\"A1\" s=\"3\"><v/></c>"
                       "</row><row r=\"2\"><c r=\"A2\"><v>1</v></c></row></sheetData>",
                       kFiveStyles),
            "values: A1 C1 A2 B3 | formats: A1=fmt-three C1=fmt-two B3=fmt-one | merged:");
}

// The cell's s wins. Otherwise, a row with customFormat set to 1 or "true" and an s gives that
// style to each of its cells. Otherwise the column style applies. Style 0 has no format and adds
// nothing. A row's s is not parsed unless customFormat is set.
TEST(WorksheetMetadata, TakesTheStyleOfTheCellThenRowThenColumn) {
  // min and max are one-based, so C to E take style 1. The later col overwrites D with style 2,
  // and column A has a width but no style.
  const std::string cols =
      "<cols><col min=\"3\" max=\"5\" style=\"1\"/><col min=\"4\" max=\"4\" style=\"2\"/>"
      "<col min=\"1\" max=\"1\" width=\"9\"/></cols>";
  run_cases(
      {
          {"cell s beats row and column",
           cols +
               "<sheetData><row customFormat=\"1\" s=\"4\"><c r=\"C1\" s=\"3\"/></row></sheetData>",
           "values: | formats: C1=fmt-three | merged:"},
          {"row style with customFormat 1",
           cols + "<sheetData><row customFormat=\"1\" s=\"4\"><c r=\"C1\"/><c r=\"A1\"/></row>"
                  "</sheetData>",
           "values: | formats: A1=fmt-four C1=fmt-four | merged:"},
          {"customFormat true is the same",
           "<sheetData><row customFormat=\"true\" s=\"4\"><c/></row></sheetData>",
           "values: | formats: A1=fmt-four | merged:"},
          {"customFormat 0: column styles, later col overwrites D only",
           cols + "<sheetData><row customFormat=\"0\" s=\"4\"><c r=\"B1\"/><c/><c/><c/><c/>"
                  "</row></sheetData>",
           "values: | formats: C1=fmt-one D1=fmt-two E1=fmt-one | merged:"},
          {"no customFormat: column styles",
           cols + "<sheetData><row s=\"4\"><c r=\"E1\"/></row></sheetData>",
           "values: | formats: E1=fmt-one | merged:"},
          {"customFormat 1 without s: column styles",
           cols + "<sheetData><row customFormat=\"1\"><c r=\"D1\"/><c/><c/></row></sheetData>",
           "values: | formats: D1=fmt-two E1=fmt-one | merged:"},
          {"the row style ends with its row",
           "<sheetData><row customFormat=\"1\" s=\"4\"><c/></row><row><c/></row></sheetData>",
           "values: | formats: A1=fmt-four | merged:"},
          {"neither: style 0, no format", "<sheetData><row><c/></row></sheetData>",
           "values: | formats: | merged:"},
          {"a formatted cell without a value still has its format",
           "<sheetData><row><c s=\"1\"/><c s=\"2\"><v>3</v></c></row></sheetData>",
           "values: B1 | formats: A1=fmt-one B1=fmt-two | merged:"},
          {"an unparsed s on a row without customFormat is never read",
           "<sheetData><row s=\"zz\"><c/></row></sheetData>", "values: | formats: | merged:"},
          {"the last column",
           "<cols><col min=\"16384\" max=\"16384\" style=\"3\"/></cols>"
           "<sheetData><row><c r=\"XFD1\"/></row></sheetData>",
           "values: | formats: XFD1=fmt-three | merged:"},
      },
      kFiveStyles);
}

// Only col elements with a style are checked: 1 <= min <= max <= 16384 must hold, and min, max and
// style must be whole numbers. A col outside cols is not read.
TEST(WorksheetMetadata, ChecksStyledColumnDefinitions) {
  const std::string prefix = "error: Invalid xl/worksheets/sheet1.xml: ";
  run_cases(
      {
          {"unstyled col with min 0 is ignored", "<cols><col min=\"0\" max=\"x\"/></cols>",
           "values: | formats: | merged:"},
          {"styled col with min 0", "<cols><col min=\"0\" max=\"1\" style=\"1\"/></cols>",
           prefix + "Invalid column range"},
          {"max past XFD", "<cols><col min=\"1\" max=\"16385\" style=\"1\"/></cols>",
           prefix + "Invalid column range"},
          {"reversed", "<cols><col min=\"5\" max=\"4\" style=\"1\"/></cols>",
           prefix + "Invalid column range"},
          {"no min", "<cols><col max=\"4\" style=\"1\"/></cols>", prefix + "Missing column min"},
          {"no max", "<cols><col min=\"4\" style=\"1\"/></cols>", prefix + "Missing column max"},
          {"bad style", "<cols><col min=\"1\" max=\"1\" style=\"one\"/></cols>",
           prefix + "Invalid style: one"},
          {"bad min", "<cols><col min=\"1.5\" max=\"1\" style=\"1\"/></cols>",
           prefix + "Invalid min: 1.5"},
          {"col outside cols is ignored", "<col min=\"0\" max=\"0\" style=\"1\"/>",
           "values: | formats: | merged:"},
      },
      kFiveStyles);
}

// The limit counts styled col elements, not the columns they cover: 16384 styled elements on
// column A pass, and a 16385th is refused.
TEST(WorksheetMetadata, AcceptsAtMost16384StyledColElements) {
  std::string cols;
  for (int i = 0; i < 16384; ++i) cols += "<col min=\"1\" max=\"1\" style=\"1\"/>";
  // Unstyled col elements are not counted.
  EXPECT_EQ(read_sheet("<cols>" + cols + "<col min=\"1\" max=\"1\"/></cols>", kFiveStyles),
            "values: | formats: | merged:");
  EXPECT_EQ(
      read_sheet("<cols>" + cols + "<col min=\"1\" max=\"1\" style=\"1\"/></cols>", kFiveStyles),
      "error: Invalid xl/worksheets/sheet1.xml: Too many column definitions");
}

// A v marks its cell as holding a value even when empty, and two v count once. An inline string
// does not count. A v outside a cell, or an f not under a c, is ignored.
TEST(WorksheetMetadata, RecordsValueElementsAndFormulas) {
  run_cases(
      {
          {"an empty v counts", "<sheetData><row><c><v/></c><c><v></v></c></row></sheetData>",
           "values: A1 B1 | formats: | merged:"},
          {"an inline string is not a value element",
           "<sheetData><row><c t=\"inlineStr\"><is><t>x</t></is></c></row></sheetData>",
           "values: | formats: | merged:"},
          {"two v in one cell count once",
           "<sheetData><row><c><v>1</v><v>2</v></c></row></sheetData>",
           "values: A1 | formats: | merged:"},
          {"v before any cell is ignored", "<c><v>1</v></c>", "values: | formats: | merged:"},
          {"a formula", "<sheetData><row><c><f>1+1</f><v>2</v></c></row></sheetData>",
           "values: A1 | formats: | merged: | formulas"},
          {"an f not under c is no formula", "<sheetData><row><f>1</f></row></sheetData>",
           "values: | formats: | merged:"},
      },
      std::nullopt);
}

// ref is split at its first colon, and a single address is a one-cell range. A range whose end
// precedes its start in row or column is refused. Stored ranges are sorted by start then end, with
// duplicates dropped, so A1:A2 precedes A1:B2: starts tie and A2's column is smaller.
TEST(WorksheetMetadata, ReadsMergedRanges) {
  const std::string prefix = "error: Invalid xl/worksheets/sheet1.xml: ";
  run_cases(
      {
          {"one cell", "<mergeCells><mergeCell ref=\"A1\"/></mergeCells>",
           "values: | formats: | merged: A1:A1"},
          {"ordered row first, duplicates removed",
           "<mergeCells><mergeCell ref=\"A2:A3\"/><mergeCell ref=\"A1:B2\"/>"
           "<mergeCell ref=\"B1:C1\"/><mergeCell ref=\"A1:B2\"/><mergeCell ref=\"A1:A2\"/>"
           "</mergeCells>",
           "values: | formats: | merged: A1:A2 A1:B2 B1:C1 A2:A3"},
          {"split at the first colon", "<mergeCells><mergeCell ref=\"A1:B2:C3\"/></mergeCells>",
           prefix + "Invalid cell address B2:C3"},
          {"reversed", "<mergeCells><mergeCell ref=\"B2:A1\"/></mergeCells>",
           prefix + "Reversed merged range B2:A1"},
          {"reversed columns only", "<mergeCells><mergeCell ref=\"B1:A5\"/></mergeCells>",
           prefix + "Reversed merged range B1:A5"},
          {"bad first half", "<mergeCells><mergeCell ref=\"a1:B2\"/></mergeCells>",
           prefix + "Invalid cell address a1"},
          {"bad second half", "<mergeCells><mergeCell ref=\"A1:\"/></mergeCells>",
           prefix + "Invalid cell address "},
          {"no ref", "<mergeCells><mergeCell/></mergeCells>", prefix + "Missing ref"},
          {"mergeCell outside mergeCells is ignored", "<mergeCell ref=\"zz\"/>",
           "values: | formats: | merged:"},
      },
      std::nullopt);
}

// A style index must be below the number of cellXfs entries, and without a styles part only 0
// exists. The check covers cell, row and column styles. The largest 32-bit value still parses as
// an index but is missing.
TEST(WorksheetMetadata, StyleIndexMustExistInTheFormatTable) {
  // Without a styles part the table holds one style, 0, without format.
  EXPECT_EQ(read_sheet("<sheetData><row><c s=\"0\"/></row></sheetData>"),
            "values: | formats: | merged:");
  EXPECT_EQ(read_sheet("<sheetData><row><c s=\"1\"/></row></sheetData>"),
            "error: Invalid xl/worksheets/sheet1.xml: Missing cell style 1");
  EXPECT_EQ(
      read_sheet("<sheetData><row customFormat=\"1\" s=\"5\"><c/></row></sheetData>", kFiveStyles),
      "error: Invalid xl/worksheets/sheet1.xml: Missing cell style 5");
  EXPECT_EQ(read_sheet("<cols><col min=\"1\" max=\"1\" style=\"4294967295\"/></cols>"
                       "<sheetData><row><c/></row></sheetData>",
                       kFiveStyles),
            "error: Invalid xl/worksheets/sheet1.xml: Missing cell style 4294967295");
}

// Each c and each merged range cost one metadata cell: 3 + 1 = 4. Each numFmt and xf costs one
// cell style: 4 + 5 = 9. Format codes are charged once when styles are read (7 + 7 + 9 + 8 = 31).
// Each formatted cell is charged again: A1 and B1, 7 bytes each. The third cell has style 0 and
// costs no text.
TEST(WorksheetMetadata, ChargesCellsAndFormatTextsToTheBudget) {
  const OpenedPackage package(
      testing::one_sheet_workbook("<sheetData><row><c s=\"1\"/><c s=\"2\"/><c/></row></sheetData>"
                                  "<mergeCells><mergeCell ref=\"A1:B1\"/></mergeCells>",
                                  kFiveStyles)
          .bytes());
  // A budget with default limits; only its counters are checked.
  CaptureBudget budget;
  auto result = read_worksheet_metadata(package.archive(), budget);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(budget.metadata_cells, 4u);  // three cells and one merged range
  EXPECT_EQ(budget.cell_styles, 9u);     // four numFmt and five xf
  // The codes once for the styles part, then once per formatted cell.
  EXPECT_EQ(budget.text_bytes, (7u + 7u + 9u + 8u) + 7u + 7u);
  EXPECT_EQ(budget.stored_values, 0u);
  EXPECT_EQ(budget.stored_formulas, 0u);
}

// Limit errors are passed through without the "Invalid part:" prefix other failures carry. Cells
// are charged in document order: with max_cells 2 both c elements fit and the merged range is
// third. With 37 bytes, the 31 bytes of codes fit, then A1's 7 bytes pass the limit.
TEST(WorksheetMetadata, LimitFailuresPassUnwrapped) {
  const std::string two_cells_and_a_range =
      "<sheetData><row><c s=\"1\"/><c/></row></sheetData>"
      "<mergeCells><mergeCell ref=\"A1:B1\"/></mergeCells>";
  struct Case {
    const char* what;
    CaptureLimits limits;
    std::string expected;
  };
  CaptureLimits three_cells;
  three_cells.max_cells = 3;
  CaptureLimits two_cells;
  two_cells.max_cells = 2;
  CaptureLimits one_cell;
  one_cell.max_cells = 1;
  CaptureLimits text;
  text.max_text_bytes = 31 + 6;  // the codes, then one formatted cell is too many
  const std::string prefix = "Workbook too large to capture: ";
  const std::string suffix = " Tracking is disabled for this workbook.";
  const Case cases[] = {
      {"cells and the range fit", three_cells, ""},
      {"the merged range is the third cell", two_cells,
       prefix + "it has too many cells (more than 2)." + suffix},
      {"the second cell element", one_cell,
       prefix + "it has too many cells (more than 1)." + suffix},
      {"format text", text, prefix + "its cells hold more than 37 bytes of text." + suffix},
  };
  for (const Case& c : cases) {
    auto result = read(testing::one_sheet_workbook(two_cells_and_a_range, kFiveStyles), c.limits);
    // A successful read maps to an empty string, so the fitting case is just another row.
    EXPECT_EQ(result ? std::string() : result.error(), c.expected) << c.what;
  }
}

// One budget spans every sheet: two sheets of two cells fit a limit of 4 and exceed a limit of 3.
TEST(WorksheetMetadata, CountsCellsAcrossAllSheets) {
  PackageBuilder builder;
  builder.add("xl/_rels/workbook.xml.rels",
              relationships_part(relationship("rId1", kWorksheetType, "worksheets/sheet1.xml") +
                                 relationship("rId2", kWorksheetType, "worksheets/sheet2.xml")));
  builder.add("xl/workbook.xml", workbook_part(sheet("A", "rId1") + sheet("B", "rId2")));
  const std::string two_cells = worksheet_part("<sheetData><row><c/><c/></row></sheetData>");
  builder.add("xl/worksheets/sheet1.xml", two_cells);
  builder.add("xl/worksheets/sheet2.xml", two_cells);
  CaptureLimits limits;
  limits.max_cells = 4;
  EXPECT_TRUE(read(builder, limits));
  limits.max_cells = 3;
  auto result = read(builder, limits);
  ASSERT_FALSE(result);
  EXPECT_TRUE(is_too_large_error(result.error())) << result.error();
}

// A workbook whose relationships part and sheet list are given; every
// worksheet part it may name exists and holds one value cell at A1.
PackageBuilder workbook(const std::string& relationships, const std::string& sheets) {
  // Both worksheet parts exist whatever the relationships say, so a sheet missing from the result
  // was filtered out, not lost to a read failure.
  PackageBuilder builder;
  builder.add("xl/_rels/workbook.xml.rels", relationships_part(relationships));
  builder.add("xl/workbook.xml", workbook_part(sheets));
  for (const char* part : {"xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml"}) {
    builder.add(part, worksheet_part("<sheetData><row><c><v>1</v></c></row></sheetData>"));
  }
  // Gives the chartsheet relationship a real target, so leaving chart sheets out isn't explained
  // by a missing part.
  builder.add("xl/chartsheets/sheet1.xml", "<chartsheet/>");
  // Read as a worksheet this would fail; it must never be.
  builder.add("xl/styles.xml", testing::styles_part("<sheetData><row r=\"0\"/></sheetData>"));
  return builder;
}

// Sheet names are joined by commas in map order. A sheet without exactly one value cell is marked
// "(?)", which shows a name mapped to the wrong part.
std::string sheet_names(const core::Result<WorksheetMetadataMap>& result) {
  if (!result) return "error: " + result.error();
  std::string out;
  for (const auto& [name, metadata] : *result) {
    out += (out.empty() ? "" : ",") + name;
    if (metadata.value_cells.size() != 1) out += "(?)";
  }
  return out;
}

// Sheets are keyed by exact name in byte order, so "B" precedes "b". A sheet is kept only when its
// r:id names a worksheet relationship, with Type compared case-sensitively. Worksheet
// relationships are read under any parent, and a TargetMode other than "External" is followed.
// Duplicate names are refused before any look-up, chart sheets included, as are two sheets
// resolving to the same part.
TEST(WorksheetMetadata, ListsOnlySheetsWithWorksheetRelationships) {
  const std::string ws1 = relationship("rId1", kWorksheetType, "worksheets/sheet1.xml");
  const std::string ws2 = relationship("rId2", kWorksheetType, "worksheets/sheet2.xml");
  const std::string chart = relationship("rId3", kChartsheetType, "chartsheets/sheet1.xml");
  const std::string styles = relationship("rId4", kStylesType, "styles.xml");
  struct Case {
    const char* what;
    std::string relationships;
    std::string sheets;
    std::string expected;
  };
  const Case cases[] = {
      {"names in byte order", ws1 + ws2, sheet("b", "rId1") + sheet("B", "rId2"), "B,b"},
      {"names differing in case are distinct", ws1 + ws2,
       sheet("Data", "rId1") + sheet("data", "rId2"), "Data,data"},
      {"names keep their spaces", ws1, sheet(" Sheet 1 ", "rId1"), " Sheet 1 "},
      {"a chart sheet is left out", ws1 + chart, sheet("Chart", "rId3") + sheet("Data", "rId1"),
       "Data"},
      {"an unknown id is left out", ws1, sheet("Data", "rId1") + sheet("Gone", "rId9"), "Data"},
      {"a sheet naming the styles relationship is left out", ws1 + styles,
       sheet("Styles", "rId4") + sheet("Data", "rId1"), "Data"},
      {"a worksheet relationship with TargetMode Internal is followed",
       relationship("rId1", kWorksheetType, "worksheets/sheet1.xml", "TargetMode=\"Internal\""),
       sheet("Data", "rId1"), "Data"},
      {"any TargetMode but External is followed",
       relationship("rId1", kWorksheetType, "worksheets/sheet1.xml", "TargetMode=\"external\""),
       sheet("Data", "rId1"), "Data"},
      {"an absolute target", relationship("rId1", kWorksheetType, "/xl/worksheets/sheet2.xml"),
       sheet("Data", "rId1"), "Data"},
      {"types are compared with their case",
       relationship("rId1", testing::kRelationshipsNs + "/Worksheet", "worksheets/sheet1.xml"),
       sheet("Data", "rId1"), ""},
      {"sheet elements outside sheets are not sheets", ws1,
       sheet("Data", "rId1") + "</sheets><sheet name=\"X\" r:id=\"rId1\"/><sheets>", "Data"},
      {"Relationship elements are read under any parent", "<Other>" + ws1 + "</Other>",
       sheet("Data", "rId1"), "Data"},
      {"the duplicate name test comes before the relationship look-up", ws1,
       sheet("Data", "rId1") + sheet("Data", "rId9"),
       "error: Invalid xl/workbook.xml: Duplicate sheet name Data"},
      {"a chart sheet may repeat a name too", ws1 + chart,
       sheet("Data", "rId3") + sheet("Data", "rId1"),
       "error: Invalid xl/workbook.xml: Duplicate sheet name Data"},
      {"two sheets on one part",
       ws1 + relationship("rId2", kWorksheetType, "/xl/worksheets/sheet1.xml"),
       sheet("A", "rId1") + sheet("B", "rId2"),
       "error: Invalid xl/workbook.xml: Worksheet part xl/worksheets/sheet1.xml is used by more "
       "than one sheet"},
      {"sheet without name", ws1, "<sheet r:id=\"rId1\"/>",
       "error: Invalid xl/workbook.xml: Missing name"},
      {"sheet without id", ws1, "<sheet name=\"Data\" id=\"\"/><sheet name=\"X\"/>",
       "error: Invalid xl/workbook.xml: Missing id"},
  };
  // Every workbook here has both worksheet parts and a chart sheet part, so only the relationships
  // and the sheet list differ.
  for (const Case& c : cases) {
    EXPECT_EQ(sheet_names(read(workbook(c.relationships, c.sheets))), c.expected) << c.what;
  }
}

// Id, Type and unique Ids are required of every relationship whatever its type. External mode and
// a missing Target are refused for worksheet or styles relationships. An external hyperlink with
// "../../x" and a theme without Target both pass.
TEST(WorksheetMetadata, ChecksTheWorkbookRelationships) {
  const std::string prefix = "error: Invalid xl/_rels/workbook.xml.rels: ";
  const std::string ws1 = relationship("rId1", kWorksheetType, "worksheets/sheet1.xml");
  struct Case {
    const char* what;
    std::string relationships;
    std::string expected;
  };
  const Case cases[] = {
      {"Id repeated by a hyperlink",
       ws1 + relationship("rId1", kHyperlinkType, "http://x", "TargetMode=\"External\""),
       prefix + "Duplicate relationship ID rId1"},
      {"Id repeated by a theme and a custom part",
       relationship("rId7", kThemeType, "theme/theme1.xml") + ws1 +
           relationship("rId7", "urn:custom", "custom.xml"),
       prefix + "Duplicate relationship ID rId7"},
      {"external worksheet",
       relationship("rId1", kWorksheetType, "worksheets/sheet1.xml", "TargetMode=\"External\""),
       prefix + "External worksheet/style relationship"},
      {"external styles",
       ws1 + relationship("rId2", kStylesType, "styles.xml", "TargetMode=\"External\""),
       prefix + "External worksheet/style relationship"},
      {"an external hyperlink is fine",
       ws1 + relationship("rId2", kHyperlinkType, "../../x", "TargetMode=\"External\""), "Data"},
      {"worksheet escaping the package", relationship("rId1", kWorksheetType, "../../sheet1.xml"),
       prefix + "Relationship escapes package"},
      {"no Id", "<Relationship Type=\"t\" Target=\"x\"/>", prefix + "Missing Id"},
      {"no Type", "<Relationship Id=\"rId5\" Target=\"x\"/>", prefix + "Missing Type"},
      {"no Target on a worksheet", "<Relationship Id=\"rId1\" Type=\"" + kWorksheetType + "\"/>",
       prefix + "Missing Target"},
      {"no Target on another type is fine",
       ws1 + "<Relationship Id=\"rId2\" Type=\"" + kThemeType + "\"/>", "Data"},
  };
  for (const Case& c : cases) {
    // Each case lists one sheet, Data on rId1, so success prints "Data".
    EXPECT_EQ(sheet_names(read(workbook(c.relationships, sheet("Data", "rId1")))), c.expected)
        << c.what;
  }
}

// With several styles relationships the last is used, so missing.xml is never opened. numFmtId 10
// has no numFmt entry, so its text names the built-in format by id.
TEST(WorksheetMetadata, TheLastStylesRelationshipWins) {
  PackageBuilder builder =
      testing::one_sheet_workbook("<sheetData><row><c s=\"1\"/></row></sheetData>");
  builder.set("xl/_rels/workbook.xml.rels",
              relationships_part(relationship("rId1", kWorksheetType, "worksheets/sheet1.xml") +
                                 relationship("rId2", kStylesType, "missing.xml") +
                                 relationship("rId3", kStylesType, "/xl/styles2.xml")));
  builder.add("xl/styles2.xml",
              testing::styles_part("<cellXfs><xf/><xf numFmtId=\"10\"/></cellXfs>"));
  auto result = read(builder);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(describe(result->at("Sheet1")), "values: | formats: A1=Built-in format #10 | merged:");
}

// Each case removes one part from a complete package, and the read fails naming that part.
TEST(WorksheetMetadata, MissingPartsCannotBeRead) {
  const std::string not_found = "specified file not found in archive";
  struct Case {
    const char* part;
    std::string expected;
  };
  const Case cases[] = {
      {"xl/_rels/workbook.xml.rels", "Cannot read xl/_rels/workbook.xml.rels: " + not_found},
      {"xl/workbook.xml", "Cannot read xl/workbook.xml: " + not_found},
      {"xl/worksheets/sheet1.xml", "Cannot read xl/worksheets/sheet1.xml: " + not_found},
      {"xl/styles.xml", "Cannot read xl/styles.xml: " + not_found},
  };
  for (const Case& c : cases) {
    // An empty styles string, not nullopt, makes the package include xl/styles.xml, so its removal
    // can be tested too.
    PackageBuilder builder = testing::one_sheet_workbook("", "");
    builder.remove(c.part);
    auto result = read(builder);
    ASSERT_FALSE(result) << c.part;
    EXPECT_EQ(result.error(), c.expected);
  }
}

// Styles errors end the whole read. An xf naming an undefined format fails without a part prefix,
// while a numFmt without formatCode gets the styles part prefix.
TEST(WorksheetMetadata, StyleErrorsEndTheRead) {
  EXPECT_EQ(read_sheet("", "<cellXfs><xf numFmtId=\"200\"/></cellXfs>"),
            "error: Undefined number format 200");
  EXPECT_EQ(read_sheet("", "<numFmts><numFmt numFmtId=\"1\"/></numFmts>"),
            "error: Invalid xl/styles.xml: Missing formatCode");
}

// No relationships and no sheets give an empty map rather than an error, and no styles part is
// needed.
TEST(WorksheetMetadata, AnEmptyWorkbookHasNoSheets) {
  PackageBuilder builder;
  builder.add("xl/_rels/workbook.xml.rels", relationships_part(""));
  builder.add("xl/workbook.xml", workbook_part(""));
  auto result = read(builder);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->empty());
}

// has_value_element takes zero-based {row, col}: {1, 1} is B2, {0, 2} is C1 with its empty v, and
// A1 has no cell.
TEST(WorksheetMetadata, HasValueElementLooksUpThePositions) {
  auto result = read(testing::one_sheet_workbook(
      "<sheetData><row r=\"2\"><c r=\"B2\"><v>1</v></c></row><row r=\"1\"><c r=\"C1\"><v/></c>"
      "</row></sheetData>"));
  ASSERT_TRUE(result) << result.error();
  const WorksheetMetadata& metadata = result->at("Sheet1");
  EXPECT_TRUE(metadata.has_value_element({1, 1}));
  EXPECT_TRUE(metadata.has_value_element({0, 2}));
  EXPECT_FALSE(metadata.has_value_element({0, 0}));
}

}  // namespace
}  // namespace morvek::excel
