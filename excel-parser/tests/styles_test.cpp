// Reading the styles part of a package and the formats cells get from it.

#include "excel-parser/styles.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "excel-parser/tests/package_builder.h"
#include "excel-parser/tests/workbook_fixture.h"
#include "excel-parser/workbook_reader.h"
#include "excel-parser/worksheet_metadata.h"

namespace morvek::excel {
namespace {

using std::nullopt;
using testing::OpenedPackage;
using testing::PackageBuilder;

// The styles part name in the form read_styles_part takes; passing nullopt instead means the
// workbook names no styles part.
const std::optional<std::string> kStylesPart = "xl/styles.xml";

// Builds a package that holds only xl/styles.xml, with `inner` wrapped by testing::styles_part
// into a whole part.
PackageBuilder styles_package(const std::string& inner) {
  PackageBuilder builder;
  builder.add("xl/styles.xml", testing::styles_part(inner));
  return builder;
}

// Takes the budget by reference, so the caller can check what the read charged to it after it
// returns.
core::Result<StyleTable> read_styles(const std::string& inner, CaptureBudget& budget) {
  const OpenedPackage package(styles_package(inner).bytes());
  return read_styles_part(package.archive(), kStylesPart, budget);
}

// The format text of every cell style of the styles part `xml`, "" for
// none, or the error.
std::string formats_of_part(const std::string& xml) {
  // Unlike read_styles, this places `xml` unwrapped, so callers control the root element and its
  // namespace declarations.
  const OpenedPackage package(PackageBuilder().add("xl/styles.xml", xml).bytes());
  CaptureBudget budget;
  auto table = read_styles_part(package.archive(), kStylesPart, budget);
  // Read errors and resolve errors both come back as "error: " text, so one expected string covers
  // success and failure alike.
  if (!table) return "error: " + table.error();
  auto formats = resolve_cell_formats(*table);
  if (!formats) return "error: " + formats.error();
  std::string out;
  // Brackets around each text make an entry without a format visible: "[]" is one such style and
  // "[][]" is two.
  for (const FormatText& format : *formats) out += "[" + (format ? *format : "") + "]";
  return out;
}

// The same for the styles part around `inner`.
std::string formats_of(const std::string& inner) {
  return formats_of_part(testing::styles_part(inner));
}

// Shows what the reader keeps and what it skips. A numFmt and its attributes under another prefix
// and namespace are read by local name. "+0165" parses as 165, &quot; is decoded, "0" and "true"
// are accepted as flags, and the alignment child is passed over. A numFmt inside dxfs is not read,
// nor is any xf outside cellStyleXfs and cellXfs, including one inside a second dxfs.
TEST(ReadStylesPart, ReadsBothXfListsAndTheFormatCodes) {
  CaptureBudget budget;
  auto table = read_styles(
      "<numFmts count=\"2\"><numFmt numFmtId=\"164\" formatCode=\"&quot;$&quot;#,##0\"/>"
      "<x:numFmt xmlns:x=\"urn:x\" x:numFmtId=\"+0165\" x:formatCode=\"0.0\"/></numFmts>"
      "<cellStyleXfs><xf numFmtId=\"14\" xfId=\"7\" applyNumberFormat=\"0\"/></cellStyleXfs>"
      "<cellXfs><xf/><xf numFmtId=\"164\" xfId=\"0\" applyNumberFormat=\"true\"><alignment/></xf>"
      "</cellXfs>"
      "<dxfs><dxf><numFmt numFmtId=\"300\" formatCode=\"ignored\"/></dxf></dxfs>"
      "<xf numFmtId=\"1\"/><dxfs><xf numFmtId=\"2\"/></dxfs>",
      budget);
  ASSERT_TRUE(table) << table.error();
  const std::vector<XfEntry> base = {{14u, 7u, false}};
  const std::vector<XfEntry> cells = {{nullopt, nullopt, nullopt}, {164u, 0u, true}};
  EXPECT_EQ(table->base_styles, base);
  EXPECT_EQ(table->cell_styles, cells);
  ASSERT_EQ(table->custom_formats.size(), 2u);
  EXPECT_EQ(*table->custom_formats.at(164), "\"$\"#,##0");
  EXPECT_EQ(*table->custom_formats.at(165), "0.0");
  // Five entries are charged: one base style, two cell styles and both format codes. The text
  // budget gets the decoded code lengths: 8 for "$"#,##0 and 3 for 0.0.
  EXPECT_EQ(budget.cell_styles, 5u);
  EXPECT_EQ(budget.text_bytes, 8u + 3u);
}

TEST(ReadStylesPart, WithoutAPartNameReadsNothing) {
  const OpenedPackage package(PackageBuilder().add("other.xml", "<a/>").bytes());
  CaptureBudget budget;
  // With no part name, nothing is read and no error results; resolving the empty table still gives
  // one null entry.
  auto table = read_styles_part(package.archive(), nullopt, budget);
  ASSERT_TRUE(table);
  EXPECT_TRUE(table->base_styles.empty());
  EXPECT_TRUE(table->cell_styles.empty());
  EXPECT_TRUE(table->custom_formats.empty());
  auto formats = resolve_cell_formats(*table);
  ASSERT_TRUE(formats);
  ASSERT_EQ(formats->size(), 1u);
  EXPECT_EQ(formats->front(), nullptr);
}

TEST(ReadStylesPart, ResolvesFormatsAsCellsSeeThem) {
  struct Case {
    const char* what;
    std::string styles;
    std::string expected;
  };
  const Case cases[] = {
      {"built-in id not defined", "<cellXfs><xf numFmtId=\"14\"/></cellXfs>",
       "[Built-in format #14]"},
      {"built-in id defined by the workbook",
       "<numFmts><numFmt numFmtId=\"14\" formatCode=\"d/m/yyyy\"/></numFmts>"
       "<cellXfs><xf numFmtId=\"14\"/></cellXfs>",
       "[d/m/yyyy]"},
      {"GENERAL is no format",
       "<numFmts><numFmt numFmtId=\"164\" formatCode=\"GENERAL\"/>"
       "<numFmt numFmtId=\"165\" formatCode=\"general\"/></numFmts>"
       "<cellXfs><xf numFmtId=\"164\"/><xf numFmtId=\"165\"/></cellXfs>",
       "[][]"},
      {"id 0 is no format even when defined",
       "<numFmts><numFmt numFmtId=\"0\" formatCode=\"0.00\"/></numFmts>"
       "<cellXfs><xf numFmtId=\"0\"/></cellXfs>",
       "[]"},
      {"undefined custom id fails even unused",
       "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"200\"/></cellXfs>",
       "error: Undefined number format 200"},
      {"base index past cellStyleXfs",
       "<cellStyleXfs><xf/><xf/><xf/></cellStyleXfs><cellXfs><xf xfId=\"3\"/></cellXfs>",
       "error: Missing base style 3"},
      {"apply 0 takes the base format, ignoring its own",
       "<cellStyleXfs><xf numFmtId=\"10\"/></cellStyleXfs>"
       "<cellXfs><xf xfId=\"0\" applyNumberFormat=\"0\" numFmtId=\"9\"/>"
       "<xf applyNumberFormat=\"0\" numFmtId=\"9\"/></cellXfs>",
       "[Built-in format #10][]"},
      {"no apply and no id takes the base format",
       "<cellStyleXfs><xf numFmtId=\"10\"/></cellStyleXfs><cellXfs><xf xfId=\"0\"/></cellXfs>",
       "[Built-in format #10]"},
      {"a styles part without cellXfs", "<fonts/>", "[]"},
  };
  // Each case reads and resolves a whole part. An undefined custom id fails even when no cell
  // names that style. In the apply case, the second style has no base index, so apply 0 leaves it
  // with no format. A part without cellXfs still resolves to one empty entry.
  for (const Case& c : cases) EXPECT_EQ(formats_of(c.styles), c.expected) << c.what;
}

// A markup-compatibility block: Choice elements (their attributes, then
// their content) and, when `fallback` is set, a Fallback.
std::string alternatives(const std::vector<std::pair<std::string, std::string>>& choices,
                         const std::optional<std::string>& fallback) {
  // Each choice pairs the raw attribute text of its Choice element with its content, placed
  // verbatim, so a choice can carry its own namespace declarations.
  std::string xml =
      "<mc:AlternateContent "
      "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\">";
  for (const auto& [attributes, content] : choices) {
    xml += "<mc:Choice " + attributes + ">" + content + "</mc:Choice>";
  }
  if (fallback) xml += "<mc:Fallback>" + *fallback + "</mc:Fallback>";
  return xml + "</mc:AlternateContent>";
}

TEST(ReadStylesPart, TakesOneBranchOfEachAlternateContent) {
  const std::string hs = "xmlns:hs=\"http://schemas.haansoft.com/office/spreadsheet/8.0\"";
  const std::string x = "xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
  const std::string strict = "xmlns:s=\"http://purl.oclc.org/ooxml/spreadsheetml/main\"";
  // Built-in ids are used throughout, so each xf taken shows up as "Built-in format #N" and any
  // skipped or extra entry changes the expected list.
  const auto xf = [](int id) { return "<xf numFmtId=\"" + std::to_string(id) + "\"/>"; };
  // Styles 1 and 4 around a block offering 2 (and more) or 3.
  const auto around = [&](const std::string& block) {
    return "<cellXfs>" + xf(1) + block + xf(4) + "</cellXfs>";
  };
  const auto formats = [](std::vector<int> ids) {
    std::string out;
    for (const int id : ids) out += "[Built-in format #" + std::to_string(id) + "]";
    return out;
  };
  struct Case {
    const char* what;
    std::string styles;
    std::string expected;
  };
  // The reader takes at most one branch of each block. It picks the first Choice whose every
  // Requires prefix resolves, through declarations in scope, to a namespace it understands: here,
  // the transitional or strict spreadsheet namespace. Failing that, it takes the Fallback; failing
  // both, nothing. The hs namespace is not understood. A binding on an open ancestor counts, and
  // one on the Choice overrides it. Bindings on a closed sibling or an earlier Choice do not
  // count.
  const Case cases[] = {
      {"a Choice needing a producer's own namespace gives way to the Fallback",
       around(alternatives({{hs + " Requires=\"hs\"", "<xf numFmtId=\"2\" hs:extension=\"1\"/>"}},
                           xf(3))),
       formats({1, 3, 4})},
      {"a Choice needing only understood namespaces is taken",
       around(alternatives({{x + " " + strict + " Requires=\"x s\"", xf(2)}}, xf(3))),
       formats({1, 2, 4})},
      {"every namespace a Choice needs must be understood",
       around(alternatives({{x + " " + hs + " Requires=\"x hs\"", xf(2)}}, xf(3))),
       formats({1, 3, 4})},
      {"a prefix bound on an ancestor counts",
       "<cellXfs " + x + ">" + xf(1) + alternatives({{"Requires=\"x\"", xf(2)}}, xf(3)) + xf(4) +
           "</cellXfs>",
       formats({1, 2, 4})},
      {"a binding on the Choice hides the one on an ancestor",
       "<cellXfs " + x + ">" + xf(1) +
           alternatives({{"xmlns:x=\"http://schemas.haansoft.com/office/spreadsheet/8.0\" "
                          "Requires=\"x\"",
                          xf(2)}},
                        xf(3)) +
           xf(4) + "</cellXfs>",
       formats({1, 3, 4})},
      {"a binding on an element already closed hides nothing",
       "<cellXfs " + x + ">" + xf(1) +
           "<extLst xmlns:x=\"http://schemas.haansoft.com/office/spreadsheet/8.0\"/>" +
           alternatives({{"Requires=\"x\"", xf(2)}}, xf(3)) + xf(4) + "</cellXfs>",
       formats({1, 2, 4})},
      {"a prefix bound on an earlier Choice only, or nowhere, is not understood",
       around(alternatives({{x + " Requires=\"hs\"", xf(5)}, {"Requires=\"x\"", xf(2)}}, xf(3))),
       formats({1, 3, 4})},
      {"the first Choice understood of several, and nothing of the others",
       around(alternatives({{hs + " Requires=\"hs\"", xf(5)},
                            {x + " Requires=\"x\"", xf(2)},
                            {x + " Requires=\"x\"", xf(6)}},
                           xf(3))),
       formats({1, 2, 4})},
      {"a Choice that requires nothing is not taken",
       around(alternatives({{"", xf(2)}, {"Requires=\" \"", xf(5)}}, xf(3))), formats({1, 3, 4})},
      {"without a Fallback and an understood Choice, the block is no entry",
       around(alternatives({{hs + " Requires=\"hs\"", xf(2)}}, std::nullopt)), formats({1, 4})},
      {"a block inside the branch taken",
       around(alternatives({{hs + " Requires=\"hs\"", xf(2)}},
                           alternatives({{x + " Requires=\"x\"", xf(7)}}, xf(8)))),
       formats({1, 7, 4})},
      {"blocks around whole lists",
       alternatives({{hs + " Requires=\"hs\"",
                      "<numFmts><numFmt numFmtId=\"164\" formatCode=\"a\"/></numFmts>"}},
                    "<numFmts><numFmt numFmtId=\"164\" formatCode=\"b\"/></numFmts>") +
           alternatives({{x + " Requires=\"x\"", "<cellXfs><xf numFmtId=\"164\"/></cellXfs>"}},
                        "<cellXfs><xf/></cellXfs>"),
       "[b]"},
      {"markup of a branch not taken fails as anywhere else",
       around(alternatives({{hs + " Requires=\"hs\"", "<xf a=\"1\" a=\"2\"/>"}}, xf(3))),
       "error: Repeated attribute a at line 2, column 295"},
  };
  for (const Case& c : cases) EXPECT_EQ(formats_of(c.styles), c.expected) << c.what;

  // Only the entry of the branch taken counts against the style limit.
  CaptureBudget budget;
  // cases[0] passes over its Choice for the Fallback, so only xf 1, the Fallback's xf 3 and xf 4
  // are charged, giving 3.
  auto table = read_styles(cases[0].styles, budget);
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(budget.cell_styles, 3u);
}

// The format text of every cell style of a styles part whose root binds the
// prefix a to the strict spreadsheet namespace, which the reader understands.
std::string formats_with_a_bound(const std::string& inner) {
  // The default namespace is the transitional spreadsheet one and a is bound on the root, so a
  // Requires="a" anywhere below resolves to an understood namespace.
  return formats_of_part(
      "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:a=\"http://purl.oclc.org/ooxml/spreadsheetml/main\">" +
      inner + "</styleSheet>");
}

TEST(ReadStylesPart, ANamespaceDeclarationIsNoAttributeOfItsElement) {
  // Each case beside its twin without the declaration: the two read alike.
  struct Case {
    const char* what;
    std::string with_declaration;
    std::string twin;
    std::string expected;
  };
  // Builds a block whose Choice yields built-in 3 and whose Fallback yields 5, so the result shows
  // whether the Choice was taken.
  const auto choice_or_fallback = [](const std::string& choice_attributes) {
    return "<cellXfs>" +
           alternatives({{choice_attributes, "<xf numFmtId=\"3\"/>"}}, "<xf numFmtId=\"5\"/>") +
           "</cellXfs>";
  };
  const Case cases[] = {
      {"xmlns:Requires on a Choice requires nothing", choice_or_fallback("xmlns:Requires=\"a\""),
       choice_or_fallback(""), "[Built-in format #5]"},
      {"xmlns:numFmtId naming a number is no format",
       "<cellXfs><xf xmlns:numFmtId=\"7\"/></cellXfs>", "<cellXfs><xf/></cellXfs>", "[]"},
      {"xmlns:numFmtId naming a namespace is no invalid format",
       "<cellXfs><xf xmlns:numFmtId=\"urn:x\"/></cellXfs>", "<cellXfs><xf/></cellXfs>", "[]"},
      {"a declaration after the attribute of its local name does not win",
       "<cellXfs><xf numFmtId=\"3\" xmlns:numFmtId=\"7\"/></cellXfs>",
       "<cellXfs><xf numFmtId=\"3\"/></cellXfs>", "[Built-in format #3]"},
      {"a Choice still requires what its Requires names",
       choice_or_fallback("Requires=\"a\" xmlns:Requires=\"urn:x\""),
       choice_or_fallback("Requires=\"a\""), "[Built-in format #3]"},
      {"xmlns:formatCode and a default namespace on a numFmt",
       "<numFmts><numFmt numFmtId=\"164\" formatCode=\"0.0\" xmlns:formatCode=\"x\" "
       "xmlns=\"urn:y\"/></numFmts><cellXfs><xf numFmtId=\"164\"/></cellXfs>",
       "<numFmts><numFmt numFmtId=\"164\" formatCode=\"0.0\"/></numFmts>"
       "<cellXfs><xf numFmtId=\"164\"/></cellXfs>",
       "[0.0]"},
      // Requires is an attribute of no namespace; one of another namespace
      // that shares its local name does not stand in for it.
      {"a Requires of another namespace requires nothing",
       choice_or_fallback("xmlns:p=\"urn:p\" p:Requires=\"a\""), choice_or_fallback(""),
       "[Built-in format #5]"},
  };
  // Both strings of a case must give the same result. An xmlns:name declaration never acts as an
  // attribute called name, whether that name is Requires, numFmtId or formatCode. Nor does it
  // replace a real attribute written before it. A p:Requires in another namespace is not the
  // Requires attribute. A numFmt carrying its own default namespace is still read as a format.
  for (const Case& c : cases) {
    EXPECT_EQ(formats_with_a_bound(c.with_declaration), c.expected) << c.what;
    EXPECT_EQ(formats_with_a_bound(c.twin), c.expected) << c.what << " (twin)";
  }
}

TEST(ReadStylesPart, AWorkbookWithStylesInAlternativesIsReadWithTheirFormats) {
  // As one producer writes every cell style: a Choice needing its own
  // namespace and a Fallback. Taking both, or neither, leaves the cells'
  // style indexes pointing at the wrong entries or past the table.
  const std::string styles =
      "<numFmts><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd\"/></numFmts><cellXfs><xf/>" +
      alternatives({{"xmlns:hs=\"http://schemas.haansoft.com/office/spreadsheet/8.0\" "
                     "Requires=\"hs\"",
                     "<xf numFmtId=\"10\" hs:extension=\"1\"/>"}},
                   "<xf numFmtId=\"164\"/>") +
      "<xf numFmtId=\"2\"/></cellXfs>";
  // Cell s indexes count cellXfs entries with the block as one entry: s=1 is the Fallback's xf
  // with id 164, and s=2 is the xf with built-in 2.
  const std::string bytes =
      testing::one_sheet_workbook(
          "<sheetData><row r=\"1\"><c r=\"A1\" s=\"1\"><v>45000</v></c><c r=\"B1\" "
          "s=\"2\"><v>1.5</v></c></row></sheetData>",
          styles)
          .bytes();
  auto parsed = parse_workbook(bytes);
  ASSERT_TRUE(parsed) << parsed.error();
  const SheetSnapshot& sheet = parsed->sheets.at("Sheet1");
  // A1's number reads as a date-time because style 1 resolves to the yyyy-mm-dd code. Cells are
  // keyed zero-based by row and column, so B1 is {0, 1}.
  EXPECT_EQ(*sheet.cells.find({0, 0}), CellValue(DateTimeCell{45000, false}));
  EXPECT_EQ(*sheet.number_formats.find({0, 0}), "yyyy-mm-dd");
  EXPECT_EQ(*sheet.number_formats.find({0, 1}), "Built-in format #2");
}

TEST(ReadStylesPart, RefusesMalformedEntriesNamingThePart) {
  const std::string prefix = "error: Invalid xl/styles.xml: ";
  struct Case {
    const char* what;
    std::string styles;
    std::string expected;
  };
  const Case cases[] = {
      {"repeated format id",
       "<numFmts><numFmt numFmtId=\"164\" formatCode=\"a\"/>"
       "<numFmt numFmtId=\"0164\" formatCode=\"b\"/></numFmts>",
       prefix + "Duplicate number format 164"},
      {"format without id", "<numFmts><numFmt formatCode=\"a\"/></numFmts>",
       prefix + "Missing numFmtId"},
      {"format without code", "<numFmts><numFmt numFmtId=\"164\"/></numFmts>",
       prefix + "Missing formatCode"},
      {"format id not a number", "<numFmts><numFmt numFmtId=\"x\" formatCode=\"a\"/></numFmts>",
       prefix + "Invalid numFmtId: x"},
      {"xf id not a number", "<cellXfs><xf numFmtId=\"-1\"/></cellXfs>",
       prefix + "Invalid numFmtId: -1"},
      {"xf base not a number", "<cellStyleXfs><xf xfId=\"4294967296\"/></cellStyleXfs>",
       prefix + "Invalid xfId: 4294967296"},
      {"apply flag not a bool", "<cellXfs><xf applyNumberFormat=\"yes\"/></cellXfs>",
       prefix + "Invalid applyNumberFormat: yes"},
  };
  // Every refusal names the part. Ids are compared as numbers, so "0164" repeats 164. A numFmtId
  // of -1 is refused, an xfId too large is refused like a non-number, and applyNumberFormat does
  // not accept "yes".
  for (const Case& c : cases) EXPECT_EQ(formats_of(c.styles), c.expected) << c.what;
}

TEST(ReadStylesPart, CountsEveryEntryAgainstTheStyleLimit) {
  // 200,000 entries in all pass with the default limit; one more fails.
  std::string entries = "<numFmts><numFmt numFmtId=\"164\" formatCode=\"0\"/></numFmts>";
  entries += "<cellStyleXfs>";
  // One format code, 99,999 base styles and 100,000 cell styles add up to exactly 200,000 charged
  // entries.
  for (int i = 0; i < 99'999; ++i) entries += "<xf/>";
  entries += "</cellStyleXfs><cellXfs>";
  for (int i = 0; i < 100'000; ++i) entries += "<xf/>";
  entries += "</cellXfs>";
  CaptureBudget budget;
  auto table = read_styles(entries, budget);
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(budget.cell_styles, 200'000u);

  CaptureBudget over;
  // A second numFmts list adds a 200,001st entry. The read then fails with the workbook-wide
  // message rather than a styles error.
  auto refused =
      read_styles(entries + "<numFmts><numFmt numFmtId=\"165\" formatCode=\"0\"/></numFmts>", over);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Workbook too large to capture: it has more than 200,000 cell styles. Tracking is "
            "disabled for this workbook.");
}

TEST(ReadStylesPart, ChargesFormatCodesToTheTextBudget) {
  CaptureBudget budget;
  budget.limits.max_text_bytes = 5;
  // This starts from 1 charged byte under a limit of 5. "0.0" takes the total to 4 and the first
  // "0" to 5, which still passes; the second "0" reaches 6 and fails.
  budget.text_bytes = 1;
  auto refused = read_styles(
      "<numFmts><numFmt numFmtId=\"164\" formatCode=\"0.0\"/>"
      "<numFmt numFmtId=\"165\" formatCode=\"0\"/><numFmt numFmtId=\"166\" formatCode=\"0\"/>"
      "</numFmts>",
      budget);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Workbook too large to capture: its cells hold more than 5 bytes of text. Tracking "
            "is disabled for this workbook.");
  // The failing code is charged before the refusal, so the budget ends at 6 rather than staying at
  // 5.
  EXPECT_EQ(budget.text_bytes, 6u);
}

TEST(ReadStylesPart, MissingAndTruncatedPartsFail) {
  const OpenedPackage package(
      PackageBuilder().add("xl/other.xml", "<styleSheet><cellXfs><xf/>").bytes());
  CaptureBudget budget;
  auto missing = read_styles_part(package.archive(), kStylesPart, budget);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Cannot read xl/styles.xml: specified file not found in archive");

  // The same budget is reused. A part that ends with elements still open fails as truncated, and
  // the error names the part asked for.
  auto truncated = read_styles_part(package.archive(), std::string("xl/other.xml"), budget);
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error(), "Truncated XML in xl/other.xml");
}

TEST(ReadStylesPart, CellsOfAWorkbookWithoutStylesHaveNoFormat) {
  const OpenedPackage package(
      testing::one_sheet_workbook("<sheetData><row><c s=\"0\"><v>1</v></c></row></sheetData>")
          .bytes());
  CaptureBudget budget;
  // The workbook is built without styles, so even a cell naming style 0 gets no format entry, and
  // nothing is charged against the style limit.
  auto metadata = read_worksheet_metadata(package.archive(), budget);
  ASSERT_TRUE(metadata) << metadata.error();
  EXPECT_TRUE(metadata->at("Sheet1").number_formats.empty());
  EXPECT_EQ(budget.cell_styles, 0u);
}

TEST(ResolveCellKinds, ClassifiesEachCodeOnceHoweverManyStylesShareIt) {
  // Static, so the lambda can count calls without capturing anything.
  static size_t classified = 0;
  const FormatCodeClassifier counting = [](std::string_view code) {
    ++classified;
    return classify_format_code(code);
  };
  std::string styles =
      "<numFmts><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd\"/>"
      "<numFmt numFmtId=\"165\" formatCode=\"[h]:mm\"/><numFmt numFmtId=\"166\" "
      "formatCode=\"0.00\"/><numFmt numFmtId=\"167\" formatCode=\"General\"/></numFmts>"
      "<cellXfs><xf/><xf numFmtId=\"14\"/><xf numFmtId=\"167\"/>";
  // 500 rounds add 1,500 styles naming the three non-General codes, so classifying per style would
  // show far more than three calls.
  for (int round = 0; round < 500; ++round) {
    styles += "<xf numFmtId=\"164\"/><xf numFmtId=\"165\"/><xf numFmtId=\"166\"/>";
  }
  styles += "</cellXfs>";
  CaptureBudget budget;
  auto table = read_styles(styles, budget);
  ASSERT_TRUE(table) << table.error();

  auto kinds = resolve_cell_kinds(*table, counting);
  ASSERT_TRUE(kinds) << kinds.error();
  // Three codes to classify: a General code needs none.
  EXPECT_EQ(classified, 3u);
  ASSERT_EQ(kinds->size(), 3u + 3 * 500);
  using enum NumberFormatKind;
  // There is one kind per cell style, in order. The style without an id and the General code 167
  // are Number, and built-in 14 is Date without a classifier call. Then 164, 165 and 166 give
  // Date, Duration and Number.
  EXPECT_EQ(std::vector<NumberFormatKind>(kinds->begin(), kinds->begin() + 6),
            (std::vector<NumberFormatKind>{Number, Date, Number, Date, Duration, Number}));
  EXPECT_EQ(std::vector<NumberFormatKind>(kinds->end() - 3, kinds->end()),
            (std::vector<NumberFormatKind>{Date, Duration, Number}));
}

}  // namespace
}  // namespace morvek::excel
