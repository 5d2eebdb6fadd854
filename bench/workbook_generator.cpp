/*
 * Builds a complete spreadsheet package in memory as a zip of Open XML parts, shaped by a
 * WorkbookShape and driven by one seeded random stream. generate_workbook first loads a
 * StringTable with 18 words and 3,000 account names, then renders the data sheet and, when asked,
 * a summary and a hidden lookup sheet. The sheets add their own strings and use counts to that
 * table, so its XML can only be written after all of them. The parts then go to a ZipWriter, while
 * the sheet counters and the uncompressed byte total are summed into the returned
 * GeneratedWorkbook.
 */
#include "bench/workbook_generator.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/seeded_random.h"
#include "excel-parser/cell_address.h"
#include "excel-parser/zip_writer.h"

namespace morvek::bench {
namespace {

const std::string kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const std::string kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const std::string kPackageRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kXmlHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";

// Writes the shortest text that reads back as the same double; if to_chars fails nothing is
// appended and the value element stays empty.
void append_number(std::string& out, double value) {
  char buffer[32];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error == std::errc()) out.append(buffer, end);
}

// Rows are taken 0-based and written 1-based, so row 0 comes out as 1 after the column letters.
void append_cell_ref(std::string& out, uint32_t column, uint32_t row) {
  excel::append_column_letters(out, column);
  out += std::to_string(row + 1);
}

enum class Column : uint8_t { Text, Float, Date, Formula };

// With formulas_everywhere every column is a formula; otherwise columns cycle text, number,
// formula by index mod 3, and a number column whose index mod 7 is 6 holds dates instead: column
// 13 is the first date column (13 mod 3 = 1, 13 mod 7 = 6).
Column column_kind(uint32_t column, const WorkbookShape& shape) {
  if (shape.formulas_everywhere) return Column::Formula;
  switch (column % 3) {
    case 0:
      return Column::Text;
    case 1:
      return column % 7 == 6 ? Column::Date : Column::Float;
    default:
      return Column::Formula;
  }
}

// The shared-strings table: words for categories and names, and an id per
// row, as a ledger would hold them.
class StringTable {
 public:
  // Every call appends a new entry and returns its index, with no check for repeats, so
  // uniqueCount counts entries rather than distinct texts.
  uint32_t add(const std::string& text) {
    entries_.push_back(text);
    return static_cast<uint32_t>(entries_.size() - 1);
  }
  // Uses are counted apart from entries because many cells can refer to one entry; the count
  // attribute is the number of referring cells.
  void count_use() { ++uses_; }

  // Texts go into the XML as they are, without escaping; the word list already holds its ampersand
  // as an entity.
  std::string xml() const {
    std::string out(kXmlHeader);
    out += "<sst xmlns=\"" + kMainNs + "\" count=\"" + std::to_string(uses_) + "\" uniqueCount=\"" +
           std::to_string(entries_.size()) + "\">";
    for (size_t i = 0; i < entries_.size(); ++i) {
      const std::string& text = entries_[i];
      // Entries 5, 102, 199 and every 97th after them are split at the middle of their text into
      // two runs.
      if (i % 97 == 5) {
        // Rich text: two runs with their own fonts.
        const size_t half = text.size() / 2;
        out += "<si><r><t>" + text.substr(0, half) +
               "</t></r><r><rPr><b/><sz val=\"11\"/><color theme=\"1\"/><rFont val=\"Calibri\"/>"
               "<family val=\"2\"/><scheme val=\"minor\"/></rPr><t xml:space=\"preserve\">" +
               text.substr(half) + "</t></r></si>";
      } else if (!text.empty() && (text.front() == ' ' || text.back() == ' ')) {
        // Leading or trailing spaces, as in the summary region labels, need xml:space="preserve"
        // to be kept.
        out += "<si><t xml:space=\"preserve\">" + text + "</t></si>";
      } else {
        out += "<si><t>" + text + "</t></si>";
      }
    }
    out += "</sst>";
    return out;
  }

