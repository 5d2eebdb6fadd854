#pragma once

// Shared formulas: the spreadsheet program writes a formula once, on the
// first cell of a block, and lets every other cell of the block refer to it.
// Each of those cells has the same formula with its relative references
// moved by the cell's distance from the first one, as if it had been filled
// down or across.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "excel-parser/cell_map.h"

namespace morvek::excel {

// The formula with every relative A1 reference moved by the offset: cell
// references (B3, $B3, B$3), column ranges (B:D) and row ranges (3:5).
// Absolute parts ($B$3), string literals, quoted sheet names, [...]
// sections (external workbooks, table columns), function names and sheet
// names stay as they are. A reference or range that the move takes off the
// grid becomes "#REF!". Appends to `out`.
void append_shifted_formula(std::string& out, std::string_view formula, int64_t row_offset,
                            int64_t column_offset);

// A formula read once and then moved to any number of cells: a shared
// formula's text is split into its references and the text between them,
// so each cell of the block costs only the writing of its own text.
class ShiftableFormula {
 public:
  // `split_bytes` is split_bytes(formula), which the caller counts first to
  // decide whether the split form may be made: the pieces then take no more
  // room than they need.
  ShiftableFormula(std::string formula, size_t split_bytes);

  // The same as append_shifted_formula on the formula given.
  void append_shifted(std::string& out, int64_t row_offset, int64_t column_offset) const;

  // The room the pieces of a formula take once it is split: some forty
  // bytes for each reference, many times the text for a formula that is
  // little else.
  static size_t split_bytes(std::string_view formula);

  struct Ref {
    uint8_t kind = 0;  // 0 none, 1 cell, 2 column, 3 row
    bool column_absolute = false;
    bool row_absolute = false;
    uint32_t column = 0;
    uint32_t row = 0;
  };
  struct Piece {
    size_t text_begin = 0;  // text before the reference, copied as it is
    size_t text_end = 0;
    Ref first;   // kind 0: the piece is text only
    Ref second;  // kind 0 unless the piece is a range
  };

 private:
  std::string formula_;
  std::vector<Piece> pieces_;
};

std::string shift_formula(std::string_view formula, int64_t row_offset, int64_t column_offset);

// The shared formulas of one worksheet by their index, as its cells are read
// in order. A master is split (see ShiftableFormula) only once a later cell
// of its block needs it, so a master that no other cell uses costs its text
// alone; and only while the split forms of the worksheet stay within
// `max_split_bytes` together. Past that, each cell's text is worked out from
// the master's text again, which costs no more than writing that text: the
// room the masters take then stays that of their text.
inline constexpr size_t kMaxSplitFormulaBytes = size_t{64} << 20;

class SharedFormulas {
 public:
  explicit SharedFormulas(size_t max_split_bytes = kMaxSplitFormulaBytes)
      : max_split_bytes_(max_split_bytes) {}

  // The formula of a block's first cell: replaces an earlier one of the
  // same index.
  void set_master(uint32_t index, std::string_view formula, CellPosition anchor);
  // Appends the formula of block `index` as it reads from `position`;
  // false, with nothing appended, when no master of that index has come.
  bool append_for(uint32_t index, CellPosition position, std::string& out);
  // The masters split so far, and the room their pieces took (a replaced
  // master's included).
  size_t split_count() const;
  size_t split_bytes() const { return split_bytes_; }

 private:
  struct Master {
    std::string text;  // until it is split
    CellPosition anchor;
    std::optional<ShiftableFormula> split;
    bool left_whole = false;  // too large to split
  };
  std::unordered_map<uint32_t, Master> masters_;
  size_t max_split_bytes_;
  size_t split_bytes_ = 0;
};

}  // namespace morvek::excel
