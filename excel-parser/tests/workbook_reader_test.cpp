/*
 * Checks parse_workbook end to end. Each test builds a package with PackageBuilder and the fixture
 * helpers, parses its bytes, and compares either the error text or the stored snapshot text from
 * serialize_stored_snapshot, so one string comparison covers a whole result. Cases pin the
 * snapshot's shape, the date system, which stage reports a failure first, UTF-16 parts, the size
 * limits and how text is charged against them, line-end and character rules, and namespace
 * declarations that must not act as attributes. The last test checks that run_guarded turns an
 * exception into the fixed invalid-data text.
 */
#include "excel-parser/workbook_reader.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "excel-parser/stored_snapshot.h"
#include "excel-parser/tests/package_builder.h"
#include "excel-parser/tests/utf16_text.h"
#include "excel-parser/tests/workbook_fixture.h"

namespace morvek::excel {
namespace {

using testing::kChartsheetType;
using testing::kRelationshipsNs;
using testing::kSharedStringsType;
using testing::kStylesType;
using testing::kWorksheetType;
using testing::OpenedPackage;
using testing::PackageBuilder;
using testing::relationship;
using testing::relationships_part;
using testing::shared_strings_part;
using testing::styles_part;
using testing::worksheet_part;

// A content-types part that maps every .xml part to application/xml; one_sheet_workbook writes
// none, so sheet_workbook and the full-snapshot test add it.
const std::string kContentTypes =
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>";

// Unlike the fixture's workbook_part, this writes no XML declaration and takes `properties`, which
// lands before <sheets> so a test can place workbookPr elements there; in_utf16 prepends a
// declaration to parts like this one.
std::string workbook_xml(const std::string& sheets, const std::string& properties = "") {
  return "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
         "xmlns:r=\"" +
         kRelationshipsNs + "\">" + properties + "<sheets>" + sheets + "</sheets></workbook>";
}

// One worksheet "Sheet1" whose sheetData holds `rows`, with content types,
// shared strings ("zero", "one") and styles (0 none, 1 a date, 2 a number
// format); `properties` goes before the sheet list of the workbook part.
PackageBuilder sheet_workbook(const std::string& rows, const std::string& properties = "") {
  // Style indexes as the cells use them: s="1" is built-in format 14, a date, so a number becomes
  // a DateTime; s="2" is custom format 164 "0.000". Shared string 0 is "zero" and 1 is "one". The
  // workbook part is then replaced with set, not add, so the properties can go in.
  PackageBuilder package = testing::one_sheet_workbook(
      "<sheetData>" + rows + "</sheetData>",
      "<numFmts><numFmt numFmtId=\"164\" formatCode=\"0.000\"/></numFmts>"
      "<cellXfs><xf/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/></cellXfs>",
      "<si><t>zero</t></si><si><t>one</t></si>");
  package.add("[Content_Types].xml", kContentTypes);
  package.set("xl/workbook.xml",
              workbook_xml("<sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/>", properties));
  return package;
}

// Stores with the current capture format and an empty third argument; a serialize failure comes
// back as text so the test's comparison shows it.
std::string stored(const WorkbookSnapshot& snapshot) {
  auto text = serialize_stored_snapshot(kCurrentCaptureFormat, snapshot, {});
  return text ? *text : "serialize error: " + text.error();
}

// Returns either "error: " plus the parse error or the stored form, so a test can expect success
// and failure with the same EXPECT_EQ.
std::string parse(const PackageBuilder& package, const CaptureLimits& limits = {}) {
  auto snapshot = parse_workbook(package.bytes(), limits);
  if (!snapshot) return "error: " + snapshot.error();
  return stored(*snapshot);
}

// Gives "parsed" on success, so a test that expects an error text sees a clear mismatch.
std::string parse_error(const std::string& bytes, const CaptureLimits& limits = {}) {
  auto snapshot = parse_workbook(bytes, limits);
  return snapshot ? "parsed" : snapshot.error();
}

// Four sheets: two worksheets, one hidden and one veryHidden, a chartsheet and an empty worksheet,
// with date1904 on and four cell styles, so most stored fields show up at least once.
TEST(ParseWorkbook, BuildsTheWholeSnapshot) {
  PackageBuilder package;
  package.add("[Content_Types].xml", kContentTypes);
  package.add("xl/_rels/workbook.xml.rels",
              relationships_part(relationship("rId1", kWorksheetType, "worksheets/sheet1.xml") +
                                 relationship("rId2", kWorksheetType, "worksheets/sheet2.xml") +
                                 relationship("rId3", kChartsheetType, "chartsheets/sheet1.xml") +
                                 relationship("rId4", kWorksheetType, "worksheets/sheet3.xml") +
                                 relationship("rId5", kStylesType, "styles.xml") +
                                 relationship("rId6", kSharedStringsType, "sharedStrings.xml")));
  package.add(
      "xl/workbook.xml",
      workbook_xml("<sheet name=\"Zeta\" sheetId=\"1\" r:id=\"rId1\"/>"
                   "<sheet name=\"alpha\" sheetId=\"2\" state=\"hidden\" r:id=\"rId2\"/>"
                   "<sheet name=\"Chart\" sheetId=\"3\" r:id=\"rId3\"/>"
                   "<sheet name=\"Beta\" sheetId=\"4\" state=\"veryHidden\" r:id=\"rId4\"/>",
                   "<workbookPr date1904=\"1\"/>"));
  package.add("xl/styles.xml",
              styles_part("<numFmts><numFmt numFmtId=\"164\" formatCode=\"#,##0.00\"/></numFmts>"
                          "<cellXfs><xf/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/>"
                          "<xf numFmtId=\"46\"/></cellXfs>"));
  package.add("xl/sharedStrings.xml",
              shared_strings_part("<si><t>alpha</t></si><si><t xml:space=\"preserve\"> beta "
                                  "</t></si>"));
  package.add("xl/worksheets/sheet1.xml",
              worksheet_part(
                  "<sheetData>"
                  "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" s=\"2\"><v>1234.5</v>"
                  "</c><c r=\"C1\" s=\"1\"><v>45292.25</v></c><c r=\"D1\" s=\"3\"><v>1.5</v></c>"
                  "</row>"
                  "<row r=\"2\"><c r=\"A2\"><f>B1*2</f><v>2469</v></c>"
                  "<c r=\"B2\" t=\"str\"><f>A1&amp;\"!\"</f><v>alpha!</v></c>"
                  "<c r=\"C2\" t=\"str\"><f>\"\"</f><v></v></c><c r=\"D2\" s=\"2\"/></row>"
                  "<row r=\"3\"><c r=\"A3\" t=\"b\"><v>1</v></c><c r=\"B3\" t=\"e\"><v>#DIV/0!</v>"
                  "</c><c r=\"C3\" t=\"inlineStr\"><is><t>inline</t></is></c>"
                  "<c r=\"D3\" t=\"d\"><v>2024-01-01T00:00:00</v></c></row>"
                  "<row r=\"4\"><c r=\"A4\"><f t=\"shared\" ref=\"A4:A5\" si=\"0\">B4+1</f>"
                  "<v>1</v></c></row>"
                  "<row r=\"5\"><c r=\"A5\"><f t=\"shared\" si=\"0\"/><v>2</v></c></row>"
                  "</sheetData><mergeCells><mergeCell ref=\"A8:C8\"/><mergeCell ref=\"A6:B7\"/>"
                  "</mergeCells>"));
  package.add("xl/worksheets/sheet2.xml",
              worksheet_part("<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c></row>"
                             "</sheetData>"));
  package.add("xl/worksheets/sheet3.xml", worksheet_part("<sheetData/>"));
  package.add("xl/chartsheets/sheet1.xml", "<chartsheet/>");

  // Sheets are keyed in byte order (Beta, Chart, Zeta, alpha) while sheet_names keeps workbook
  // order. Cell keys are zero-based "row,col", so C1 is "0,2". The shared formula B4+1 in A4 reads
  // as B5+1 in A5, one row down. D2 has a style but no value, so it shows only in number_formats.
  // Merges are stored by start row, so A6:B7 comes before A8:C8 although it is written second.
  // cell_count 14 is Zeta's 4+3+4+1+1 cells with values plus alpha's one.
  const std::string expected =
      R"({"capture_format":1,"sheets":{)"
      R"("Beta":{"name":"Beta","cells":{},"formulas":{},"number_formats":{},"merged_cells":[]},)"
      R"("Chart":{"name":"Chart","cells":{},"formulas":{},"number_formats":{},"merged_cells":[]},)"
      R"("Zeta":{"name":"Zeta","cells":{"0,0":{"String":"alpha"},"0,1":{"Float":1234.5},)"
      R"("0,2":{"DateTime":{"serial":45292.25,"is_1904":true}},"0,3":{"Duration":1.5},)"
      R"("1,0":{"Float":2469},"1,1":{"String":"alpha!"},"1,2":{"String":""},)"
      R"("2,0":{"Bool":true},"2,1":{"Error":"Div0"},"2,2":{"String":"inline"},)"
      R"("2,3":{"DateTimeIso":"2024-01-01T00:00:00"},"3,0":{"Float":1},"4,0":{"Float":2}},)"
      R"("formulas":{"1,0":"B1*2","1,1":"A1&\"!\"","1,2":"\"\"","3,0":"B4+1","4,0":"B5+1"},)"
      R"("number_formats":{"0,1":"#,##0.00","0,2":"Built-in format #14",)"
      R"("0,3":"Built-in format #46","1,3":"#,##0.00"},)"
      R"("merged_cells":[{"start_row":5,"start_col":0,"end_row":6,"end_col":1},)"
      R"({"start_row":7,"start_col":0,"end_row":7,"end_col":2}]},)"
      R"("alpha":{"name":"alpha","cells":{"0,0":{"String":" beta "}},"formulas":{},)"
      R"("number_formats":{},"merged_cells":[]}},)"
      R"("metadata":{"sheet_names":["Zeta","alpha","Chart","Beta"],)"
      R"("sheet_visibility":{"Beta":"veryHidden","Chart":"visible","Zeta":"visible",)"
      R"("alpha":"hidden"},"cell_count":14,"vba_modules":[],"vba_modules_captured":true}})";
  EXPECT_EQ(parse(package), expected);
  // The same bytes give the same stored form, byte for byte.
  EXPECT_EQ(parse(package), expected);
}

