#include "excel-parser/shared_formula.h"

#include <charconv>
#include <system_error>
#include <utility>

#include "excel-parser/cell_address.h"

namespace morvek::excel {
namespace {

// Characters that may make up a name, a number or a reference. A maximal run
// of them is one token, so "LOG10" or "A1B" is never read as a reference
// inside a longer name.
bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '$' || c == '\\' || c == '?' || static_cast<unsigned char>(c) >= 0x80;
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

using Ref = ShiftableFormula::Ref;

constexpr uint8_t kNone = 0;
constexpr uint8_t kCell = 1;
constexpr uint8_t kColumn = 2;
constexpr uint8_t kRow = 3;

// Reads digits as a row number 1..kMaxRows without leading zeros.
bool read_row(std::string_view digits, uint32_t& row) {
  if (digits.empty() || digits.front() == '0') return false;
  uint32_t value = 0;
  for (const char c : digits) {
    if (!is_digit(c)) return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > kMaxRows) return false;  // long before 32 bits overflow
  }
  row = value - 1;
  return true;
}

// One token as a reference: "$B$3", "B3", "B", "$3"... or none.
Ref parse_ref(std::string_view token) {
  Ref ref;
  size_t i = 0;
  bool dollar = false;
  if (i < token.size() && token[i] == '$') {
    dollar = true;
    ++i;
  }
  size_t letters = 0;
  uint32_t column = 0;
  while (i < token.size() && is_letter(token[i])) {
    if (++letters > 3) return {};
    const char upper = token[i] >= 'a' ? static_cast<char>(token[i] - 'a' + 'A') : token[i];
    column = column * 26 + static_cast<uint32_t>(upper - 'A' + 1);
    ++i;
  }
  if (letters == 0) {
    if (!read_row(token.substr(i), ref.row)) return {};
    ref.kind = kRow;
    ref.row_absolute = dollar;
    return ref;
  }
  if (column > kMaxColumns) return {};
  ref.column = column - 1;
  ref.column_absolute = dollar;
  if (i == token.size()) {
    ref.kind = kColumn;
    return ref;
  }
  if (token[i] == '$') {
    ref.row_absolute = true;
    ++i;
  }
  if (!read_row(token.substr(i), ref.row)) return {};
  ref.kind = kCell;
  return ref;
}

bool shift(uint32_t& value, bool absolute, int64_t offset, uint32_t limit) {
  if (absolute) return true;
  const int64_t moved = static_cast<int64_t>(value) + offset;
  if (moved < 0 || moved >= static_cast<int64_t>(limit)) return false;
  value = static_cast<uint32_t>(moved);
  return true;
}

// False when the reference leaves the grid.
bool shift_ref(Ref& ref, int64_t row_offset, int64_t column_offset) {
  if (ref.kind != kRow && !shift(ref.column, ref.column_absolute, column_offset, kMaxColumns)) {
    return false;
  }
  if (ref.kind != kColumn && !shift(ref.row, ref.row_absolute, row_offset, kMaxRows)) {
    return false;
  }
  return true;
}

void append_ref(std::string& out, const Ref& ref) {
  if (ref.kind != kRow) {
    if (ref.column_absolute) out += '$';
    append_column_letters(out, ref.column);
  }
  if (ref.kind != kColumn) {
    if (ref.row_absolute) out += '$';
    char digits[16];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, ref.row + 1);
    if (error == std::errc()) out.append(digits, end);
  }
}

// The end of a text quoted with `quote`, a doubled quote standing for one.
size_t quoted_end(std::string_view f, size_t open, char quote) {
  size_t from = open + 1;
  for (;;) {
    const size_t close = f.find(quote, from);
    if (close == std::string_view::npos) return f.size();
    if (close + 1 < f.size() && f[close + 1] == quote) {
      from = close + 2;
      continue;
    }
    return close + 1;
  }
}

// The end of a [...] section, nested ones included; inside, an apostrophe
// escapes the character after it (as in Table1[['#]]).
size_t bracket_end(std::string_view f, size_t open) {
  size_t depth = 0;
  for (size_t i = open; i < f.size(); ++i) {
    const char c = f[i];
    if (c == '\'') {
      ++i;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']' && --depth == 0) {
      return i + 1;
    }
  }
  return f.size();
}

size_t run_end(std::string_view f, size_t start) {
  size_t i = start;
  while (i < f.size() && is_name_char(f[i])) ++i;
  return i;
}

// A token directly before these is a function, a sheet or a table name.
bool names_something_else(std::string_view f, size_t after) {
  if (after >= f.size()) return false;
  const char c = f[after];
  return c == '(' || c == '!' || c == '[';
}

bool is_error_literal_char(char c) {
  return is_letter(c) || is_digit(c) || c == '/' || c == '_' || c == '!' || c == '?';
}

constexpr std::string_view kRefError = "#REF!";

}  // namespace

