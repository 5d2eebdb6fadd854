#pragma once

// Workbook files for the reader benchmark, written the way the spreadsheet
// program writes them: a shared-strings table with plain, space-keeping and
// rich-text entries, cells with styles and row spans, floats and dates with
// number formats, shared formulas in blocks down their columns with cached
// results, merged ranges, and several sheets. The same shape and seed always
// give the same bytes.

#include <cstdint>
#include <string>

namespace morvek::bench {

struct WorkbookShape {
  // The main sheet "Data": rows x columns cells, row 1 the headers. The
  // columns cycle through a shared string, a float and a shared formula;
  // every seventh column holds dates instead of floats.
  uint32_t rows = 100'000;
  uint32_t columns = 10;
  // Every cell of Data, headers included, a shared formula with a cached
  // float, for the case of as many formulas as values.
  bool formulas_everywhere = false;
  // Every cell of Data a plain number, written as tersely as a cell can be.
  bool numbers_only = false;
  // Cells in the last row of Data; 0 for a full row. Lets a workbook hold
  // exactly one cell more than a limit.
  uint32_t last_row_cells = 0;
  // The small sheets beside Data: a summary with merged ranges and formulas
  // over Data, and a hidden lookup list.
  bool extra_sheets = true;
  // Deflate level of the parts; a low level makes the largest workbooks
  // quicker to generate without changing what is read.
  int level = 6;
};

struct GeneratedWorkbook {
  std::string bytes;
  uint64_t expanded_bytes = 0;
  uint64_t cells = 0;  // cell elements of every sheet
  uint64_t strings = 0;
  uint64_t numbers = 0;  // floats and dates
  uint64_t formulas = 0;
};

GeneratedWorkbook generate_workbook(const WorkbookShape& shape, uint64_t seed = 7);

}  // namespace morvek::bench