// An empty sheet list still stores sheet_visibility as {} rather than leaving it out.
TEST(ParseWorkbook, AWorkbookWithoutSheetsHasAnEmptyButPresentVisibilityMap) {
  // The worksheet part and its relationship stay, but the workbook part lists no sheet, so nothing
  // is read into sheets.
  PackageBuilder package = sheet_workbook("");
  package.set("xl/workbook.xml", workbook_xml(""));
  EXPECT_EQ(parse(package), R"({"capture_format":1,"sheets":{},"metadata":{"sheet_names":[],)"
                            R"("sheet_visibility":{},"cell_count":0,"vba_modules":[],)"
                            R"("vba_modules_captured":true}})");
}

// Only the first workbookPr counts. date1904 takes exactly "1", "true", "0" or "false", matched by
// local name in any prefix's namespace, with character references resolved first. The texts are
// case-sensitive and untrimmed, so "TRUE", " true" and "" are refused.
TEST(ParseWorkbook, ReadsTheDateSystemFromTheFirstWorkbookProperties) {
  struct Case {
    const char* properties;
    // Compared whole when the parse succeeds and by prefix when it fails.
    const char* expected;  // the is_1904 flag, or the start of the error
  };
  const Case cases[] = {
      {"", "false"},
      {"<workbookPr/>", "false"},
      {"<workbookPr date1904=\"1\"/>", "true"},
      {"<workbookPr date1904=\"true\"/>", "true"},
      {"<workbookPr date1904=\"0\"/>", "false"},
      {"<workbookPr date1904=\"false\"/>", "false"},
      {"<x:workbookPr xmlns:x=\"urn:x\" x:date1904=\"true\"/>", "true"},
      // A declaration of the prefix date1904 is no attribute: each reads as
      // its twin without it.
      {"<workbookPr xmlns:date1904=\"1\"/>", "false"},
      {"<workbookPr xmlns:date1904=\"urn:x\"/>", "false"},
      {"<workbookPr xmlns:date1904=\"1\" date1904=\"0\"/>", "false"},
      {"<workbookPr xmlns:date1904=\"urn:x\" date1904=\"1\"/>", "true"},
      {"<workbookPr xmlns=\"urn:x\" date1904=\"true\"/>", "true"},
      {"<workbookPr date1904=\"&#49;\"/>", "true"},
      {"<workbookPr codeName=\"ThisWorkbook\"/><workbookPr date1904=\"1\"/>", "false"},
      {"<workbookPr date1904=\"1\"/><workbookPr date1904=\"bad\"/>", "true"},
      {"<workbookPr date1904=\"TRUE\"/>", "Invalid workbook date1904 property"},
      {"<workbookPr date1904=\" true\"/>", "Invalid workbook date1904 property"},
      {"<workbookPr date1904=\"\"/>", "Invalid workbook date1904 property"},
      {"<workbookPr date1904=\"&bogus;\"/>", "Invalid date system: Unknown entity &bogus;"},
      // A fault after the first date1904 is left to the reading of the
      // workbook's sheets, which reports it with the XML reader's own text.
      {"<workbookPr date1904=\"1\" date1904=\"0\"/>", "Repeated attribute date1904 at line 1"},
      {"<workbookPr date1904=\"1\" foo=\"a\" foo=\"b\"/>", "Repeated attribute foo at line 1"},
      {"<workbookPr date1904=1/>", "Invalid workbook property: Attribute value without quotes"},
      // A fault before the first date1904 is the property's.
      {"<workbookPr foo=\"a\" foo=\"b\" date1904=\"1\"/>",
       "Invalid workbook property: Repeated attribute foo"},
      {"<workbookPr foo=a date1904=\"1\"/>",
       "Invalid workbook property: Attribute value without quotes"},
      {"<workbookPr date1904=\"1\" foo=a/>", "Attribute value without quotes at line 1"},
      {"<workbookPr codeName=\"A\" codeName=\"B\"/>",
       "Invalid workbook property: Repeated attribute codeName"},
  };
  // Every case stores 45000 in A1 with date style 1, so the cell must be a DateTimeCell and its
  // is_1904 flag shows which date system was read.
  for (const Case& c : cases) {
    auto snapshot = parse_workbook(
        sheet_workbook("<row r=\"1\"><c r=\"A1\" s=\"1\"><v>45000</v></c></row>", c.properties)
            .bytes());
    // A failing case is matched only by the start of its text, because the XML reader appends
    // where the fault is.
    if (!snapshot) {
      // Error texts from the XML reader go on with the place of the fault.
      EXPECT_TRUE(snapshot.error().starts_with(c.expected))
          << c.properties << ": " << snapshot.error();
      continue;
    }
    // find returns null when the cell is absent; the ASSERTs stop this case before the flag is
    // read.
    const CellValue* value = snapshot->sheets.at("Sheet1").cells.find({0, 0});
    ASSERT_NE(value, nullptr) << c.properties;
    ASSERT_TRUE(std::holds_alternative<DateTimeCell>(*value)) << c.properties;
    EXPECT_EQ(std::get<DateTimeCell>(*value).is_1904 ? "true" : "false", std::string(c.expected))
        << c.properties;
  }
}

