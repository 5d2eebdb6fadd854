#include "excel-parser/cell_address.h"

#include <string>

namespace morvek::excel {
namespace {

core::Error invalid_address(std::string_view text) {
  std::string message = "Invalid cell address ";
  message += text;
  return core::make_error(std::move(message));
}

}  // namespace

core::Result<CellPosition> parse_cell_address(std::string_view text) {
  CellPosition position;
  if (!read_cell_address(text, position)) return invalid_address(text);
  return position;
}

bool read_cell_address(std::string_view text, CellPosition& position) {
  size_t i = 0;
  uint32_t column = 0;
  while (i < text.size() && text[i] >= 'A' && text[i] <= 'Z') {
    // A fourth letter would already be past XFD; stopping here also keeps
    // the arithmetic small.
    if (i == 3) return false;
    column = column * 26 + static_cast<uint32_t>(text[i] - 'A' + 1);
    ++i;
  }
  if (i == 0 || i == text.size()) return false;

  uint64_t row = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    row = row * 10 + static_cast<uint64_t>(c - '0');
    // Anything above the grid is refused at once, long before 32 bits could
    // overflow, so a thousand-digit row costs nothing.
    if (row > kMaxRows) return false;
  }
  if (column < 1 || column > kMaxColumns || row < 1) return false;
  position = CellPosition{static_cast<uint32_t>(row - 1), column - 1};
  return true;
}

void append_column_letters(std::string& out, uint32_t column) {
  char letters[8];
  size_t count = 0;
  // Bijective base 26: A = 1 ... Z = 26, so AA follows Z.
  for (uint64_t n = uint64_t{column} + 1; n > 0; n = (n - 1) / 26) {
    letters[count++] = static_cast<char>('A' + (n - 1) % 26);
  }
  while (count > 0) out += letters[--count];
}

std::string format_cell_address(CellPosition position) {
  std::string text;
  append_column_letters(text, position.col);
  text += std::to_string(uint64_t{position.row} + 1);
  return text;
}

}  // namespace morvek::excel
