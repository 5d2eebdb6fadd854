/*
 * Exercises CellReader end to end on workbooks built in memory. Each test renders what a cell
 * stream yields, one line per cell, through read_all and describe, then compares the whole
 * transcript, so order, positions, values and formulas are checked together. Values come from the
 * shared strings, the styles (which decide whether a number reads as a date or a duration) and the
 * cell's own type. Formulas come from the formula elements, with shared formulas shifted to each
 * cell. The rest covers sheet listing, sheets that are not worksheets and the parts open needs.
 */
#include "excel-parser/cell_reader.h"

#include <gtest/gtest.h>

#include <charconv>
#include <string>
#include <vector>

#include "excel-parser/cell_address.h"
#include "excel-parser/tests/package_builder.h"
#include "excel-parser/tests/workbook_fixture.h"
#include "excel-parser/worksheet_metadata.h"

namespace morvek::excel {
namespace {

using testing::kChartsheetType;
using testing::kRelationshipsNs;
using testing::kSharedStringsType;
using testing::kWorksheetType;
using testing::OpenedPackage;
using testing::PackageBuilder;
using testing::relationship;
using testing::relationships_part;
using testing::sheet;
using testing::workbook_part;
using testing::worksheet_part;

// Gives the shortest text that reads back as the same double, from std::to_chars: 1e308 prints as
// 1e+308 and an infinity as inf, and "?" appears only if the conversion reports an error.
std::string number_text(double value) {
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, end) : std::string("?");
}

// One label per value kind, with the number, text or flag that kind carries; the final return is
// reached only by a kind none of the cases names.
std::string describe(const ReadValue& value) {
  switch (value.kind) {
    case ReadValueKind::Empty:
      return "Empty";
    case ReadValueKind::Int:
      return "Int " + std::to_string(value.integer);
    case ReadValueKind::Float:
      return "Float " + number_text(value.number);
    case ReadValueKind::String:
      return "String \"" + std::string(value.text) + "\"";
    case ReadValueKind::Bool:
      return value.boolean ? "Bool true" : "Bool false";
    case ReadValueKind::Error:
      return "Error " + std::string(value.text);
    case ReadValueKind::DateTime:
      return "DateTime " + number_text(value.number);
    case ReadValueKind::Duration:
      return "Duration " + number_text(value.number);
    case ReadValueKind::DateTimeIso:
      return "DateTimeIso " + std::string(value.text);
    case ReadValueKind::DurationIso:
      return "DurationIso " + std::string(value.text);
  }
  return "?";
}

// Everything a stream yields, one item per line ("A1 Float 1.5", "B2 = A1*2"),
// or the error that ended it.
std::string read_all(const ZipArchive& package, const std::string& sheet_name,
                     CellStreamMode mode) {
  // Failures to open and to start the stream get their own prefixes, and a failure partway is
  // appended after the lines already read, so a test can see how far reading got.
  auto reader = CellReader::open(package);
  if (!reader) return "open error: " + reader.error();
  auto stream = reader->cells(sheet_name, mode);
  if (!stream) return "stream error: " + stream.error();
  std::string out;
  ReadCell cell;
  for (;;) {
    // next yields true for a cell, false at the end, or an error that ends the transcript at once.
    auto more = stream->next(cell);
    if (!more) return out + "error: " + more.error();
    if (!*more) break;
    out += format_cell_address(cell.position);
    // In Formulas mode the value is left out, so a cell prints as its address and its formula.
    if (mode != CellStreamMode::Formulas) {
      out += ' ';
      out += describe(cell.value);
    }
    if (cell.has_formula) {
      out += " = ";
      out += cell.formula;
    }
    out += "\n";
  }
  // formula_error is checked only after the stream ends, because in ValuesAndFormulas mode a
  // formula failure does not stop the values.
  if (stream->formula_error()) out += "formula error: " + *stream->formula_error() + "\n";
  return out;
}

// Styles 0 none; 1 date (14); 2 elapsed (46); 3 custom date; 4 custom elapsed;
// 5 custom number with a quoted "d"; 6 id 14 redefined as a number; 7 a base
// style's date format taken over; 8 General.
const std::string kStyles =
    "<numFmts><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd\"/>"
    "<numFmt numFmtId=\"165\" formatCode=\"[h]:mm\"/>"
    "<numFmt numFmtId=\"166\" formatCode=\"0.00 &quot;d&quot;\"/>"
    "<numFmt numFmtId=\"167\" formatCode=\"general\"/></numFmts>"
    "<cellStyleXfs><xf numFmtId=\"0\"/><xf numFmtId=\"22\"/></cellStyleXfs>"
    "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"46\"/>"
    "<xf numFmtId=\"164\"/><xf numFmtId=\"165\"/><xf numFmtId=\"166\"/><xf numFmtId=\"14\"/>"
    "<xf numFmtId=\"3\" xfId=\"1\" applyNumberFormat=\"0\"/><xf numFmtId=\"167\"/></cellXfs>";

// Id 14 is a date format when built in; here the workbook gives it the code 0.00, so a cell styled
// with it reads as a plain number.
const std::string kStylesWithRedefinedDate =
    "<numFmts><numFmt numFmtId=\"14\" formatCode=\"0.00\"/></numFmts>"
    "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs>";

// Index 0 is zero and 1 is one, so index 2 is the first missing shared string.
const std::string kSharedStrings = "<si><t>zero</t></si><si><t>one</t></si>";

// The value of the single cell A1 written as `cell` (a c element).
std::string value_of(const std::string& cell, const std::string& styles = kStyles) {
  const OpenedPackage package(
      testing::one_sheet_workbook("<sheetData><row r=\"1\">" + cell + "</row></sheetData>", styles,
                                  kSharedStrings)
          .bytes());
  std::string out = read_all(package.archive(), "Sheet1", CellStreamMode::Values);
  // Strip the A1 address and the newline so a case expects just the description; an error line
  // does not start with A1 and is kept whole.
  if (out.starts_with("A1 ")) out = out.substr(3);
  if (out.ends_with("\n")) out.pop_back();
  return out;
}

// Every numeric cell reads as a double, t="n" included, so 12345678901234567890 becomes the
// nearest double, 12345678901234567168. Surrounding spaces, a leading +, character references, NaN
// and INF are accepted; a comma, hex or a doubled sign are refused. A refused text longer than 40
// characters is cut to 40 and followed by ....
TEST(CellReader, ReadsNumbersAsDoubles) {
  struct Case {
    const char* cell;
    const char* expected;
  };
  const Case cases[] = {
      {"<c r=\"A1\"><v>1.5</v></c>", "Float 1.5"},
      {"<c r=\"A1\" t=\"n\"><v>-42</v></c>", "Float -42"},
      {"<c r=\"A1\"><v>12345678901234567890</v></c>", "Float 12345678901234567168"},
      {"<c r=\"A1\"><v>1E-3</v></c>", "Float 0.001"},
      {"<c r=\"A1\"><v> 2 </v></c>", "Float 2"},
      {"<c r=\"A1\"><v>+3</v></c>", "Float 3"},
      {"<c r=\"A1\"><v>&#49;.25</v></c>", "Float 1.25"},
      {"<c r=\"A1\"><v>1e308</v></c>", "Float 1e+308"},
      // Out of range: an overflow is an infinity, which the snapshot refuses;
      // an underflow is zero.
      {"<c r=\"A1\"><v>1e999</v></c>", "Float inf"},
      {"<c r=\"A1\"><v>-1e999</v></c>", "Float -inf"},
      {"<c r=\"A1\"><v>1e-999</v></c>", "Float 0"},
      {"<c r=\"A1\"><v>NaN</v></c>", "Float nan"},
      {"<c r=\"A1\"><v>INF</v></c>", "Float inf"},
      {"<c r=\"A1\"><v></v></c>", "Empty"},
      {"<c r=\"A1\"><v/></c>", "Empty"},
      {"<c r=\"A1\" s=\"1\"/>", "Empty"},
      {"<c r=\"A1\"><v>abc</v></c>",
       "error: Invalid xl/worksheets/sheet1.xml: Invalid number abc in cell A1"},
      {"<c r=\"A1\"><v>1,5</v></c>",
       "error: Invalid xl/worksheets/sheet1.xml: Invalid number 1,5 in cell A1"},
      {"<c r=\"A1\"><v>0x10</v></c>",
       "error: Invalid xl/worksheets/sheet1.xml: Invalid number 0x10 in cell A1"},
      {"<c r=\"A1\"><v>++1</v></c>",
       "error: Invalid xl/worksheets/sheet1.xml: Invalid number ++1 in cell A1"},
      {"<c r=\"A1\"><v>1234567890123456789012345678901234567890123456789x</v></c>",
       "error: Invalid xl/worksheets/sheet1.xml: Invalid number "
       "1234567890123456789012345678901234567890... in cell A1"},
  };
  for (const Case& c : cases) EXPECT_EQ(value_of(c.cell), c.expected) << c.cell;
}

// Follows kStyles: a quoted d in a custom code does not make a date. Style 7 has applyNumberFormat
// 0, so its base style's id 22 decides and gives a date. The lowercase general code gives a plain
// number, and s=99, past the nine cell styles, reads as a plain number rather than failing.
TEST(CellReader, ClassifiesNumbersByTheirFormat) {
  struct Case {
    const char* cell;
    const char* expected;
  };
  const Case cases[] = {
      {"<c r=\"A1\" s=\"0\"><v>45000.5</v></c>", "Float 45000.5"},
      {"<c r=\"A1\" s=\"1\"><v>45000.5</v></c>", "DateTime 45000.5"},
      {"<c r=\"A1\" s=\"2\"><v>1.25</v></c>", "Duration 1.25"},
      {"<c r=\"A1\" s=\"3\"><v>45000</v></c>", "DateTime 45000"},
      {"<c r=\"A1\" s=\"4\"><v>2.5</v></c>", "Duration 2.5"},
      {"<c r=\"A1\" s=\"5\"><v>3</v></c>", "Float 3"},
      {"<c r=\"A1\" s=\"6\"><v>45000</v></c>", "DateTime 45000"},
      {"<c r=\"A1\" s=\"7\"><v>45000</v></c>", "DateTime 45000"},
      {"<c r=\"A1\" s=\"8\"><v>45000</v></c>", "Float 45000"},
      {"<c r=\"A1\" s=\"99\"><v>1</v></c>", "Float 1"},
      // Strings, booleans and errors are never dates, whatever the style.
      {"<c r=\"A1\" s=\"1\" t=\"str\"><v>45000</v></c>", "String \"45000\""},
      {"<c r=\"A1\" s=\"1\" t=\"b\"><v>1</v></c>", "Bool true"},
  };
  for (const Case& c : cases) EXPECT_EQ(value_of(c.cell), c.expected) << c.cell;
  // The workbook's own code for id 14 decides, not the built-in meaning.
  EXPECT_EQ(value_of("<c r=\"A1\" s=\"1\"><v>45000</v></c>", kStylesWithRedefinedDate),
            "Float 45000");
}

// Works through effective_cell_style, with column B carrying style 2, a duration. A1 has no style
// anywhere and stays a number, and C1's own s=0 beats the column. Row 2 has customFormat, so its
// s=1 overrides the column for A2 and B2. Row 3 has s=1 without customFormat, so B3 still takes
// the column's duration.
TEST(CellReader, TakesTheFormatOfTheRowOrColumnForCellsWithoutStyle) {
  const OpenedPackage package(
      testing::one_sheet_workbook("<cols><col min=\"2\" max=\"2\" style=\"2\"/></cols><sheetData>"
                                  "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><v>1</v></c>"
                                  "<c r=\"C1\" s=\"0\"><v>1</v></c></row>"
                                  "<row r=\"2\" customFormat=\"1\" s=\"1\"><c r=\"A2\"><v>2</v></c>"
                                  "<c r=\"B2\"><v>2</v></c></row>"
                                  "<row r=\"3\" s=\"1\"><c r=\"B3\"><v>3</v></c></row>"
                                  "</sheetData>",
                                  kStyles)
          .bytes());
  EXPECT_EQ(read_all(package.archive(), "Sheet1", CellStreamMode::Values),
            "A1 Float 1\nB1 Duration 1\nC1 Float 1\nA2 DateTime 2\nB2 DateTime 2\n"
            "B3 Duration 3\n");
}

// Shared-string indexes are trimmed; a missing, an overflowing and a negative index fail with
// different messages. Inline and str text is kept as written, apart from the _x000D_ and _x0041_
// escapes, which are decoded. Rich runs are joined and phonetic rPh text is skipped. Booleans take
// 0, 1, true or false after trimming but not TRUE, and t="d" text is kept verbatim, leading space
// included. An empty v gives Empty for each type shown.
TEST(CellReader, ReadsTextsBooleansErrorsAndIsoDates) {
  struct Case {
    const char* cell;
    const char* expected;
  };
  const Case cases[] = {
      {"<c r=\"A1\" t=\"s\"><v>1</v></c>", "String \"one\""},
      {"<c r=\"A1\" t=\"s\"><v> 0 </v></c>", "String \"zero\""},
      {"<c r=\"A1\" t=\"s\"><v/></c>", "Empty"},
      {"<c r=\"A1\" t=\"s\"><v>2</v></c>",
       "error: Invalid xl/worksheets/sheet1.xml: Missing shared string 2 in cell A1"},
      {"<c r=\"A1\" t=\"s\"><v>99999999999999999999999</v></c>",
       "error: Invalid xl/worksheets/sheet1.xml: Invalid shared string index "
       "99999999999999999999999 in cell A1"},
      {"<c r=\"A1\" t=\"s\"><v>-1</v></c>",
       "error: Invalid xl/worksheets/sheet1.xml: Invalid shared string index -1 in cell A1"},
      {"<c r=\"A1\" t=\"str\"><v>  padded_x000D_  </v></c>", "String \"  padded\r  \""},
      {"<c r=\"A1\" t=\"str\"><f>\"\"</f><v></v></c>", "String \"\""},
      {"<c r=\"A1\" t=\"str\"/>", "Empty"},
      {"<c r=\"A1\" t=\"inlineStr\"><is><t>in</t></is></c>", "String \"in\""},
      {"<c r=\"A1\" t=\"inlineStr\"><is><r><t>ri</t></r><r><rPr/><t xml:space=\"preserve\">ch "
       "</t></r><rPh><t>no</t></rPh></is></c>",
       "String \"rich \""},
      {"<c r=\"A1\" t=\"inlineStr\"><is/></c>", "String \"\""},
      {"<c r=\"A1\" t=\"inlineStr\"><v>plain_x0041_</v></c>", "String \"plainA\""},
      {"<c r=\"A1\" t=\"inlineStr\"/>", "Empty"},
      {"<c r=\"A1\" t=\"b\"><v>1</v></c>", "Bool true"},
      {"<c r=\"A1\" t=\"b\"><v>true</v></c>", "Bool true"},
      {"<c r=\"A1\" t=\"b\"><v>0</v></c>", "Bool false"},
      {"<c r=\"A1\" t=\"b\"><v> false </v></c>", "Bool false"},
      {"<c r=\"A1\" t=\"b\"><v/></c>", "Empty"},
      {"<c r=\"A1\" t=\"b\"><v>TRUE</v></c>",
       "error: Invalid xl/worksheets/sheet1.xml: Invalid boolean TRUE in cell A1"},
      {"<c r=\"A1\" t=\"d\"><v> 2024-02-29T12:00:00Z</v></c>", "DateTimeIso  2024-02-29T12:00:00Z"},
      {"<c r=\"A1\" t=\"d\"><v/></c>", "Empty"},
      {"<c r=\"A1\" t=\"e\"><v/></c>", "Empty"},
      {"<c r=\"A1\" t=\"x\"><v>1</v></c>",
       "error: Invalid xl/worksheets/sheet1.xml: Unknown cell type x in cell A1"},
  };
  for (const Case& c : cases) EXPECT_EQ(value_of(c.cell), c.expected) << c.cell;
}

// Literals that match exactly map to named errors; an unlisted literal, or a listed one in another
// case such as #n/a, is kept as its own text.
TEST(CellReader, NamesEveryErrorLiteral) {
  struct Case {
    const char* literal;
    const char* name;
  };
  const Case cases[] = {
      {"#DIV/0!", "Div0"},        {"#N/A", "NA"},
      {"#NAME?", "Name"},         {"#NULL!", "Null"},
      {"#NUM!", "Num"},           {"#REF!", "Ref"},
      {"#VALUE!", "Value"},       {"#GETTING_DATA", "GettingData"},
      {"#SPILL!", "Spill"},       {"#CALC!", "Calc"},
      {"#FIELD!", "Field"},       {"#BLOCKED!", "Blocked"},
      {"#CONNECT!", "Connect"},   {"#UNKNOWN!", "Unknown"},
      {"#BUSY!", "Busy"},         {"#PYTHON!", "Python"},
      {"#EXTERNAL!", "External"}, {"#FUTURE!", "#FUTURE!"},
      {"#n/a", "#n/a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(value_of(std::string("<c r=\"A1\" t=\"e\"><v>") + c.literal + "</v></c>"),
              std::string("Error ") + c.name)
        << c.literal;
  }
}