// Each case breaks one thing, and the prefix of the error shows which stage stopped the parse:
// opening the archive, workbook properties, worksheet metadata, opening the cell reader, reading
// values, the finite-number check or reading formulas.
TEST(ParseWorkbook, StopsAtTheFirstFailureWithItsText) {
  const std::string good_rows = "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>";
  struct Case {
    const char* what;
    std::string bytes;
    std::string expected;  // the start of the error text
  };
  std::vector<Case> cases;
  cases.push_back({"not an archive", "not a zip file", "Failed to open Excel archive: "});
  // Without the workbook part, the properties step fails before any sheet is looked at.
  cases.push_back({"no workbook part", sheet_workbook(good_rows).remove("xl/workbook.xml").bytes(),
                   "Failed to read workbook properties: specified file not found in archive"});
  cases.push_back(
      {"workbook part malformed before its properties",
       sheet_workbook(good_rows).set("xl/workbook.xml", "<workbook><bookViews></workbook>").bytes(),
       "Invalid workbook properties: Mismatched end tag"});
  // Error texts count rows and columns from 1, while stored cell keys count from 0.
  cases.push_back({"worksheet metadata",
                   sheet_workbook("<row r=\"1\"><c r=\"A1\"/><c r=\"A1\"/></row>").bytes(),
                   "Invalid xl/worksheets/sheet1.xml: Duplicate cell at row 1, column 1"});
  // The relationship to sharedStrings.xml stays while the part is removed, so opening the cell
  // reader fails.
  cases.push_back({"cell reader cannot open",
                   sheet_workbook(good_rows).remove("xl/sharedStrings.xml").bytes(),
                   "Failed to open Excel workbook: Cannot read xl/sharedStrings.xml: specified "
                   "file not found in archive"});
  cases.push_back({"a value cannot be read",
                   sheet_workbook("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>5</v></c></row>").bytes(),
                   "Failed to read sheet Sheet1: Invalid xl/worksheets/sheet1.xml: Missing shared "
                   "string 5 in cell A1"});
  // "NaN" is read as a number and refused as non-finite afterwards, with the one-based place of
  // the cell.
  cases.push_back({"not a number",
                   sheet_workbook("<row r=\"1\"><c r=\"A1\"><v>NaN</v></c></row>").bytes(),
                   "Non-finite numeric value in sheet Sheet1 at row 1, column 1"});
  // -1e400 overflows to minus infinity; in a date-styled cell it is still refused, here at B3, row
  // 3, column 2.
  cases.push_back(
      {"an infinite date",
       sheet_workbook("<row r=\"3\"><c r=\"A3\"/><c r=\"B3\" s=\"1\"><v>-1e400</v></c></row>")
           .bytes(),
       "Non-finite numeric value in sheet Sheet1 at row 3, column 2"});
  cases.push_back(
      {"a formula cannot be read",
       sheet_workbook("<row r=\"1\"><c r=\"A1\"><f t=\"shared\" si=\"-1\"/></c></row>").bytes(),
       "Failed to read formulas in sheet Sheet1: Invalid xl/worksheets/sheet1.xml: "
       "Invalid si: -1"});
  // The values of a sheet are read before its formulas, so a bad value
  // later in the sheet is reported before a bad formula earlier in it.
  cases.push_back({"values before formulas",
                   sheet_workbook("<row r=\"1\"><c r=\"A1\"><f t=\"shared\" si=\"-1\"/></c>"
                                  "<c r=\"B1\"><v>x</v></c></row>")
                       .bytes(),
                   "Failed to read sheet Sheet1: Invalid xl/worksheets/sheet1.xml: Invalid number "
                   "x in cell B1"});
  // Matched by prefix, since later stages append places and library texts.
  for (const Case& c : cases) {
    const std::string error = parse_error(c.bytes);
    EXPECT_TRUE(error.starts_with(c.expected)) << c.what << ": " << error;
  }
}