namespace {

// Hands each piece of the formula to `on_piece`, in order: the text before
// each reference with the reference, then the text after the last one.
template <class OnPiece>
void split_formula(std::string_view f, OnPiece&& on_piece) {
  using Piece = ShiftableFormula::Piece;
  size_t text_begin = 0;
  // A reference found at [begin, end): the text before it becomes a piece.
  auto found = [&](size_t begin, size_t end, Ref first, Ref second) {
    on_piece(Piece{text_begin, begin, first, second});
    text_begin = end;
  };
  // After an operand a '#' is the spill operator (A1#); elsewhere it starts
  // an error literal such as #N/A, whose letters are no reference.
  bool after_operand = false;
  size_t i = 0;
  while (i < f.size()) {
    const char c = f[i];
    size_t next = i + 1;
    if (c == '"' || c == '\'') {
      next = quoted_end(f, i, c);
      after_operand = true;
    } else if (c == '[') {
      next = bracket_end(f, i);
      after_operand = true;
    } else if (c == '#' && !after_operand) {
      while (next < f.size() && is_error_literal_char(f[next])) ++next;
      after_operand = true;
    } else if (is_name_char(c)) {
      next = run_end(f, i);
      after_operand = true;
      const Ref first = names_something_else(f, next) ? Ref{} : parse_ref(f.substr(i, next - i));
      if (first.kind != kNone && next + 1 < f.size() && f[next] == ':' &&
          is_name_char(f[next + 1])) {
        // A range moves as one: either end leaving the grid spoils all of it.
        const size_t second_end = run_end(f, next + 1);
        const Ref second = names_something_else(f, second_end)
                               ? Ref{}
                               : parse_ref(f.substr(next + 1, second_end - next - 1));
        if (second.kind == first.kind) {
          found(i, second_end, first, second);
          i = second_end;
          continue;
        }
      }
      // A lone column or row token is a name or a number, not a reference.
      if (first.kind == kCell) found(i, next, first, Ref{});
    } else {
      after_operand = c == ')';
    }
    i = next;
  }
  on_piece(Piece{text_begin, f.size(), Ref{}, Ref{}});
}

void append_piece(std::string& out, std::string_view formula, const ShiftableFormula::Piece& piece,
                  int64_t row_offset, int64_t column_offset) {
  out.append(formula.substr(piece.text_begin, piece.text_end - piece.text_begin));
  if (piece.first.kind == kNone) return;
  Ref first = piece.first;
  Ref second = piece.second;
  const bool range = second.kind != kNone;
  if (!shift_ref(first, row_offset, column_offset) ||
      (range && !shift_ref(second, row_offset, column_offset))) {
    out += kRefError;
    return;
  }
  append_ref(out, first);
  if (range) {
    out += ':';
    append_ref(out, second);
  }
}

}  // namespace

ShiftableFormula::ShiftableFormula(std::string formula, size_t split_bytes)
    : formula_(std::move(formula)) {
  pieces_.reserve(split_bytes / sizeof(Piece));
  split_formula(formula_, [this](const Piece& piece) { pieces_.push_back(piece); });
}

size_t ShiftableFormula::split_bytes(std::string_view formula) {
  size_t pieces = 0;
  split_formula(formula, [&pieces](const Piece&) { ++pieces; });
  return pieces * sizeof(Piece);
}

void ShiftableFormula::append_shifted(std::string& out, int64_t row_offset,
                                      int64_t column_offset) const {
  for (const Piece& piece : pieces_) append_piece(out, formula_, piece, row_offset, column_offset);
}

void append_shifted_formula(std::string& out, std::string_view formula, int64_t row_offset,
                            int64_t column_offset) {
  split_formula(formula, [&](const ShiftableFormula::Piece& piece) {
    append_piece(out, formula, piece, row_offset, column_offset);
  });
}

std::string shift_formula(std::string_view formula, int64_t row_offset, int64_t column_offset) {
  std::string out;
  append_shifted_formula(out, formula, row_offset, column_offset);
  return out;
}

void SharedFormulas::set_master(uint32_t index, std::string_view formula, CellPosition anchor) {
  masters_.insert_or_assign(index, Master{std::string(formula), anchor, std::nullopt, false});
}

bool SharedFormulas::append_for(uint32_t index, CellPosition position, std::string& out) {
  const auto found = masters_.find(index);
  if (found == masters_.end()) return false;
  Master& master = found->second;
  if (!master.split && !master.left_whole) {
    const size_t bytes = ShiftableFormula::split_bytes(master.text);
    if (bytes <= max_split_bytes_ - split_bytes_) {
      master.split.emplace(std::move(master.text), bytes);
      split_bytes_ += bytes;
    } else {
      master.left_whole = true;
    }
  }
  const int64_t rows = int64_t{position.row} - int64_t{master.anchor.row};
  const int64_t columns = int64_t{position.col} - int64_t{master.anchor.col};
  if (master.split) {
    master.split->append_shifted(out, rows, columns);
  } else {
    append_shifted_formula(out, master.text, rows, columns);
  }
  return true;
}

size_t SharedFormulas::split_count() const {
  size_t split = 0;
  for (const auto& [index, master] : masters_) split += master.split ? 1 : 0;
  return split;
}

}  // namespace morvek::excel