TEST(CellReader, JoinsLongTextsHandedOutInPieces) {
  // 3 << 20 is 3,145,728 bytes; the whole text must come back as one value, as must text split
  // around a CDATA section.
  const std::string long_text(3 << 20, 'x');
  EXPECT_EQ(value_of("<c r=\"A1\" t=\"str\"><v>" + long_text + "</v></c>"),
            "String \"" + long_text + "\"");
  EXPECT_EQ(value_of("<c r=\"A1\" t=\"str\"><v>a<![CDATA[<b>]]>c</v></c>"), "String \"a<b>c\"");
}

// Cells without r take the column after the previous cell and the current row, and rows without r
// follow the previous row. So after row 5 comes row 6, and the explicit B1 is reported as given.
// The next cell sits in a row inside other, which is not counted, so it follows B1 as C6. A
// namespaced x:c counts as a cell, and a c nested in a c gives no cell or value of its own.
TEST(CellReader, PlacesCellsAsTheWorksheetMetadataDoes) {
  const std::string sheet_data =
      "<sheetData><row><c><v>1</v></c><c><v>2</v></c></row>"
      "<row r=\"5\"><c r=\"D5\"><v>3</v></c><c><v>4</v></c></row>"
      "<row><c><v>5</v></c><c r=\"B1\"><v>6</v></c></row>"
      // A row outside sheetData is not counted; its cells go on from the last.
      "<other><row><c><v>7</v></c></row></other>"
      "<row r=\"9\"><x:c xmlns:x=\"urn:x\"><x:v>8</x:v></x:c><c><c><v>9</v></c></c></row>"
      "</sheetData>";
  const OpenedPackage package(testing::one_sheet_workbook(sheet_data).bytes());
  EXPECT_EQ(read_all(package.archive(), "Sheet1", CellStreamMode::Values),
            "A1 Float 1\nB1 Float 2\nD5 Float 3\nE5 Float 4\nA6 Float 5\nB1 Float 6\n"
            "C6 Float 7\nA9 Float 8\nB9 Empty\n");
  CaptureBudget budget;
  auto metadata = read_worksheet_metadata(package.archive(), budget);
  // Only the metadata reader refuses duplicates; its message counts rows and columns from 1.
  ASSERT_FALSE(metadata);  // B1 twice: the metadata refuses what the cells only report
  EXPECT_EQ(metadata.error(),
            "Invalid xl/worksheets/sheet1.xml: Duplicate cell at row 1, column 2");
}