// The package with every part in UTF-16, each declaring so.
PackageBuilder in_utf16(PackageBuilder package, Utf16Order order, bool mark) {
  // Every part must hold this declaration once the prepend below has run; the fixture writes it
  // into each part's header.
  const std::string utf8_declaration = "encoding=\"UTF-8\"";
  // rewrite_parts hands each part's name and text to the callback and stores what it returns.
  return package.rewrite_parts([&](const std::string&, std::string xml) {
    if (!xml.starts_with("<?xml")) xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + xml;
    xml.replace(xml.find(utf8_declaration), utf8_declaration.size(), "encoding=\"UTF-16\"");
    // Re-encodes the whole part, declaration included, in the given byte order, with or without a
    // byte-order mark.
    return testing::utf16(xml, order, mark);
  });
}

// The UTF-8 form is parsed first and its stored text pinned; then every UTF-16 form of the same
// package must store exactly that text. The cell text holds two-, three- and four-byte UTF-8
// sequences, and the last needs a surrogate pair in UTF-16.
TEST(ParseWorkbook, ReadsPartsWrittenInUtf16AsTheirUtf8Form) {
  const PackageBuilder utf8 = sheet_workbook(
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c><c r=\"B1\" s=\"1\"><v>45292</v></c>"
      "<c r=\"C1\" t=\"inlineStr\"><is><t>caf\xC3\xA9 \xF0\x9D\x84\x9E</t></is></c>"
      "<c r=\"D1\" s=\"2\"><f>B1&amp;\"\xE4\xB8\xAD\"</f><v>1</v></c></row>",
      "<workbookPr date1904=\"1\"/>");
  const std::string expected = parse(utf8);
  // B1 is a date because of style 1 and date1904 makes it a 1904 serial; D1 keeps custom format
  // "0.000" from style 2.
  ASSERT_EQ(expected,
            R"({"capture_format":1,"sheets":{"Sheet1":{"name":"Sheet1","cells":{)"
            R"("0,0":{"String":"one"},"0,1":{"DateTime":{"serial":45292,"is_1904":true}},)"
            "\"0,2\":{\"String\":\"caf\xC3\xA9 \xF0\x9D\x84\x9E\"},"
            R"("0,3":{"Float":1}},"formulas":{"0,3":"B1&\")"
            "\xE4\xB8\xAD"
            R"(\""},"number_formats":{"0,1":"Built-in format #14","0,3":"0.000"},)"
            R"("merged_cells":[]}},"metadata":{"sheet_names":["Sheet1"],)"
            R"("sheet_visibility":{"Sheet1":"visible"},"cell_count":4,"vba_modules":[],)"
            R"("vba_modules_captured":true}})");
  // kUtf16Forms lists each byte order with and without a mark.
  for (const testing::Utf16Form& form : testing::kUtf16Forms) {
    EXPECT_EQ(parse(in_utf16(utf8, form.order, form.mark)), expected) << form.label;
  }
}