 private:
  std::vector<std::string> entries_;
  // Total of cell references to the table, written as the count attribute.
  uint64_t uses_ = 0;
};

// Eighteen words, indexed by i % 18 when generate_workbook builds the account names.
const char* const kWords[] = {"North",    "South",    "East",     "West",   "Central", "Retail",
                              "Online",   "Partner",  "Direct",   "Export", "Import",  "Service",
                              "Hardware", "Software", "Licences", "Travel", "Office",  "R&amp;D"};

// One rendered worksheet and how many cells, shared-string cells, plain numbers and formulas it
// holds; generate_workbook sums these into the workbook totals.
struct SheetText {
  std::string xml;
  uint64_t cells = 0;
  uint64_t strings = 0;
  uint64_t numbers = 0;
  uint64_t formulas = 0;
};

// The formula of a column, written for row `row` (0-based): what a ledger
// computes from the cells to its left.
std::string formula_for(uint32_t column, uint32_t row, uint32_t variant) {
  // Refers to the cells one and two columns to the left on the same row, both clamped to column 0
  // at the left edge. For column 5, row 9 and variant 1 the text is IF(x>0,y/x,0), with x and y
  // the cells of columns 4 and 3 on written row 10.
  std::string left;
  append_cell_ref(left, column == 0 ? 0 : column - 1, row);
  std::string two_left;
  append_cell_ref(two_left, column < 2 ? 0 : column - 2, row);
  switch (variant % 4) {
    case 0:
      return left + "*1.2+" + two_left;
    case 1:
      return "IF(" + left + ">0," + two_left + "/" + left + ",0)";
    case 2:
      return "ROUND(" + left + "*$B$2,2)";
    default:
      return "SUM($B$2:" + left + ")";
  }
}

SheetText data_sheet(const WorkbookShape& shape, core::SeededRandom& rng, StringTable& strings,
                     std::vector<uint32_t>& word_ids) {
  SheetText sheet;
  std::string& out = sheet.xml;
  // Reserves a rough 36 bytes per cell, or 60 when every cell is a formula, so the large string
  // regrows less often.
  out.reserve(size_t{shape.rows} * shape.columns * (shape.formulas_everywhere ? 60 : 36));
  out += kXmlHeader;
  out += "<worksheet xmlns=\"" + kMainNs + "\" xmlns:r=\"" + kRelNs +
         "\" xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
         "mc:Ignorable=\"x14ac xr xr2 xr3\" "
         "xmlns:x14ac=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac\" "
         "xmlns:xr=\"http://schemas.microsoft.com/office/spreadsheetml/2014/revision\" "
         "xr:uid=\"{00000000-0001-0000-0000-000000000000}\">";
  std::string last;
  // The dimension always spans the full grid, up to the last row and column.
  append_cell_ref(last, shape.columns - 1, shape.rows - 1);
  out += "<dimension ref=\"A1:" + last +
         "\"/><sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"><pane ySplit=\"1\" "
         "topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/></sheetView></sheetViews>"
         "<sheetFormatPr defaultRowHeight=\"15\" x14ac:dyDescent=\"0.25\"/>"
         "<cols><col min=\"1\" max=\"1\" width=\"14.7109375\" customWidth=\"1\"/>"
         "<col min=\"2\" max=\"" +
         std::to_string(shape.columns) +
         "\" width=\"12.7109375\" style=\"1\" customWidth=\"1\"/></cols><sheetData>";

  const std::string spans = "1:" + std::to_string(shape.columns);
  // Per formula column: the shared formula block in force, and the row it
  // ends on.
  std::vector<uint32_t> block_end(shape.columns, 0);
  // block_end starts at 0, so the first formula cell of each column always opens a block;
  // next_index numbers blocks across all columns, giving each shared formula its own si.
  std::vector<uint32_t> block_index(shape.columns, 0);
  uint32_t next_index = 0;

  for (uint32_t row = 0; row < shape.rows; ++row) {
    const std::string row_text = std::to_string(row + 1);
    out += "<row r=\"" + row_text + "\" spans=\"" + spans + "\"";
    // Row 0 is a header of "Column n" strings in style 5, except when the shape asks for all
    // formulas or plain numbers.
    if (row == 0 && !shape.formulas_everywhere && !shape.numbers_only) {
      out += " s=\"5\" customFormat=\"1\"";
    }
    out += shape.numbers_only ? ">" : " x14ac:dyDescent=\"0.25\">";
    // Only the last row can be short, and only when last_row_cells is set; it is capped at the
    // column count, so 0 or a value above columns leaves the row full.
    const bool short_row = row + 1 == shape.rows && shape.last_row_cells > 0;
    const uint32_t row_cells =
        short_row ? std::min(shape.last_row_cells, shape.columns) : shape.columns;
    for (uint32_t column = 0; column < row_cells; ++column) {
      ++sheet.cells;
      out += "<c r=\"";
      excel::append_column_letters(out, column);
      out += row_text;
      out += '"';
      // numbers_only cells hold a bare integer below 1,000 with no style or type and bypass the
      // kind switch.
      if (shape.numbers_only) {
        ++sheet.numbers;
        out += "><v>";
        out += std::to_string(rng.below(1000));
        out += "</v></c>";
        continue;
      }
      if (row == 0 && !shape.formulas_everywhere) {
        strings.count_use();
        ++sheet.strings;
        out += " s=\"5\" t=\"s\"><v>";
        // Each header cell adds its own string entry.
        out += std::to_string(strings.add("Column " + std::to_string(column + 1)));
        out += "</v></c>";
        continue;
      }
      switch (column_kind(column, shape)) {
        case Column::Text: {
          uint32_t id;
          // Column 0 gets an order code built from the 0-based row, ORD-0000042 for row 42, added
          // as a new entry on every row; other text columns reuse a random word or account id.
          if (column == 0) {
            char code[32];
            std::snprintf(code, sizeof code, "ORD-%07u", row);
            id = strings.add(code);
          } else {
            id = word_ids[rng.below(word_ids.size())];
          }
          strings.count_use();
          ++sheet.strings;
          out += " t=\"s\"><v>" + std::to_string(id) + "</v></c>";
          break;
        }
        case Column::Float:
          ++sheet.numbers;
          out += " s=\"2\"><v>";
          // One float in four is a fraction of a million built from the top 53 bits of a draw, so
          // it carries full double precision; the rest are cent amounts below 1,000,000.
          if (rng.below(4) == 0) {
            append_number(out, static_cast<double>(rng.next() >> 11) * 0x1.0p-53 * 1e6);
          } else {
            append_number(out, static_cast<double>(rng.below(100'000'000)) / 100.0);
          }
          out += "</v></c>";
          break;
        case Column::Date:
          ++sheet.numbers;
          out += " s=\"3\"><v>";
          // Dates are whole serials from 43,000 to 45,999 in style 3.
          out += std::to_string(43'000 + rng.below(3'000));
          out += "</v></c>";
          break;
        case Column::Formula: {
          ++sheet.formulas;
          out += " s=\"4\">";
          if (row >= block_end[column]) {
            // A new block: the master carries the text and the block's range.
            const uint32_t length = 200 + static_cast<uint32_t>(rng.below(1800));
            block_end[column] = std::min(shape.rows, row + length);
            block_index[column] = next_index++;
            std::string range;
            append_cell_ref(range, column, row);
            range += ':';
            append_cell_ref(range, column, block_end[column] - 1);
            out += "<f t=\"shared\" ref=\"" + range + "\" si=\"" +
                   std::to_string(block_index[column]) + "\">" +
                   formula_for(column, row, block_index[column]) + "</f>";
          } else {
            // Follower cells inside the block name only the shared index; their formula is defined
            // by the block's master.
            out += "<f t=\"shared\" si=\"" + std::to_string(block_index[column]) + "\"/>";
          }
          out += "<v>";
          // The cached value is random and not computed from the formula.
          append_number(out, static_cast<double>(rng.below(10'000'000)) / 1000.0);
          out += "</v></c>";
          break;
        }
      }
    }
    out += "</row>";
  }
  out +=
      "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" "
      "header=\"0.3\" footer=\"0.3\"/></worksheet>";
  return sheet;
}

