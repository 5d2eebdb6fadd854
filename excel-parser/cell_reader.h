#pragma once

// The cell reader of workbook packages: the sheet list of the workbook part
// with each sheet's visibility, and for each worksheet streams over its part
// that give the cell values, the formulas, or both at once, in document
// order. It
// decides what a cell's value is: numbers become dates or elapsed times by
// their number format, string cells take their text from the shared-strings
// table, and the cells of a shared formula each get the formula as it reads
// from that cell.
//
// The reader keeps the package, its shared strings and its style kinds; the
// package must outlive the reader and the reader every stream it opened.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "excel-parser/cell_map.h"
#include "excel-parser/snapshot.h"
#include "excel-parser/worksheet_metadata.h"
#include "excel-parser/zip_archive.h"

namespace morvek::excel {

// Opening a stream for a sheet that is not a worksheet (a chart sheet, a
// dialog sheet, a sheet whose relationship is missing) fails with a text
// that begins with this, and with no other failure.
inline constexpr std::string_view kNotWorksheetPrefix = "Expecting a worksheet, got ";
bool is_not_worksheet_error(std::string_view message);

enum class ReadValueKind : uint8_t {
  Empty,
  Int,
  Float,
  String,
  Bool,
  Error,
  DateTime,
  Duration,
  DateTimeIso,
  DurationIso,
};

// A value as the cell reader reports it. The reader itself never reports
// Int (every number is a double) or DurationIso (cells have no such type).
struct ReadValue {
  ReadValueKind kind = ReadValueKind::Empty;
  double number = 0;      // Float, DateTime, Duration: the serial or the value
  int64_t integer = 0;    // Int
  bool boolean = false;   // Bool
  std::string_view text;  // String, Error (its name), DateTimeIso, DurationIso
};

// What a stream over a worksheet reads.
enum class CellStreamMode : uint8_t {
  // Every cell element with its value (empty for a cell without one).
  Values,
  // The cell elements that have a formula element, with the formula.
  Formulas,
  // Every cell element with its value and, when it has one, its formula.
  // A failure that only the formulas meet (a malformed formula element)
  // does not end the stream: it is kept aside, and the formulas stop.
  ValuesAndFormulas,
};

struct ReadCell {
  CellPosition position;
  ReadValue value;           // Values, ValuesAndFormulas
  bool has_formula = false;  // Formulas, ValuesAndFormulas
  // The formula's text, which may be empty (a shared formula whose index is
  // unknown, a data table).
  std::string_view formula;
};

struct ListedSheet {
  std::string name;
  SheetVisibility visibility = SheetVisibility::Visible;
};

class WorksheetScanner;

// The cell elements of one worksheet in document order. Views in an item
// stay valid until the next call.
class SheetCellStream {
 public:
  // True with the next cell, false at the end of the part.
  core::Result<bool> next(ReadCell& cell);

  // In ValuesAndFormulas mode, the failure the formulas met, if any; from
  // the cell that met it on, no cell carries a formula.
  const std::optional<std::string>& formula_error() const;

  // From the next cell on, no cell carries a formula and none is worked out
  // (for a caller that already knows it cannot keep them).
  void drop_formulas();

  // For a stream that reads the metadata along: when the stream ended at a
  // failure of the metadata reader, that failure as read_worksheet_part
  // words it.
  const std::optional<std::string>& metadata_failure() const;

  explicit SheetCellStream(std::unique_ptr<WorksheetScanner> scanner);
  ~SheetCellStream();
  SheetCellStream(SheetCellStream&&) noexcept;
  SheetCellStream& operator=(SheetCellStream&&) noexcept;

 private:
  std::unique_ptr<WorksheetScanner> scanner_;
};

// How the reader reads the elements of a worksheet and of the shared
// strings. The common simple cell element (a c element with r, s and t
// attributes at most, a v element with plain text and a shared formula's
// reference, if any) and the plain shared-string item are read straight
// from the XML reader's buffer, with the same result and failures as their
// events would give; tests turn that off to hold the two readings against
// each other.
struct CellReading {
  bool simple_elements_from_buffer = true;
};

class CellReader {
 public:
  // Reads the workbook relationships, the sheet list of the workbook part,
  // the styles (for the kind of each number format) and the shared strings.
  static core::Result<CellReader> open(const ZipArchive& package, CellReading reading = {});

  // Every sheet of the workbook part, in its order: worksheets, chart sheets
  // and the rest.
  const std::vector<ListedSheet>& sheets() const;

  core::Result<SheetCellStream> cells(std::string_view sheet, CellStreamMode mode) const;

  // The same stream, which also reads the part's metadata into `metadata`
  // as read_worksheet_part would: every start tag gets the checks of that
  // walk, and the tags the metadata reader looks at are handed to it, cells
  // with the place the stream gives them. One reading of the part serves
  // both; a failure of either ends the stream (worded alike, though of two
  // failures the stream meets first the one nearest the start of the part).
  // `metadata` must outlive the stream.
  core::Result<SheetCellStream> cells(std::string_view sheet, CellStreamMode mode,
                                      WorksheetMetadataReader& metadata) const;

  // The part a worksheet's streams read, or why the sheet has none (the
  // failure cells() would give).
  core::Result<std::string> worksheet_part(std::string_view sheet) const;

  struct State;

  ~CellReader();
  CellReader(CellReader&&) noexcept;
  CellReader& operator=(CellReader&&) noexcept;

 private:
  explicit CellReader(std::unique_ptr<State> state);
  core::Result<SheetCellStream> open_stream(std::string_view sheet, CellStreamMode mode,
                                            WorksheetMetadataReader* metadata) const;
  std::unique_ptr<State> state_;
};

}  // namespace morvek::excel