// Each case may print cells before failing, so only the end of the transcript is compared. The XFD
// case fails on the unaddressed cell after it, which would fall in column 16385.
TEST(CellReader, RefusesPositionsOutsideTheGrid) {
  struct Case {
    const char* sheet_data;
    const char* error;
  };
  const Case cases[] = {
      {"<row r=\"0\"/>", "Invalid row"},
      {"<row r=\"1048577\"/>", "Invalid row"},
      {"<row r=\"x\"/>", "Invalid r: x"},
      {"<row r=\"1\"><c r=\"XFE1\"/></row>", "Invalid cell address XFE1"},
      {"<row r=\"1\"><c r=\"XFD1\"/><c/></row>", "Cell outside worksheet bounds"},
      {"<row r=\"1\"><c r=\"A1\" s=\"-1\"/></row>", "Invalid s: -1"},
  };
  for (const Case& c : cases) {
    const OpenedPackage package(
        testing::one_sheet_workbook(std::string("<sheetData>") + c.sheet_data + "</sheetData>")
            .bytes());
    const std::string out = read_all(package.archive(), "Sheet1", CellStreamMode::Values);
    EXPECT_TRUE(out.ends_with(std::string("error: Invalid xl/worksheets/sheet1.xml: ") + c.error))
        << c.sheet_data << " gave " << out;
  }
}