// A small summary over the data: a merged title, labels and formulas.
SheetText summary_sheet(const WorkbookShape& shape, StringTable& strings) {
  SheetText sheet;
  std::string& out = sheet.xml;
  out += kXmlHeader;
  out += "<worksheet xmlns=\"" + kMainNs + "\" xmlns:r=\"" + kRelNs +
         "\"><dimension ref=\"A1:D40\"/><sheetData>";
  // The summary formulas sum column B of the data sheet down to its last written row number.
  const std::string last_row = std::to_string(shape.rows);
  for (uint32_t row = 0; row < 40; ++row) {
    const std::string row_text = std::to_string(row + 1);
    out += "<row r=\"" + row_text + "\" spans=\"1:4\">";
    for (uint32_t column = 0; column < 4; ++column) {
      ++sheet.cells;
      std::string ref;
      append_cell_ref(ref, column, row);
      // Columns 1 to 3 of row 0 are empty styled cells under the A1:D1 merge, yet they are still
      // counted in cells.
      if (row == 0 && column > 0) {
        out += "<c r=\"" + ref + "\" s=\"5\"/>";
        continue;
      }
      if (column == 0) {
        ++sheet.strings;
        strings.count_use();
        // Every label is a new entry; the region labels start with two spaces and end with one, so
        // they take the preserve branch of StringTable::xml.
        const uint32_t id =
            strings.add(row == 0 ? "Quarterly summary" : "  Region " + std::to_string(row) + " ");
        out += "<c r=\"" + ref + "\" s=\"5\" t=\"s\"><v>" + std::to_string(id) + "</v></c>";
        continue;
      }
      ++sheet.formulas;
      // For row 3, column 2 the formula divides by 5 and caches 3002.5.
      out += "<c r=\"" + ref + "\" s=\"2\"><f>SUM(Data!B2:B" + last_row + ")/" +
             std::to_string(row + column) + "</f><v>" + std::to_string(row * 1000 + column) +
             ".5</v></c>";
    }
    out += "</row>";
  }
  out +=
      "</sheetData><mergeCells count=\"3\"><mergeCell ref=\"A1:D1\"/>"
      "<mergeCell ref=\"A20:A22\"/><mergeCell ref=\"B30:C31\"/></mergeCells></worksheet>";
  return sheet;
}

