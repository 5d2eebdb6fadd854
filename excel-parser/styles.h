#pragma once

// The styles part of a workbook, read as far as number formats go: the base
// styles, the cell styles that worksheets name by index, and the workbook's
// own format codes, resolved once per workbook into a table that gives each
// cell style its format text (or none).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "excel-parser/capture_limits.h"
#include "excel-parser/number_format_kind.h"
#include "excel-parser/zip_archive.h"

namespace morvek::excel {

// The cell style a cell is read with: its own s, else its row's (a row with
// a custom format), else its column's (`column_styles` holds one per column,
// or is null when no column has one), else the default 0.
inline uint32_t effective_cell_style(std::optional<uint32_t> own, std::optional<uint32_t> row,
                                     const std::optional<uint32_t>* column_styles,
                                     uint32_t column) {
  if (own) return *own;
  if (row) return *row;
  if (column_styles != nullptr && column_styles[column]) return *column_styles[column];
  return 0;
}

// One xf element.
struct XfEntry {
  std::optional<uint32_t> num_fmt_id;
  std::optional<uint32_t> xf_id;  // index into the base styles
  std::optional<bool> apply_number_format;

  friend bool operator==(const XfEntry&, const XfEntry&) = default;
};

// A format code held once and shared by every table entry that uses it.
using FormatText = std::shared_ptr<const std::string>;

struct StyleTable {
  std::vector<XfEntry> base_styles;               // cellStyleXfs
  std::vector<XfEntry> cell_styles;               // cellXfs: a cell's s attribute indexes this
  std::map<uint32_t, FormatText> custom_formats;  // numFmts
};

// One entry per cell style, in order; null where the style has no format.
using FormatTable = std::vector<FormatText>;

// Reads the styles part. Without a part name nothing is read and the table is
// empty. Every xf of both lists and every numFmt is charged to the style
// limit, and every format code's length to the text budget. Of an entry
// offered in markup-compatibility alternatives, only the branch a reader of
// the spreadsheet's own namespace takes is read: one entry, not two or none.
core::Result<StyleTable> read_styles_part(const ZipArchive& package,
                                          const std::optional<std::string>& part,
                                          CaptureBudget& budget);

// The number format id a style uses, by the base-style and apply rules;
// none when it uses none. Fails with "Missing base style {n}" when its xfId
// names no base style.
core::Result<std::optional<uint32_t>> resolve_format_id(const StyleTable& table,
                                                        const XfEntry& style);

// Gives each cell style its format text. Fails with "Missing base style {n}"
// or "Undefined number format {id}" for the first style that cannot be
// resolved, even one that no cell uses. A table without cell styles resolves
// as if it had one style with nothing set: one entry, no format.
core::Result<FormatTable> resolve_cell_formats(const StyleTable& table);

// What a format code makes of a numeric cell: classify_format_code, or a
// stand-in that counts the calls.
using FormatCodeClassifier = NumberFormatKind (*)(std::string_view code);

// What each cell style makes of a numeric cell, one entry per cell style in
// order, as the format table has. A table without cell styles has one entry,
// Number. A style without a format, or with a "General" code, gives Number; a
// built-in id is classified by its number. Each custom code is classified
// once however many styles share it: a long code shared by every style would
// otherwise cost its length once per style. Fails with "Missing base style
// {n}" as resolve_format_id does.
core::Result<std::vector<NumberFormatKind>> resolve_cell_kinds(
    const StyleTable& table, FormatCodeClassifier classify = classify_format_code);

}  // namespace morvek::excel
