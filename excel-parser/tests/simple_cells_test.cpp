// The common simple cell element is read straight from the XML reader's
// buffer. Whatever a worksheet holds, near the simple form or far from it,
// the answer (snapshot or failure, to the byte) is the one the events of
// every cell give, whichever way the worksheets are read and under limits.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "excel-parser/stored_snapshot.h"
#include "excel-parser/tests/package_builder.h"
#include "excel-parser/tests/workbook_fixture.h"
#include "excel-parser/workbook_reader.h"

namespace morvek::excel::simple_cells_test {
namespace {

// This is the reference reading: with the shortcut off, every cell element goes through its
// events, and the other readings are checked against it.
constexpr CellReading kEvents{.simple_elements_from_buffer = false};

// A parse with every element read by its events.
core::Result<WorkbookSnapshot> parse_by_events(const std::string& bytes,
                                               const CaptureLimits& limits) {
  // Only the reading mode differs from the default options, so any difference in answer comes from
  // the shortcut.
  ParseOptions options;
  options.reading = kEvents;
  return parse_workbook(bytes, limits, options);
}

// One worksheet holding `sheet_data`, with shared strings ("zero", "one",
// "two") and styles (0 none, 1 a date, 2 a number format).
std::string workbook(const std::string& sheet_data) {
  // Format id 164 is declared in numFmts, so style 2 names a defined custom format. The shared
  // strings give indexes 0 to 2, so index 9 in a fragment is out of range.
  return testing::one_sheet_workbook(
             sheet_data,
             "<numFmts><numFmt numFmtId=\"164\" formatCode=\"0.000\"/></numFmts>"
             "<cellXfs><xf/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/></cellXfs>",
             "<si><t>zero</t></si><si><t>one</t></si><si><t>two</t></si>")
      .bytes();
}

// Turns a parse into one comparable string: the serialized snapshot on success or the error text
// on failure. Two readings agree only if both succeed with the same bytes or both fail with the
// same message. A serialize failure gets its own prefix so it cannot match a parse error.
std::string answer(const core::Result<WorkbookSnapshot>& parsed) {
  if (!parsed) return "error: " + parsed.error();
  auto text = serialize_stored_snapshot(kCurrentCaptureFormat, *parsed, {});
  return text ? *text : "serialize error: " + text.error();
}

// Gives eleven limit sets: the defaults, then max_cells from 0 to 4, then max_text_bytes of 0, 3,
// 6, 9 and 12. Each of the later sets changes one field and leaves the rest at their defaults.
std::vector<CaptureLimits> some_limits() {
  std::vector<CaptureLimits> all(1);
  // emplace_back returns the new default-constructed element, so one field is set on it in place.
  for (uint64_t cells = 0; cells <= 4; ++cells) all.emplace_back().max_cells = cells;
  for (uint64_t text = 0; text <= 12; text += 3) all.emplace_back().max_text_bytes = text;
  return all;
}

// Both ways of parsing, each with and without the shortcut, agree.
void expect_same_answers(const std::string& what, const std::string& bytes) {
  // Each limit set is tried in two comparisons. The one-call parse with its default reading is
  // checked against the all-events parse, and the step-by-step parse with its default reading
  // against itself with kEvents. The two ways of parsing are never compared with each other here.
  for (const CaptureLimits& limits : some_limits()) {
    const std::string expected = answer(parse_by_events(bytes, limits));
    EXPECT_EQ(answer(parse_workbook(bytes, limits)), expected)
        << what << "\nmax_cells " << limits.max_cells << ", max_text_bytes "
        << limits.max_text_bytes;
    EXPECT_EQ(answer(parse_workbook_step_by_step(bytes, limits)),
              answer(parse_workbook_step_by_step(bytes, limits, kEvents)))
        << what << "\nmax_cells " << limits.max_cells << ", max_text_bytes "
        << limits.max_text_bytes;
  }
}

// Row 1 holds the fragment, and row 2 always follows with a plain cell. A reading that loses its
// place inside the fragment therefore shows up in a later cell too.
std::string row(const std::string& cells) {
  return "<sheetData><row r=\"1\">" + cells + "</row><row r=\"2\"><c r=\"A2\"><v>2</v></c></row>" +
         "</sheetData>";
}

// what labels failure messages; sheet_data is the whole inner worksheet content passed to
// workbook.
struct Fragment {
  const char* what;
  std::string sheet_data;
};

const std::vector<Fragment>& fragments() {
  // Built once in a static. Each entry sits at or just past the edge of the simple form, or holds
  // a fault, so the shortcut must read it exactly as the events would.
  static const std::vector<Fragment> all = {
      {"simple cells of every type",
       row("<c r=\"A1\" s=\"1\" t=\"s\"><v>1</v></c><c r=\"B1\"><v>1.5</v></c><c r=\"C1\"/>"
           "<c r=\"D1\" s=\"2\"></c><c r=\"E1\" t=\"n\" s=\"1\"><v>45000</v></c>"
           "<c r=\"F1\" t=\"str\"><v>a &gt; b? 'c' \"d\"</v></c><c r=\"G1\" t=\"b\"><v>1</v></c>"
           "<c r=\"H1\" t=\"e\"><v>#N/A</v></c><c r=\"I1\" t=\"d\"><v>2024-01-02T03:04:05</v></c>"
           "<c r=\"J1\"><v></v></c><c r=\"K1\" t=\"str\"><v></v></c><c r=\"L1\"><v> 7 </v></c>"
           "<c r=\"M1\" t=\"\"><v>3</v></c><c r=\"N1\" t=\"str\"><v>1>2</v></c>")},
      {"cells without r, after cells with it",
       row("<c><v>1</v></c><c s=\"2\"><v>2</v></c><c r=\"E1\"/><c t=\"s\"><v>0</v></c><c/>")},
      {"cells without r in a row without r",
       "<sheetData><row><c><v>1</v></c><c/></row><row><c t=\"s\"><v>2</v></c></row></sheetData>"},
      {"a cell without r before any row number", "<sheetData><row r=\"0\"/></sheetData>"},
      {"cells under a styled row and styled columns",
       "<cols><col min=\"1\" max=\"2\" style=\"2\"/></cols><sheetData>"
       "<row r=\"1\" customFormat=\"1\" s=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"C1\"><v>2</v></c>"
       "</row><row r=\"2\"><c r=\"A2\"><v>3</v></c><c r=\"B2\" s=\"0\"><v>4</v></c>"
       "<c r=\"C2\"><v>5</v></c></row></sheetData>"},
      {"a reference in a value", row("<c r=\"A1\" t=\"str\"><v>a&amp;b</v></c>")},
      {"an unknown entity in a value", row("<c r=\"A1\" t=\"str\"><v>a&bad;</v></c>")},
      {"a reference in an attribute", row("<c r=\"&#65;1\"><v>1</v></c>")},
      {"a bad reference in an attribute", row("<c r=\"A1\" s=\"&x;\"><v>1</v></c>")},
      {"a carriage return in a value", row("<c r=\"A1\" t=\"str\"><v>a\r\nb\rc</v></c>")},
      {"a carriage return in an attribute", row("<c r=\"A1\r\"><v>1</v></c>")},
      {"a carriage return between the tags", row("<c r=\"A1\">\r\n<v>1</v>\r\n</c>")},
      {"line feeds and tabs between the tags", row("<c r=\"A1\">\n\t<v>1</v>\n</c>")},
      {"two spaces before an attribute", row("<c  r=\"A1\"><v>1</v></c>")},
      {"a tab before an attribute", row("<c\tr=\"A1\"><v>1</v></c>")},
      {"a line feed before an attribute", row("<c\nr=\"A1\"><v>1</v></c><c r=\"B1\" t=\"x\"/>")},
      {"spaces around the equals sign", row("<c r = \"A1\"><v>1</v></c>")},
      {"a space before the end of the tag", row("<c r=\"A1\" ><v>1</v></c><c r=\"B1\" />")},
      {"a space in the end tags", row("<c r=\"A1\"><v>1</v ></c ><c r=\"B1\"><v>2</v></c>")},
      {"single quotes", row("<c r='A1' t='s'><v>1</v></c>")},
      {"a repeated attribute", row("<c r=\"A1\" r=\"B1\"><v>1</v></c>")},
      {"a repeated type", row("<c r=\"A1\" t=\"s\" t=\"s\"><v>1</v></c>")},
      {"a namespace prefix on the element",
       "<sheetData xmlns:x=\"urn:x\"><row r=\"1\"><x:c r=\"A1\"><x:v>1</x:v></x:c></row>"
       "</sheetData>"},
      {"a namespace prefix on an attribute", row("<c x:r=\"B1\"><v>1</v></c>")},
      {"an unknown attribute", row("<c r=\"A1\" cm=\"1\" vm=\"2\"><v>1</v></c>")},
      {"invalid UTF-8 in a value", row("<c r=\"A1\" t=\"str\"><v>a\xff</v></c>")},
      {"invalid UTF-8 in an attribute", row("<c r=\"A1\" t=\"\xff\"><v>1</v></c>")},
      {"UTF-8 text in a value", row("<c r=\"A1\" t=\"str\"><v>\xc3\xa9t\xc3\xa9</v></c>")},
      {"a mismatched end tag of the value", row("<c r=\"A1\"><v>1</w></c>")},
      {"a mismatched end tag of the cell", row("<c r=\"A1\"><v>1</v></d>")},
      {"a control character in a value", row("<c r=\"A1\" t=\"str\"><v>a\x01</v></c>")},
      {"a control character in an attribute", row("<c r=\"A1\x02\"><v>1</v></c>")},
      {"a '<' in an attribute", row("<c r=\"A<1\"><v>1</v></c>")},
      {"an empty value element", row("<c r=\"A1\" t=\"str\"><v/></c><c r=\"B1\"><v/></c>")},
      {"missing r in a full row",
       "<sheetData><row r=\"1\"><c r=\"XFD1\"><v>1</v></c><c><v>2</v></c></row></sheetData>"},
      {"an inline string", row("<c r=\"A1\" t=\"inlineStr\"><is><t>in line</t></is></c>")},
      {"a formula",
       row("<c r=\"A1\"><f>1+1</f><v>2</v></c><c r=\"B1\"><f t=\"shared\" ref=\"B1:C1\" "
           "si=\"0\">A1*2</f><v>4</v></c><c r=\"C1\"><f t=\"shared\" si=\"0\"/><v>8</v></c>")},
      {"later cells of shared formulas",
       row("<c r=\"A1\"><f t=\"shared\" si=\"3\"/><v>0</v></c><c r=\"B1\" s=\"2\"><f "
           "t=\"shared\" ref=\"B1:D1\" si=\"3\">A1+1</f><v>1</v></c><c r=\"C1\" s=\"2\"><f "
           "t=\"shared\" si=\"3\"/><v>2</v></c><c r=\"D1\" t=\"str\"><f t=\"shared\" "
           "si=\"3\"/><v>x</v></c><c r=\"E1\"><f t=\"shared\" si=\"4\"/><v>5</v></c>")},
      {"shared formula cells near the simple form",
       row("<c r=\"A1\"><f t=\"shared\" ref=\"A1:F1\" si=\"0\">1</f><v>1</v></c>"
           "<c r=\"B1\"><f si=\"0\" t=\"shared\"/><v>1</v></c><c r=\"C1\"><f t=\"shared\" "
           "si=\"0\"></f><v>1</v></c><c r=\"D1\"><f t=\"shared\" si=\"0\" /><v>1</v></c>"
           "<c r=\"E1\"><f t=\"shared\" si=\"0\"/></c><c r=\"F1\"><v>1</v><f t=\"shared\" "
           "si=\"0\"/></c>")},
      {"a shared formula index that does not read",
       row("<c r=\"A1\"><f t=\"shared\" si=\"\"/><v>1</v></c><c r=\"B1\"><f t=\"shared\" "
           "si=\"1\"/><v>2</v></c>")},
      {"a shared formula index past 32 bits",
       row("<c r=\"A1\"><f t=\"shared\" ref=\"A1:B1\" si=\"0\">1</f><v>1</v></c>"
           "<c r=\"B1\"><f t=\"shared\" si=\"99999999999\"/><v>2</v></c><c r=\"C1\"><f "
           "t=\"shared\" si=\"0\"/><v>3</v></c>")},
      {"a value element after a formula element without text",
       row("<c r=\"A1\" t=\"str\"><f/><v></v></c>")},
      {"two value elements", row("<c r=\"A1\"><v>1</v><v>2</v></c>")},
      {"bad addresses",
       row("<c r=\"a1\"><v>1</v></c>") + "<sheetData><row><c r=\"A0\"/></row></sheetData>"},
      {"an empty address", row("<c r=\"\"><v>1</v></c>")},
      {"an address past the grid", row("<c r=\"XFE1\"><v>1</v></c>")},
      {"a duplicate cell", row("<c r=\"A1\"><v>1</v></c><c r=\"B1\"/><c r=\"A1\"><v>2</v></c>")},
      {"a bad style", row("<c r=\"A1\" s=\"x\"><v>1</v></c>")},
      {"an empty style", row("<c r=\"A1\" s=\"\"><v>1</v></c>")},
      {"a style past the table", row("<c r=\"A1\" s=\"9\"><v>1</v></c>")},
      {"a style past 32 bits", row("<c r=\"A1\" s=\"99999999999\"><v>1</v></c>")},
      {"an unknown type", row("<c r=\"A1\" t=\"zz\"><v>1</v></c>")},
      {"a bad number", row("<c r=\"A1\"><v>oops</v></c>")},
      {"a number that is not finite",
       row("<c r=\"A1\"><v>NaN</v></c><c r=\"B1\"><v>1e999</v></c>")},
      {"a bad shared string index", row("<c r=\"A1\" t=\"s\"><v>9</v></c>")},
      {"a bad boolean", row("<c r=\"A1\" t=\"b\"><v>yes</v></c>")},
      {"a cell outside a row",
       "<sheetData><row r=\"1\"><x><c r=\"A1\"><v>1</v></c></x><c r=\"B1\"><v>2</v></c></row>"
       "</sheetData><c r=\"C1\"><v>3</v></c>"},
      {"a row outside sheetData", "<x><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></x>"},
      {"text after the cell", row("<c r=\"A1\"><v>1</v></c>text<c r=\"B1\"><v>2</v></c>")},
      {"a comment in the cell", row("<c r=\"A1\"><!-- c --><v>1</v></c>")},
      {"a CDATA value", row("<c r=\"A1\" t=\"str\"><v><![CDATA[a<b]]></v></c>")},
      {"rows in the simple form",
       "<sheetData><row r=\"1\" spans=\"1:2\"><c r=\"A1\"><v>1</v></c></row><row><c><v>2</v>"
       "</c></row><row r=\"7\" spans=\"1:1\" ht=\"15.75\" customHeight=\"1\" "
       "x14ac:dyDescent=\"0.25\"><c><v>3</v></c></row><row r=\"8\"></row><row>"
       "<c t=\"s\"><v>1</v></c></row></sheetData>"},
      {"a simple row after a styled one",
       "<sheetData><row r=\"1\" customFormat=\"1\" s=\"1\"><c r=\"A1\"><v>1</v></c></row>"
       "<row r=\"2\" spans=\"1:2\"><c r=\"A2\"><v>2</v></c><c><v>3</v></c></row>"
       "<row spans=\"1:1\"><c><v>4</v></c></row></sheetData>"},
      {"rows near the simple form",
       "<sheetData><row r=\"01\"><c><v>1</v></c></row><row r='3'><c><v>2</v></c></row>"
       "<row  r=\"4\"><c><v>3</v></c></row><row r=\"5\" ><c><v>4</v></c></row>"
       "<row r=\"6\" customFormat=\"1\" s=\"1\"><c><v>5</v></c></row><row r=\"7\" s=\"2\">"
       "<c><v>6</v></c></row><row r=\"9\"/><row r=\"10\" x:r=\"12\"><c><v>7</v></c></row>"
       "<row r=\"11\" spans=\"1:&#49;\"><c><v>8</v></c></row><row r=\"13\" hidden=\"1\">"
       "<c><v>9</v></c></row><row\tr=\"14\"><c/></row><row r=\"15\" spans=\"1\r2\"><c/></row>"
       "</sheetData>"},
      {"rows that fail",
       "<sheetData><row r=\"2\"><c><v>1</v></c></row><row r=\"1\" r=\"3\"/></sheetData>"},
      {"a repeated ignored row attribute",
       "<sheetData><row r=\"2\" spans=\"1:1\" spans=\"1:1\"><c><v>1</v></c></row></sheetData>"},
      {"a row past the grid",
       "<sheetData><row r=\"1048576\"><c><v>1</v></c></row><row><c><v>2</v></c></row>"
       "</sheetData>"},
      {"a row number that does not read",
       "<sheetData><row r=\"0\"><c><v>1</v></c></row></sheetData>"},
      {"a repeated row",
       "<sheetData><row r=\"3\"><c><v>1</v></c></row><row r=\"3\"><c><v>2</v></c>"
       "</row></sheetData>"},
      {"a mismatched end tag of a row",
       "<sheetData><row r=\"1\"><c><v>1</v></c></rox></sheetData>"},
      {"rows outside sheetData and prefixed rows",
       "<sheetData xmlns:x=\"urn:x\"><x:row r=\"1\"><c><v>1</v></c></x:row><rowx/>"
       "<row r=\"2\"><row r=\"3\"><c><v>2</v></c></row></row></sheetData>"},
      {"a truncated part", "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c>"},
      {"a truncated cell", "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><v>1"},
      {"a long value", row("<c r=\"A1\" t=\"str\"><v>" + std::string(700, 'x') +
                           "</v></c><c r=\"B1\"><v>" + std::string(600, '1') + "</v></c>")},
  };
  return all;
}

// Every fragment goes into its own workbook and through every limit set and both ways of parsing.
TEST(SimpleCells, AnswerAsTheirEventsDo) {
  for (const Fragment& fragment : fragments()) {
    expect_same_answers(fragment.what, workbook(fragment.sheet_data));
  }
}

TEST(SimpleCells, ReadTheCommonFormsAsTheirEventsDo) {
  // Pinned answers, so that the two readings cannot agree on a wrong one.
  const std::string bytes = workbook(
      row("<c r=\"A1\" s=\"1\"><v>45000</v></c><c r=\"B1\" t=\"s\"><v>2</v></c><c r=\"C1\" "
          "s=\"2\"/><c t=\"str\"><v></v></c>"));
  auto parsed = parse_workbook(bytes);
  ASSERT_TRUE(parsed) << parsed.error();
  const SheetSnapshot& sheet = parsed->sheets.at("Sheet1");
  // A1 with the date style is stamped with the 1900 system, and B1, a shared string cell with
  // value 2, gives "two". C1 is styled but has no value, so nothing is stored for it. The fourth
  // cell has no r, so it takes column 3 after C1, and its empty str value gives empty text.
  EXPECT_EQ(*sheet.cells.find({0, 0}), CellValue(DateTimeCell{45000, false}));
  EXPECT_EQ(*sheet.cells.find({0, 1}), CellValue(StringCell{"two"}));
  EXPECT_EQ(sheet.cells.find({0, 2}), nullptr);
  EXPECT_EQ(*sheet.cells.find({0, 3}), CellValue(StringCell{}));
  EXPECT_EQ(sheet.number_formats.size(), 2u);
  // The pinned answer must also be the one the events give.
  EXPECT_EQ(answer(parsed), answer(parse_by_events(bytes, CaptureLimits{})));

  struct Failure {
    std::string cells;
    std::string error;
  };
  // The error texts are pinned with their line and column, so the shortcut must report the same
  // place as the events. The repeated-attribute message carries no part name, unlike the other
  // two.
  const std::vector<Failure> failures = {
      {"<c r=\"A1\" r=\"B1\"><v>1</v></c>", "Repeated attribute r at line 2, column 110"},
      {"<c r=\"A1\"><v>1</w></c>",
       "Invalid xl/worksheets/sheet1.xml: Mismatched end tag: expected </v>, found </w> at "
       "line 2, column 114"},
      {"<c r=\"B1\"/><c r=\"B1\"><v>1</v></c>",
       "Invalid xl/worksheets/sheet1.xml: Duplicate cell at row 1, column 2"},
  };
  for (const Failure& failure : failures) {
    auto failed = parse_workbook(workbook(row(failure.cells)));
    ASSERT_FALSE(failed) << failure.cells;
    EXPECT_EQ(failed.error(), failure.error);
  }
}

TEST(SimpleCells, AnswerAsTheirEventsDoWhereverTheReadersBufferEnds) {
  // Enough cells to pass the end of the reader's first buffer, shifted byte
  // by byte so that every place of a cell element meets it; the last ones
  // hold a fault, so that its place in the error text counts too.
  std::string cells;
  // 400 cells of one form, A1 to A400, each with style 1 and explicit type n. Each value is seven
  // times its number, so no two values match.
  for (int k = 1; k <= 400; ++k) {
    cells += "<c r=\"A" + std::to_string(k) + "\" s=\"1\" t=\"n\"><v>" + std::to_string(k * 7) +
             "</v></c>";
  }
  // The empty tail must parse; the other tail ends the sheet with a mismatched end tag.
  for (const std::string& tail : {std::string(), std::string("<c r=\"B1\"><v>1</x></c>")}) {
    for (size_t shift = 0; shift < 40; ++shift) {
      // The spans attribute serves as padding: growing it by one byte per shift moves every cell
      // without changing any cell.
      const std::string sheet_data = "<sheetData><row r=\"1\" spans=\"" + std::string(shift, '1') +
                                     "\">" + cells + tail + "</row></sheetData>";
      const std::string bytes = workbook(sheet_data);
      // Only the default limits are used here, with the events as the expected answer.
      const std::string expected = answer(parse_by_events(bytes, CaptureLimits{}));
      ASSERT_EQ(answer(parse_workbook(bytes)), expected) << "shift " << shift;
      // Without the faulty tail the events must succeed, so agreement cannot come from both
      // readings failing alike.
      if (tail.empty()) {
        ASSERT_FALSE(expected.starts_with("error")) << expected;
      }
    }
  }
}

TEST(SimpleCells, RowsAnswerAsTheirEventsDoAtTheDepthLimit) {
  // The row of a sheetData at depth 256 would be the 257th element; the
  // cells of rows near it are simple or not by the depth.
  for (const int wrappers : {252, 253, 254, 255}) {
    // The wrappers are empty a elements around sheetData; the four counts step the rows across the
    // nesting limit one level at a time.
    std::string open;
    std::string close;
    for (int k = 0; k < wrappers; ++k) {
      open += "<a>";
      close += "</a>";
    }
    // One row has r and the other does not, and both are empty, so only the reading of row tags
    // meets the limit.
    const std::string inner = open + "<sheetData><row r=\"1\"></row><row/></sheetData>" + close;
    expect_same_answers("sheetData " + std::to_string(wrappers) + " deep", workbook(inner));
  }
}

TEST(SimpleCells, AnswerAsTheirEventsDoAtTheDepthLimit) {
  // The value element of a cell at depth 255 would be the 257th element.
  for (const int wrappers : {249, 250, 251, 252, 253}) {
    // Here the wrappers sit inside sheetData around the row, so cells rather than rows move across
    // the limit. A1 has a value element and B1 is empty, so one cell reaches one level deeper than
    // the other.
    std::string open;
    std::string close;
    for (int k = 0; k < wrappers; ++k) {
      open += "<a>";
      close += "</a>";
    }
    const std::string sheet_data = "<sheetData>" + open +
                                   "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"/></row>" +
                                   close + "</sheetData>";
    expect_same_answers("wrapped " + std::to_string(wrappers) + " deep", workbook(sheet_data));
  }
}

}  // namespace
}  // namespace morvek::excel::simple_cells_test