const std::string kFormulaSheet =
    "<sheetData>"
    "<row r=\"1\"><c r=\"A1\"><f>SUM(B1:B2)&amp;\"x\"</f><v>1</v></c>"
    "<c r=\"B1\"><f t=\"shared\" si=\"0\"/><v>0</v></c>"  // before its master: unknown
    "<c r=\"C1\"><v>5</v></c>"
    "<c r=\"D1\"><f t=\"array\" ref=\"D1:D3\">A1:A3*2</f><v>2</v></c></row>"
    "<row r=\"2\"><c r=\"B2\"><f t=\"shared\" ref=\"B2:B4\" si=\"0\">A2*2+$A$1</f><v>4</v></c>"
    "<c r=\"D2\"><v>4</v></c></row>"
    "<row r=\"3\"><c r=\"B3\"><f t=\"shared\" si=\"0\"/><v>6</v></c>"
    "<c r=\"C3\"><f t=\"shared\" si=\"7\"/><v>6</v></c></row>"
    "<row r=\"5\"><c r=\"C5\"><f t=\"shared\" si=\"0\"></f><v>8</v></c>"
    "<c r=\"E5\"><f t=\"dataTable\" ref=\"E5:F6\" dt2D=\"1\" r1=\"A1\"/></c></row>"
    "<row r=\"6\"><c r=\"B6\"><f t=\"shared\" ref=\"B6:B7\" si=\"0\">Z9</f></c>"
    "<c r=\"B7\"><f t=\"shared\" si=\"0\"/></c></row>"
    "</sheetData>";