SheetText lookup_sheet(StringTable& strings, std::vector<uint32_t>& word_ids) {
  SheetText sheet;
  std::string& out = sheet.xml;
  out += kXmlHeader;
  out += "<worksheet xmlns=\"" + kMainNs + "\"><sheetData>";
  // One row per word id, 3,018 rows when called from generate_workbook: the string in A and three
  // times the row index in B.
  for (uint32_t row = 0; row < static_cast<uint32_t>(word_ids.size()); ++row) {
    const std::string row_text = std::to_string(row + 1);
    out += "<row r=\"" + row_text + "\"><c r=\"A" + row_text + "\" t=\"s\"><v>" +
           std::to_string(word_ids[row]) + "</v></c><c r=\"B" + row_text + "\"><v>" +
           std::to_string(row * 3) + "</v></c></row>";
    strings.count_use();
    sheet.cells += 2;
    ++sheet.strings;
    ++sheet.numbers;
  }
  out += "</sheetData></worksheet>";
  return sheet;
}

std::string relationships_xml(size_t sheets) {
  std::string out(kXmlHeader);
  out += "<Relationships xmlns=\"" + kPackageRelNs + "\">";
  const char* parts[][2] = {{"theme", "theme/theme1.xml"},
                            {"styles", "styles.xml"},
                            {"sharedStrings", "sharedStrings.xml"}};
  // Sheet relationships take rId1 onward and the other three parts continue the count: for three
  // sheets theme is rId4, styles rId5 and sharedStrings rId6. workbook_xml refers to the sheets as
  // rId1 to rId3, so the two must agree.
  size_t id = 1;
  for (; id <= sheets; ++id) {
    out += "<Relationship Id=\"rId" + std::to_string(id) + "\" Type=\"" + kRelNs +
           "/worksheet\" Target=\"worksheets/sheet" + std::to_string(id) + ".xml\"/>";
  }
  for (const auto& part : parts) {
    out += "<Relationship Id=\"rId" + std::to_string(id++) + "\" Type=\"" + kRelNs + "/" + part[0] +
           "\" Target=\"" + part[1] + "\"/>";
  }
  out += "</Relationships>";
  return out;
}