// One lone low surrogate goes into each part in turn; the error names the stage that reads that
// part first, with its place.
TEST(ParseWorkbook, RefusesMalformedUtf16WithItsPlace) {
  const PackageBuilder good =
      in_utf16(sheet_workbook("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"),
               Utf16Order::LittleEndian, true);
  // 0xDC00 is a low surrogate with no high surrogate before it, so it can never decode.
  const std::string lone = testing::utf16_unit(0xDC00, Utf16Order::LittleEndian);
  struct Case {
    const char* part;
    std::string expected;
  };
  const Case cases[] = {
      {"xl/workbook.xml", "Invalid workbook properties: Malformed UTF-16 at line 1, column 1"},
      {"xl/worksheets/sheet1.xml",
       "Invalid xl/worksheets/sheet1.xml: Malformed UTF-16 at line 1, column 1"},
      {"xl/sharedStrings.xml",
       "Failed to open Excel workbook: Invalid xl/sharedStrings.xml: Malformed UTF-16 at line 1, "
       "column 1"},
  };
  for (const Case& c : cases) {
    // A fresh copy per case, so only one part is broken at a time.
    PackageBuilder package = good;
    package.rewrite_parts([&](const std::string& name, std::string xml) {
      return name == c.part ? xml.insert(2, lone) : xml;
    });
    EXPECT_EQ(parse_error(package.bytes()), c.expected) << c.part;
  }
  // An odd byte at the end of the workbook part is past the properties,
  // where the date system's reading stops: the next reader of the part
  // meets it.
  PackageBuilder odd =
      in_utf16(sheet_workbook("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>", "<workbookPr/>"),
               Utf16Order::BigEndian, false);
  // The single added byte leaves half a UTF-16 code unit at the end of the part.
  odd.rewrite_parts([](const std::string& name, std::string xml) {
    return name == "xl/workbook.xml" ? xml + "x" : xml;
  });
  EXPECT_EQ(parse_error(odd.bytes()),
            "Invalid xl/workbook.xml: Malformed UTF-16 at line 1, column 281");
}

