// Any bytes through the whole workbook reader. The first byte ('0' to '6')
// says what the rest is:
//   0  the package itself
//   1  a package as parts: "name=content" pieces separated by NUL bytes
//   2  the first worksheet of a small, complete workbook
//   3  its shared strings    4  its workbook part    5  its relationships
//   6  its styles
// A parse either fails with a text or gives a snapshot that keeps every rule
// of the model, reads the same way twice, and survives its stored form. The
// answer, failure or snapshot, is the same with every element read by its
// events, without the shortcut for simple cells and shared strings, and with
// the package check beside the reading.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "excel-parser/capture_limits.h"
#include "excel-parser/cell_address.h"
#include "excel-parser/stored_snapshot.h"
#include "excel-parser/workbook_reader.h"
#include "excel-parser/zip_writer.h"

namespace {

using namespace morvek::excel;

// Relationship-type namespace, joined into each relationship Type below so that the fixed parts
// name real worksheet, chartsheet, styles and shared-strings types.
const std::string kNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const std::string kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

const std::string kContentTypes =
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>";

// Fixed relationships: two worksheets, a chartsheet, styles and shared strings, each at a target
// that workbook_with writes under xl/. Mode 5 replaces it.
const std::string kRelationships =
    "<Relationships>"
    "<Relationship Id=\"rId1\" Type=\"" +
    kNs +
    "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
    "<Relationship Id=\"rId2\" Type=\"" +
    kNs +
    "/worksheet\" Target=\"worksheets/sheet2.xml\"/>"
    "<Relationship Id=\"rId3\" Type=\"" +
    kNs +
    "/chartsheet\" Target=\"chartsheets/c1.xml\"/>"
    "<Relationship Id=\"rId4\" Type=\"" +
    kNs +
    "/styles\" Target=\"styles.xml\"/>"
    "<Relationship Id=\"rId5\" Type=\"" +
    kNs +
    "/sharedStrings\" Target=\"sharedStrings.xml\"/>"
    "</Relationships>";

// Fixed workbook part: a visible sheet, a hidden sheet and a chart sheet, with 1900 dates. Mode 4
// replaces it.
const std::string kWorkbook =
    "<workbook xmlns=\"" + kMain + "\" xmlns:r=\"" + kNs +
    "\"><workbookPr date1904=\"0\"/><sheets><sheet name=\"Data\" r:id=\"rId1\"/>"
    "<sheet name=\"Other\" state=\"hidden\" r:id=\"rId2\"/><sheet name=\"Chart\" r:id=\"rId3\"/>"
    "</sheets></workbook>";

// One custom format (id 164) and three cell styles, the second using built-in format 14. Mode 6
// replaces it.
const std::string kStyles =
    "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"[h]:mm\"/></numFmts>"
    "<cellXfs><xf/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/></cellXfs></styleSheet>";

// Two shared strings, the second split across two runs. Mode 3 replaces it.
const std::string kSharedStrings =
    "<sst><si><t>one</t></si><si><r><t>t</t></r><r><t>wo</t></r></si></sst>";

// First worksheet: a shared-string cell, a styled number, a shared formula and its follower, cells
// in the second row with no address, and one merged range. Mode 2 replaces it.
const std::string kSheet =
    "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c><c r=\"B1\" s=\"1\">"
    "<v>45000</v></c><c r=\"C1\"><f t=\"shared\" ref=\"C1:C3\" si=\"0\">A1&amp;B1</f><v>1</v>"
    "</c></row><row><c t=\"b\"><v>1</v></c><c t=\"e\"><v>#N/A</v></c><c r=\"C2\"><f "
    "t=\"shared\" si=\"0\"/><v/></c></row></sheetData><mergeCells><mergeCell ref=\"A4:B5\"/>"
    "</mergeCells></worksheet>";

const std::string kOtherSheet =
    "<worksheet><sheetData><row r=\"2\"><c r=\"B2\" t=\"inlineStr\"><is><t>x</t></is></c>"
    "</row></sheetData></worksheet>";

// Splits the input at NUL bytes and stores each piece as an entry named by the text before its
// first '='. For "a=1\0b" it adds entry "a" with content "1" and skips "b", which has no '='.
std::string package_of_parts(std::string_view input) {
  ZipWriter writer;
  while (!input.empty()) {
    // find gives npos for the last piece when no NUL follows, so min turns that into the rest of
    // the input.
    const size_t end = std::min(input.find('\0'), input.size());
    const std::string_view piece = input.substr(0, end);
    // Drops the piece and its NUL; the min keeps the last piece, which has no NUL after it, from
    // overrunning.
    input.remove_prefix(std::min(end + 1, input.size()));
    const size_t equals = piece.find('=');
    if (equals == std::string_view::npos) continue;
    writer.add(piece.substr(0, equals), piece.substr(equals + 1),
               {.compression = ZipCompression::Stored});
  }
  // If the writer refuses the entries, the package is empty, which the reader must then refuse.
  auto bytes = writer.finish();
  return bytes ? std::move(*bytes) : std::string();
}

// Builds the full package with only the part chosen by the mode (2 to 6) taken from the input;
// content types, the second sheet and the chartsheet are always fixed.
std::string workbook_with(int replaced, std::string_view input) {
  // The returned view points either into the fuzzer's input or into a global string, and both
  // outlive the writer.
  auto pick = [&](int mode, const std::string& fixed) {
    return mode == replaced ? input : std::string_view(fixed);
  };
  ZipWriter writer;
  const ZipEntryOptions stored{.compression = ZipCompression::Stored};
  writer.add("[Content_Types].xml", kContentTypes, stored);
  writer.add("xl/_rels/workbook.xml.rels", pick(5, kRelationships), stored);
  writer.add("xl/workbook.xml", pick(4, kWorkbook), stored);
  writer.add("xl/styles.xml", pick(6, kStyles), stored);
  writer.add("xl/sharedStrings.xml", pick(3, kSharedStrings), stored);
  writer.add("xl/worksheets/sheet1.xml", pick(2, kSheet), stored);
  writer.add("xl/worksheets/sheet2.xml", kOtherSheet, stored);
  writer.add("xl/chartsheets/c1.xml", "<chartsheet/>", stored);
  auto bytes = writer.finish();
  // All names are fixed here, so the harness treats a refusal to write as a fault, not as input to
  // skip.
  if (!bytes) std::abort();
  return std::move(*bytes);
}

// Says whether a stored cell value is acceptable: never empty, numbers and durations finite, and
// every date in the workbook on one date system. is_1904 and seen_date carry that system from one
// call to the next, so a 1900 date followed by a 1904 date fails on the second.
bool finite_payload(const CellValue& value, bool& is_1904, bool& seen_date) {
  if (std::holds_alternative<EmptyCell>(value)) return false;
  if (const auto* number = std::get_if<FloatCell>(&value)) return std::isfinite(number->value);
  if (const auto* span = std::get_if<DurationCell>(&value)) return std::isfinite(span->value);
  if (const auto* date = std::get_if<DateTimeCell>(&value)) {
    if (seen_date && date->is_1904 != is_1904) return false;
    seen_date = true;
    is_1904 = date->is_1904;
    return std::isfinite(date->serial);
  }
  return true;
}

// Checks the snapshot's own rules: each listed sheet name has exactly one stored sheet of that
// name, visibility is given per sheet, every cell and formula lies inside the grid, and the cells
// across all sheets add up to the metadata count.
void check(const WorkbookSnapshot& snapshot) {
  const WorkbookMetadata& metadata = snapshot.metadata;
  if (!metadata.sheet_visibility) std::abort();
  if (metadata.sheet_names.size() != snapshot.sheets.size()) std::abort();
  if (metadata.sheet_visibility->size() != snapshot.sheets.size()) std::abort();
  uint64_t cells = 0;
  bool is_1904 = false;
  bool seen_date = false;
  for (const std::string& name : metadata.sheet_names) {
    const auto sheet = snapshot.sheets.find(name);
    if (sheet == snapshot.sheets.end() || sheet->second.name != name) std::abort();
    cells += sheet->second.cells.size();
    for (const auto& [position, value] : sheet->second.cells) {
      if (position.row >= kMaxRows || position.col >= kMaxColumns) std::abort();
      if (!finite_payload(value, is_1904, seen_date)) std::abort();
    }
    for (const auto& [position, formula] : sheet->second.formulas) {
      if (formula.empty() || position.row >= kMaxRows || position.col >= kMaxColumns) std::abort();
    }
  }
  // Catches a count that was kept apart from the cells actually stored.
  if (cells != metadata.cell_count) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Digits '0' to '6' map to themselves; any other byte wraps through uint8_t, so 'A' (17 after
  // the subtraction) becomes mode 3.
  const int mode = static_cast<uint8_t>(data[0] - '0') % 7;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string bytes;
  if (mode == 0) {
    bytes.assign(input);
  } else if (mode == 1) {
    bytes = package_of_parts(input);
  } else {
    bytes = workbook_with(mode, input);
  }

  // Small limits keep every run short and reach the limit paths.
  CaptureLimits limits;
  limits.max_part_bytes = 8 << 20;
  limits.max_shared_strings_bytes = 4 << 20;
  limits.max_expanded_bytes = 16 << 20;
  limits.max_cells = 20'000;
  limits.max_text_bytes = 1 << 20;
  auto snapshot = parse_workbook(bytes, limits);
  // The package check on a thread beside the reading answers alike.
  ParseOptions options;
  options.check_alongside = true;
  auto beside = parse_workbook(bytes, limits, options);
  // The parse beside the package check must agree on success, on the error text and on the
  // snapshot.
  if (static_cast<bool>(beside) != static_cast<bool>(snapshot)) std::abort();
  if (!snapshot && beside.error() != snapshot.error()) std::abort();
  if (snapshot && !(*beside == *snapshot)) std::abort();
  ParseOptions events_only;
  // Forces every element through the event path, so both reading paths are compared.
  events_only.reading.simple_elements_from_buffer = false;
  auto by_events = parse_workbook(bytes, limits, events_only);
  if (snapshot.ok() != by_events.ok()) std::abort();
  if (!snapshot) {
    // A failure must carry a text, and the same text on both paths.
    if (snapshot.error().empty() || snapshot.error() != by_events.error()) std::abort();
    return 0;
  }
  if (!(*by_events == *snapshot)) std::abort();
  check(*snapshot);

  // A second ordinary parse shows the result does not depend on state left by earlier runs.
  auto again = parse_workbook(bytes, limits);
  if (!again || !(*again == *snapshot)) std::abort();
  // Writes with the current capture format and no extra data; a snapshot that passed check must
  // always be writable and read back equal.
  auto stored = serialize_stored_snapshot(kCurrentCaptureFormat, *snapshot, {});
  if (!stored) std::abort();
  auto read_back = deserialize_workbook_snapshot(*stored);
  if (!read_back || !(*read_back == *snapshot)) std::abort();
  return 0;
}