std::string workbook_xml(size_t sheets) {
  std::string out(kXmlHeader);
  out += "<workbook xmlns=\"" + kMainNs + "\" xmlns:r=\"" + kRelNs +
         "\"><fileVersion appName=\"xl\" lastEdited=\"7\" lowestEdited=\"7\" rupBuild=\"27328\"/>"
         "<workbookPr defaultThemeVersion=\"166925\"/><bookViews><workbookView xWindow=\"-120\" "
         "yWindow=\"-120\" windowWidth=\"29040\" windowHeight=\"15840\"/></bookViews><sheets>"
         "<sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/>";
  // Either one or three sheets are written, matching generate_workbook, which adds the summary and
  // the hidden lookup sheet together.
  if (sheets > 1) {
    out +=
        "<sheet name=\"Summary\" sheetId=\"2\" r:id=\"rId2\"/>"
        "<sheet name=\"Lookup\" sheetId=\"3\" state=\"hidden\" r:id=\"rId3\"/>";
  }
  out += "</sheets><calcPr calcId=\"191029\"/></workbook>";
  return out;
}

std::string styles_xml() {
  std::string out(kXmlHeader);
  // The six cellXfs are the s indices the sheets use: 1 takes format 164, 2 and 3 built-in formats
  // 4 and 14, 4 takes format 165 and 5 the bold font.
  out += "<styleSheet xmlns=\"" + kMainNs +
         "\"><numFmts count=\"2\"><numFmt numFmtId=\"164\" formatCode=\"#,##0.00\"/>"
         "<numFmt numFmtId=\"165\" formatCode=\"#,##0.000;[Red]\\-#,##0.000\"/></numFmts>"
         "<fonts count=\"2\"><font><sz val=\"11\"/><color theme=\"1\"/><name val=\"Calibri\"/>"
         "<family val=\"2\"/><scheme val=\"minor\"/></font><font><b/><sz val=\"11\"/>"
         "<color theme=\"1\"/><name val=\"Calibri\"/><family val=\"2\"/><scheme val=\"minor\"/>"
         "</font></fonts><fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
         "<fill><patternFill patternType=\"gray125\"/></fill></fills><borders count=\"1\">"
         "<border><left/><right/><top/><bottom/><diagonal/></border></borders>"
         "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
         "</cellStyleXfs><cellXfs count=\"6\">"
         "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
         "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
         "applyNumberFormat=\"1\"/>"
         "<xf numFmtId=\"4\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
         "applyNumberFormat=\"1\"/>"
         "<xf numFmtId=\"14\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
         "applyNumberFormat=\"1\"/>"
         "<xf numFmtId=\"165\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
         "applyNumberFormat=\"1\"/>"
         "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
         "applyFont=\"1\"/></cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" "
         "xfId=\"0\" builtinId=\"0\"/></cellStyles><dxfs count=\"0\"/><tableStyles count=\"0\" "
         "defaultTableStyle=\"TableStyleMedium2\" defaultPivotStyle=\"PivotStyleLight16\"/>"
         "</styleSheet>";
  return out;
}