// These limits are checked before any sheet content, and each error gives the number it was held
// against.
TEST(ParseWorkbook, ChecksTheFileAndThePackageFirst) {
  const std::string bytes = sheet_workbook("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>").bytes();
  CaptureLimits small;
  // One byte under the file's size is the smallest change that trips the check.
  small.max_file_bytes = bytes.size() - 1;
  EXPECT_EQ(parse_error(bytes, small),
            "Workbook too large to capture: the file is " + std::to_string(bytes.size()) +
                " bytes and the limit is " + std::to_string(bytes.size() - 1) +
                " bytes. Tracking is disabled for this workbook.");
  // Limits are reset before each case so only one limit is small at a time.
  small = CaptureLimits{};
  // The package holds six parts: content types, the workbook relationships, the workbook, the
  // worksheet, styles and shared strings.
  small.max_parts = 3;
  EXPECT_EQ(parse_error(bytes, small),
            "Workbook too large to capture: it holds 6 parts and the limit is 3. Tracking is "
            "disabled for this workbook.");
  small = CaptureLimits{};
  small.max_shared_strings_bytes = 10;
  EXPECT_EQ(parse_error(bytes, small),
            "Workbook too large to capture: its shared text expands to more than 10 bytes. "
            "Tracking is disabled for this workbook.");
}