// Shared formula 0 starts at B2, and each cell naming it gets the text shifted by its offset from
// B2, with $A$1 left fixed. B3 is one row down, giving A3*2+$A$1; C5 is three rows down and one
// column right, giving B5*2+$A$1, even though it lies outside ref. B6 starts a new shared formula
// 0, so B7 gets Z10. B1 comes before any master, C3 names an si with no master and the data table
// has no text, so each prints an empty formula; D2, inside the array range, prints none.
TEST(CellReader, GivesEveryCellOfASharedFormulaItsOwnText) {
  const OpenedPackage package(testing::one_sheet_workbook(kFormulaSheet).bytes());
  EXPECT_EQ(read_all(package.archive(), "Sheet1", CellStreamMode::Formulas),
            "A1 = SUM(B1:B2)&\"x\"\n"
            "B1 = \n"
            "D1 = A1:A3*2\n"
            "B2 = A2*2+$A$1\n"
            "B3 = A3*2+$A$1\n"
            "C3 = \n"
            "C5 = B5*2+$A$1\n"
            "E5 = \n"
            "B6 = Z9\n"
            "B7 = Z10\n");
  // Both at once: every cell, its value, and its formula when it has one.
  EXPECT_EQ(read_all(package.archive(), "Sheet1", CellStreamMode::ValuesAndFormulas),
            "A1 Float 1 = SUM(B1:B2)&\"x\"\nB1 Float 0 = \nC1 Float 5\nD1 Float 2 = A1:A3*2\n"
            "B2 Float 4 = A2*2+$A$1\nD2 Float 4\nB3 Float 6 = A3*2+$A$1\nC3 Float 6 = \n"
            "C5 Float 8 = B5*2+$A$1\nE5 Empty = \nB6 Empty = Z9\nB7 Empty = Z10\n");
}