std::string content_types_xml(size_t sheets) {
  std::string out(kXmlHeader);
  out +=
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/"
      ">";
  // Each worksheet part needs its own override; the other overrides are fixed.
  for (size_t i = 1; i <= sheets; ++i) {
    out += "<Override PartName=\"/xl/worksheets/sheet" + std::to_string(i) +
           ".xml\" ContentType=\"application/"
           "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
  }
  out +=
      "<Override PartName=\"/xl/theme/theme1.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.theme+xml\"/>"
      "<Override PartName=\"/xl/styles.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
      "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"application/"
      "vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/></Types>";
  return out;
}

}  // namespace

GeneratedWorkbook generate_workbook(const WorkbookShape& shape, uint64_t seed) {
  core::SeededRandom rng(seed);
  StringTable strings;
  std::vector<uint32_t> word_ids;
  // The 18 words come first, so their ids are 0 to 17, followed by 3,000 account names cycling
  // through the same words.
  for (const char* word : kWords) word_ids.push_back(strings.add(word));
  for (uint32_t i = 0; i < 3000; ++i) {
    word_ids.push_back(strings.add(std::string(kWords[i % 18]) + " account " + std::to_string(i)));
  }

  std::vector<SheetText> sheets;
  // Only the data sheet draws from rng, so adding the summary and lookup sheets leaves its values
  // unchanged.
  sheets.push_back(data_sheet(shape, rng, strings, word_ids));
  if (shape.extra_sheets) {
    sheets.push_back(summary_sheet(shape, strings));
    sheets.push_back(lookup_sheet(strings, word_ids));
  }
  // Written only after every sheet has added its header, order code and label strings and counted
  // its uses.
  const std::string shared = strings.xml();

  GeneratedWorkbook workbook;
  excel::ZipWriter writer;
  // Every part is compressed at the shape's level.
  const excel::ZipEntryOptions options{.level = shape.level};
  auto add = [&](std::string_view name, const std::string& content) {
    // expanded_bytes totals the uncompressed sizes of all parts.
    workbook.expanded_bytes += content.size();
    writer.add(name, content, options);
  };
  add("[Content_Types].xml", content_types_xml(sheets.size()));
  add("_rels/.rels", std::string(kXmlHeader) + "<Relationships xmlns=\"" + kPackageRelNs +
                         "\"><Relationship Id=\"rId1\" Type=\"" + kRelNs +
                         "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
  add("xl/workbook.xml", workbook_xml(sheets.size()));
  add("xl/_rels/workbook.xml.rels", relationships_xml(sheets.size()));
  add("xl/theme/theme1.xml", std::string(kXmlHeader) +
                                 "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/"
                                 "drawingml/2006/main\" name=\"Office Theme\"/>");
  add("xl/styles.xml", styles_xml());
  add("xl/sharedStrings.xml", shared);
  for (size_t i = 0; i < sheets.size(); ++i) {
    add("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml", sheets[i].xml);
    workbook.cells += sheets[i].cells;
    workbook.strings += sheets[i].strings;
    workbook.numbers += sheets[i].numbers;
    workbook.formulas += sheets[i].formulas;
    sheets[i].xml = std::string();  // each sheet is held once, not twice
  }
  auto bytes = writer.finish();
  if (!bytes) {
    std::fprintf(stderr, "zip writer failed: %s\n", bytes.error().c_str());
    // A failed finish ends the process with status 1 instead of returning a workbook.
    std::exit(1);
  }
  workbook.bytes = std::move(*bytes);
  return workbook;
}

}  // namespace morvek::bench
