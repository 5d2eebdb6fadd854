#pragma once

// A1-style cell references as worksheets write them in the r attribute of a
// cell and at both ends of a merged range.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "excel-parser/cell_map.h"

namespace morvek::excel {

// The grid of a worksheet: 1,048,576 rows and 16,384 columns (A to XFD).
inline constexpr uint32_t kMaxRows = 1'048'576;
inline constexpr uint32_t kMaxColumns = 16'384;

// "B3" -> (2, 1). Only 1 to 3 capital letters followed by decimal digits,
// inside the grid; lower-case letters and '$' are refused. Fails with
// "Invalid cell address {text}".
core::Result<CellPosition> parse_cell_address(std::string_view text);

// The same reading without the error: false where parse_cell_address fails.
bool read_cell_address(std::string_view text, CellPosition& position);

// Appends the letters of a 0-based column: 0 -> "A", 16383 -> "XFD".
void append_column_letters(std::string& out, uint32_t column);

// (2, 1) -> "B3", for messages.
std::string format_cell_address(CellPosition position);

}  // namespace morvek::excel