// An si that is not a number ends Formulas mode at B1. In ValuesAndFormulas mode every value still
// comes through, but formulas stop from B1 on, so C1 shows none, and the error is kept for
// formula_error.
TEST(CellReader, KeepsFailuresOfTheFormulasApartFromTheValues) {
  const std::string sheet_data =
      "<sheetData><row r=\"1\"><c r=\"A1\"><f>1+1</f><v>2</v></c>"
      "<c r=\"B1\"><f t=\"shared\" si=\"x\"/><v>3</v></c>"
      "<c r=\"C1\"><f>2+2</f><v>4</v></c></row></sheetData>";
  const OpenedPackage package(testing::one_sheet_workbook(sheet_data).bytes());
  const ZipArchive& archive = package.archive();
  EXPECT_EQ(read_all(archive, "Sheet1", CellStreamMode::Values),
            "A1 Float 2\nB1 Float 3\nC1 Float 4\n");
  EXPECT_EQ(read_all(archive, "Sheet1", CellStreamMode::Formulas),
            "A1 = 1+1\nerror: Invalid xl/worksheets/sheet1.xml: Invalid si: x");
  EXPECT_EQ(read_all(archive, "Sheet1", CellStreamMode::ValuesAndFormulas),
            "A1 Float 2 = 1+1\nB1 Float 3\nC1 Float 4\n"
            "formula error: Invalid xl/worksheets/sheet1.xml: Invalid si: x\n");

  // An unknown entity inside f fails a stream that reads formulas, while Values mode still gives
  // A1 as 1.
  const OpenedPackage entity(
      testing::one_sheet_workbook("<sheetData><row r=\"1\"><c r=\"A1\"><f>&bad;</f><v>1</v></c>"
                                  "</row></sheetData>")
          .bytes());
  EXPECT_TRUE(read_all(entity.archive(), "Sheet1", CellStreamMode::Formulas)
                  .starts_with("error: Invalid xl/worksheets/sheet1.xml: Unknown entity &bad;"));
  EXPECT_EQ(read_all(entity.archive(), "Sheet1", CellStreamMode::Values), "A1 Float 1\n");
}

