// Any bytes as one part of a small workbook package: as its worksheet, as
// its workbook part or as its relationships part, chosen by the first byte.
// Reading either fails with a text or gives metadata that keeps every rule a
// snapshot relies on: ordered, unique ranges and positions inside the grid.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "excel-parser/capture_limits.h"
#include "excel-parser/cell_address.h"
#include "excel-parser/worksheet_metadata.h"
#include "excel-parser/zip_writer.h"

namespace {

using namespace morvek::excel;

// Relationship-type namespace used in the Type of each fixed relationship.
const std::string kNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Two worksheets and a styles part; mode 2 replaces it.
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
    "/styles\" Target=\"styles.xml\"/>"
    "</Relationships>";

// Three sheet entries; S refers to rId3, which the relationships mark as styles rather than a
// worksheet. Mode 1 replaces it.
const std::string kWorkbook =
    "<workbook><sheets><sheet name=\"A\" r:id=\"rId1\"/><sheet name=\"B\" r:id=\"rId2\"/>"
    "<sheet name=\"S\" r:id=\"rId3\"/></sheets></workbook>";

// Styles reached through column, row and base-style references, including a cell style that
// inherits format 14 through xfId 0.
const std::string kStyles =
    "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"0.0\"/></numFmts>"
    "<cellStyleXfs><xf numFmtId=\"14\"/></cellStyleXfs>"
    "<cellXfs><xf/><xf numFmtId=\"164\"/><xf xfId=\"0\"/><xf numFmtId=\"10\"/></cellXfs>"
    "</styleSheet>";

// A styled column range, a custom-formatted row, a cell with no address, a formula and a merge.
// Mode 0 replaces sheet1; sheet2 always keeps it.
const std::string kSheet =
    "<worksheet><cols><col min=\"2\" max=\"3\" style=\"1\"/></cols><sheetData>"
    "<row r=\"2\" customFormat=\"1\" s=\"2\"><c r=\"B2\"><v>1</v></c><c><f>1</f></c></row>"
    "</sheetData><mergeCells><mergeCell ref=\"A1:B2\"/></mergeCells></worksheet>";

bool in_grid(uint32_t row, uint32_t col) { return row < kMaxRows && col < kMaxColumns; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // 0 replaces the first worksheet, 1 the workbook part and 2 the relationships.
  const uint8_t mode = data[0] % 3;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  const ZipEntryOptions stored{.compression = ZipCompression::Stored};
  ZipWriter writer;
  writer.add("xl/_rels/workbook.xml.rels", mode == 2 ? input : kRelationships, stored);
  writer.add("xl/workbook.xml", mode == 1 ? input : kWorkbook, stored);
  writer.add("xl/styles.xml", kStyles, stored);
  writer.add("xl/worksheets/sheet1.xml", mode == 0 ? input : kSheet, stored);
  writer.add("xl/worksheets/sheet2.xml", kSheet, stored);
  auto bytes = writer.finish();
  if (!bytes) std::abort();
  auto package = ZipArchive::open(*bytes);
  if (!package) std::abort();

  CaptureBudget budget;
  budget.limits.max_cells = 20'000;
  budget.limits.max_text_bytes = 1 << 20;
  auto result = read_worksheet_metadata(*package, budget);
  if (!result) {
    if (result.error().empty()) std::abort();
    return 0;
  }
  // The budget's counted cells must stay within the limit even on success.
  if (budget.metadata_cells > budget.limits.max_cells) std::abort();
  for (const auto& [name, metadata] : *result) {
    const auto& merged = metadata.merged_cells;
    // !(a < b) matches any neighbouring pair that is not strictly increasing, so a duplicate such
    // as (1,1),(1,1) fails as well as a pair out of order.
    if (std::adjacent_find(merged.begin(), merged.end(),
                           [](const auto& a, const auto& b) { return !(a < b); }) != merged.end()) {
      std::abort();
    }
    for (const MergedCellRange& range : merged) {
      // With unsigned fields, an end inside the grid and no earlier than its start puts the start
      // inside the grid too.
      if (!in_grid(range.end_row, range.end_col) || range.end_row < range.start_row ||
          range.end_col < range.start_col) {
        std::abort();
      }
    }
    const auto& values = metadata.value_cells;
    if (std::adjacent_find(values.begin(), values.end(),
                           [](const auto& a, const auto& b) { return !(a < b); }) != values.end()) {
      std::abort();
    }
    for (const CellPosition& position : values) {
      if (!in_grid(position.row, position.col)) std::abort();
    }
    const auto& formats = metadata.number_formats.entries();
    // Only the positions must be strictly ordered; the format texts may repeat.
    if (std::adjacent_find(formats.begin(), formats.end(), [](const auto& a, const auto& b) {
          return !(a.first < b.first);
        }) != formats.end()) {
      std::abort();
    }
    for (const auto& [position, format] : formats) {
      if (!in_grid(position.row, position.col) || format.empty()) std::abort();
    }
  }
  return 0;
}