// Values and formulas are each counted against max_cells on their own: three values and three
// formulas pass a limit of 3, rather than summing to 6.
TEST(ParseWorkbook, CountsValuesAndFormulasEachAgainstTheCellLimit) {
  const std::string rows =
      "<row r=\"1\"><c r=\"A1\"><f>1</f><v>1</v></c><c r=\"B1\"><f>2</f><v>2</v></c>"
      "<c r=\"C1\"><f>3</f><v>3</v></c></row>";
  CaptureLimits limits;
  limits.max_cells = 3;
  const std::string parsed = parse(sheet_workbook(rows), limits);
  EXPECT_NE(parsed.find(R"("cell_count":3)"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find(R"("formulas":{"0,0":"1","0,1":"2","0,2":"3"})"), std::string::npos);
  limits.max_cells = 2;
  // With a limit of 2, the third value trips it and the whole parse fails.
  EXPECT_EQ(parse(sheet_workbook(rows), limits),
            "error: Workbook too large to capture: it has too many cells (more than 2). Tracking "
            "is disabled for this workbook.");
}

TEST(ParseWorkbook, ChargesTextAcrossMetadataValuesAndFormulas) {
  // The format code 0.000 is charged when the styles are read and again for
  // the one cell that has it (5 + 5), then the value "zero" (4) and the
  // formula (5): 19 bytes in all.
  const std::string rows =
      "<row r=\"1\"><c r=\"A1\" s=\"2\"><v>1</v></c><c r=\"B1\" t=\"s\"><v>0</v></c>"
      "<c r=\"C1\"><f>1+2+3</f><v>6</v></c></row>";
  // Every limit from 0 to 18 must fail with the same text naming that limit, and 19 and above must
  // parse.
  for (uint64_t limit = 0; limit <= 20; ++limit) {
    CaptureLimits limits;
    limits.max_text_bytes = limit;
    const std::string out = parse(sheet_workbook(rows), limits);
    if (limit >= 19) {
      EXPECT_TRUE(out.starts_with("{")) << limit << ": " << out;
    } else {
      EXPECT_EQ(out, "error: Workbook too large to capture: its cells hold more than " +
                         std::to_string(limit) +
                         " bytes of text. Tracking is disabled for this "
                         "workbook.")
          << limit;
    }
  }
}

TEST(ParseWorkbook, ChargesErrorValuesAsTheTextTheyAreStoredAs) {
  // A known error is stored by its name ("Div0", 4 bytes); an unknown
  // literal is stored as written, so a long one is text like any other.
  // With the format code the styles charge (5): 5 + 4 + 1001 bytes.
  const std::string unknown(1000, 'X');
  const std::string rows =
      "<row r=\"1\"><c r=\"A1\" t=\"e\"><v>#DIV/0!</v></c><c r=\"B1\" "
      "t=\"e\"><v>#" +
      unknown + "</v></c></row>";
  const struct {
    uint64_t limit;
    bool parses;
  } cases[] = {{1010, true}, {1009, false}, {9, false}, {8, false}};
  for (const auto& c : cases) {
    CaptureLimits limits;
    limits.max_text_bytes = c.limit;
    const std::string out = parse(sheet_workbook(rows), limits);
    if (c.parses) {
      // The unknown literal is stored as written, "#" followed by the thousand X's.
      EXPECT_NE(out.find(R"("0,1":{"Error":"#)" + unknown + "\"}"), std::string::npos) << out;
    } else {
      EXPECT_EQ(out, "error: Workbook too large to capture: its cells hold more than " +
                         std::to_string(c.limit) +
                         " bytes of text. Tracking is disabled for this workbook.")
          << c.limit;
    }
  }
}

TEST(ParseWorkbook, LineEndsInCellsAndFormulasReadAsLineFeeds) {
  // A part written with CR LF line ends: the shared string, the inline
  // string and the formula each read LF, and a CR written as _x000D_ stays.
  PackageBuilder package = testing::one_sheet_workbook(
      "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" "
      "t=\"inlineStr\"><is><t>in\r\nline\rtext</t></is></c><c r=\"C1\" t=\"str\"><f>\"a\"&amp;\r\n"
      "\"b\"</f><v>ab</v></c></row></sheetData>",
      std::nullopt, "<si><t>ABC_x000D_\r\nDEF</t></si>");
  // Both CR LF and a lone CR read as one LF in every kind of text, while _x000D_ gives a CR that
  // stays before the written LF.
  const std::string out = parse(package);
  EXPECT_NE(out.find(R"("0,0":{"String":"ABC\r\nDEF"})"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("0,1":{"String":"in\nline\ntext"})"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("0,2":"\"a\"&\n\"b\"")"), std::string::npos) << out;
}

// One case repeats a raw U+0001 a thousand times and the other writes it as references; both must
// fail with the character's place.
TEST(ParseWorkbook, RefusesCellsOfCharactersXmlForbids) {
  // Written raw or as references, such characters are no XML: the part is
  // refused, whatever its size, rather than stored as escapes.
  const struct {
    const char* label;
    std::string cell;
    std::string error;
  } cases[] = {
      {"raw", "<c r=\"A1\" t=\"inlineStr\"><is><t>" + std::string(1000, '\x01') + "</t></is></c>",
       "Failed to read sheet Sheet1: Invalid xl/worksheets/sheet1.xml: Invalid character U+0001 "
       "at line 2, column "},
      {"references", "<c r=\"A1\" t=\"str\"><v>&#1;&#1;</v></c>",
       "Failed to read sheet Sheet1: Invalid xl/worksheets/sheet1.xml: Invalid character "
       "reference &#1; at line 2, column "},
  };
  for (const auto& c : cases) {
    const std::string error =
        parse_error(sheet_workbook("<row r=\"1\">" + c.cell + "</row>").bytes());
    EXPECT_TRUE(error.starts_with(c.error)) << c.label << ": " << error;
  }
}

// Each case's rows differ from its twin only by an xmlns: declaration whose prefix matches an
// attribute name the reader looks at.
TEST(ParseWorkbook, ANamespaceDeclarationIsNoAttributeOfACellRowOrMerge) {
  // Each sheet beside its twin without the declarations: the two are stored
  // alike, and as the twin reads.
  const struct {
    const char* label;
    std::string rows;
    std::string twin;
    std::string expected;
  } cases[] = {
      {"xmlns:t on a cell is no type", "<row r=\"1\"><c r=\"A1\" xmlns:t=\"s\"><v>1</v></c></row>",
       "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>", R"("cells":{"0,0":{"Float":1}})"},
      {"xmlns:s after a cell's style is no style",
       "<row r=\"1\"><c r=\"A1\" s=\"2\" xmlns:s=\"0\"><v>1</v></c></row>",
       "<row r=\"1\"><c r=\"A1\" s=\"2\"><v>1</v></c></row>",
       R"("number_formats":{"0,0":"0.000"})"},
      {"xmlns:r on a cell is no place", "<row r=\"1\"><c xmlns:r=\"B7\"><v>1</v></c></row>",
       "<row r=\"1\"><c><v>1</v></c></row>", R"("cells":{"0,0":{"Float":1}})"},
      {"xmlns:ref after a merge's range is no range",
       "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData><mergeCells>"
       "<mergeCell ref=\"A1:B2\" xmlns:ref=\"C3:D4\"/></mergeCells><sheetData>",
       "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData><mergeCells>"
       "<mergeCell ref=\"A1:B2\"/></mergeCells><sheetData>",
       R"("merged_cells":[{"start_row":0,"start_col":0,"end_row":1,"end_col":1}])"},
  };
  // The declared sheet must store byte for byte what its twin stores, and hold the expected piece.
  for (const auto& c : cases) {
    const std::string with_declaration = parse(sheet_workbook(c.rows));
    EXPECT_EQ(with_declaration, parse(sheet_workbook(c.twin))) << c.label;
    EXPECT_NE(with_declaration.find(c.expected), std::string::npos)
        << c.label << ": " << with_declaration;
  }
}

TEST(RunGuarded, TurnsAnEscapingExceptionIntoTheInvalidDataText) {
  // An exception thrown from inside the callable comes out as the fixed kInvalidWorkbookData
  // error; a normal return passes its value through.
  auto thrown = run_guarded([]() -> core::Result<int> { throw std::bad_alloc(); });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), "Failed to parse Excel workbook: invalid workbook data");
  // Another standard exception type gives the same text, so the message does not depend on what
  // was thrown.
  auto length = run_guarded([]() -> core::Result<int> { throw std::length_error("vector"); });
  EXPECT_EQ(length.error(), kInvalidWorkbookData);
  auto fine = run_guarded([]() -> core::Result<int> { return 7; });
  ASSERT_TRUE(fine);
  EXPECT_EQ(*fine, 7);
}

}  // namespace
}  // namespace morvek::excel