TEST(CellReader, StopsWorkingOutFormulasWhenToldTo) {
  const OpenedPackage package(testing::one_sheet_workbook(kFormulaSheet).bytes());
  auto reader = CellReader::open(package.archive());
  ASSERT_TRUE(reader) << reader.error();
  auto stream = reader->cells("Sheet1", CellStreamMode::ValuesAndFormulas);
  ASSERT_TRUE(stream) << stream.error();
  ReadCell cell;
  ASSERT_TRUE(*stream->next(cell));
  EXPECT_TRUE(cell.has_formula);
  // After drop_formulas the stream goes on with values only: the remaining eleven cells of
  // kFormulaSheet come without formulas, twelve in all.
  stream->drop_formulas();
  size_t cells = 1;
  for (;;) {
    auto more = stream->next(cell);
    ASSERT_TRUE(more) << more.error();
    if (!*more) break;
    ++cells;
    EXPECT_FALSE(cell.has_formula) << format_cell_address(cell.position);
  }
  EXPECT_EQ(cells, 12u);
}

// One workbook with every kind of sheet entry: relative and absolute relationship targets, a
// chartsheet, a state written as Hidden, a relationship id that names nothing, and a sheet with no
// id at all.
PackageBuilder workbook_of_all_sheet_kinds() {
  PackageBuilder package;
  package.add("xl/_rels/workbook.xml.rels",
              relationships_part(relationship("rId1", kWorksheetType, "worksheets/sheet1.xml") +
                                 relationship("rId2", kWorksheetType, "/xl/worksheets/two.xml") +
                                 relationship("rId3", kWorksheetType, "worksheets/sheet3.xml") +
                                 relationship("rId4", kChartsheetType, "chartsheets/sheet1.xml") +
                                 relationship("rId5", kWorksheetType, "worksheets/sheet5.xml")));
  package.add("xl/workbook.xml",
              workbook_part(sheet("Data", "rId1") +
                            "<sheet name=\"Hidden\" sheetId=\"2\" state=\"hidden\" r:id=\"rId2\"/>"
                            "<sheet name=\"Very\" sheetId=\"3\" state=\"veryHidden\" "
                            "r:id=\"rId3\"/>" +
                            sheet("Chart", "rId4") +
                            "<sheet name=\"Odd\" sheetId=\"5\" state=\"Hidden\" r:id=\"rId5\"/>"
                            "<sheet name=\"Lost\" sheetId=\"6\" r:id=\"rId9\"/>"
                            "<sheet name=\"Bare\" sheetId=\"7\"/>"));
  for (const char* part : {"xl/worksheets/sheet1.xml", "xl/worksheets/two.xml",
                           "xl/worksheets/sheet3.xml", "xl/worksheets/sheet5.xml"}) {
    package.add(part, worksheet_part("<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"
                                     "</sheetData>"));
  }
  package.add("xl/chartsheets/sheet1.xml", "<chartsheet/>");
  return package;
}

// Only the exact states hidden and veryHidden change the visibility, so Odd, with Hidden, reads as
// visible; sheets that cannot be read are listed all the same, in workbook order.
TEST(CellReader, ListsEverySheetWithItsVisibility) {
  const OpenedPackage package(workbook_of_all_sheet_kinds().bytes());
  auto reader = CellReader::open(package.archive());
  ASSERT_TRUE(reader) << reader.error();
  std::string listed;
  for (const ListedSheet& entry : reader->sheets()) {
    listed += entry.name + ":" + std::string(visibility_text(entry.visibility)) + " ";
  }
  EXPECT_EQ(listed,
            "Data:visible Hidden:hidden Very:veryHidden Chart:visible Odd:visible Lost:visible "
            "Bare:visible ");
}

// A chartsheet and sheets without a usable relationship fail with errors that
// is_not_worksheet_error recognises, while an unknown name gives one it does not, the same in
// either mode.
TEST(CellReader, TellsSheetsThatAreNotWorksheetsApart) {
  const OpenedPackage package(workbook_of_all_sheet_kinds().bytes());
  auto reader = CellReader::open(package.archive());
  ASSERT_TRUE(reader) << reader.error();
  for (const char* name : {"Data", "Hidden", "Very", "Odd"}) {
    EXPECT_TRUE(reader->cells(name, CellStreamMode::Values)) << name;
  }
  struct Case {
    const char* name;
    const char* error;
    bool not_worksheet;
  };
  const Case cases[] = {
      {"Chart", "Expecting a worksheet, got chartsheet", true},
      {"Lost", "Expecting a worksheet, got a sheet without a relationship", true},
      {"Bare", "Expecting a worksheet, got a sheet without a relationship", true},
      {"Nowhere", "No sheet named Nowhere", false},
  };
  for (const Case& c : cases) {
    for (const CellStreamMode mode : {CellStreamMode::Values, CellStreamMode::Formulas}) {
      auto stream = reader->cells(c.name, mode);
      ASSERT_FALSE(stream) << c.name;
      EXPECT_EQ(stream.error(), c.error);
      EXPECT_EQ(is_not_worksheet_error(stream.error()), c.not_worksheet) << c.name;
    }
  }
}

// open reads the workbook relationships, the workbook part, the shared strings and the styles
// before any stream starts, so a fault in any of them fails open itself.
TEST(CellReader, OpeningFailsForPartsItNeeds) {
  struct Case {
    const char* what;
    PackageBuilder package;
    const char* error;
  };
  std::vector<Case> cases;
  cases.push_back({"no relationships",
                   testing::one_sheet_workbook("<sheetData/>").remove("xl/_rels/workbook.xml.rels"),
                   "Cannot read xl/_rels/workbook.xml.rels: specified file not found in archive"});
  cases.push_back({"no workbook part",
                   testing::one_sheet_workbook("<sheetData/>").remove("xl/workbook.xml"),
                   "Cannot read xl/workbook.xml: specified file not found in archive"});
  cases.push_back({"sheet without a name",
                   testing::one_sheet_workbook("<sheetData/>")
                       .set("xl/workbook.xml", workbook_part("<sheet r:id=\"rId1\"/>")),
                   "Invalid xl/workbook.xml: Missing name"});
  cases.push_back(
      {"shared strings missing",
       testing::one_sheet_workbook("<sheetData/>", {}, "").remove("xl/sharedStrings.xml"),
       "Cannot read xl/sharedStrings.xml: specified file not found in archive"});
  cases.push_back(
      {"shared strings truncated",
       testing::one_sheet_workbook("<sheetData/>", {}, "").set("xl/sharedStrings.xml", "<sst><si>"),
       "Truncated XML in xl/sharedStrings.xml"});
  cases.push_back(
      {"styles malformed",
       testing::one_sheet_workbook("<sheetData/>", "<cellXfs><xf numFmtId=\"x\"/></cellXfs>"),
       "Invalid xl/styles.xml: Invalid numFmtId: x"});
  for (Case& c : cases) {
    const OpenedPackage package(c.package.bytes());
    auto reader = CellReader::open(package.archive());
    ASSERT_FALSE(reader) << c.what;
    EXPECT_EQ(reader.error(), c.error) << c.what;
  }
}

TEST(CellReader, FindsSharedStringsThroughTheirRelationship) {
  // A shared-strings part that no relationship names is not read; the one a
  // relationship names is, wherever it lies.
  PackageBuilder unnamed = testing::one_sheet_workbook(
      "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row></sheetData>");
  // This part sits at the usual path, but no relationship names it, so index 0 is missing.
  unnamed.add("xl/sharedStrings.xml", testing::shared_strings_part("<si><t>x</t></si>"));
  const OpenedPackage unnamed_package(unnamed.bytes());
  EXPECT_EQ(read_all(unnamed_package.archive(), "Sheet1", CellStreamMode::Values),
            "error: Invalid xl/worksheets/sheet1.xml: Missing shared string 0 in cell A1");

  PackageBuilder elsewhere = testing::one_sheet_workbook(
      "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row></sheetData>");
  // The target is relative to xl/, so ../strings/s.xml names strings/s.xml at the package root.
  elsewhere.set("xl/_rels/workbook.xml.rels",
                relationships_part(relationship("rId1", kWorksheetType, "worksheets/sheet1.xml") +
                                   relationship("rId2", kSharedStringsType, "../strings/s.xml")));
  elsewhere.add("strings/s.xml", testing::shared_strings_part("<si><t>found</t></si>"));
  const OpenedPackage elsewhere_package(elsewhere.bytes());
  EXPECT_EQ(read_all(elsewhere_package.archive(), "Sheet1", CellStreamMode::Values),
            "A1 String \"found\"\n");
}

}  // namespace
}  // namespace morvek::excel
