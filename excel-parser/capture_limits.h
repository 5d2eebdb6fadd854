#pragma once

// The fixed limits a workbook must stay inside to be captured, the running
// counters one parse charges against them, and the checks that compare the
// two. Every limit failure is a message that begins with kTooLargePrefix, so
// the capture code can tell "too large" apart from every other failure and
// stop tracking the workbook.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "excel-parser/zip_archive.h"

namespace morvek::excel {

inline constexpr std::string_view kTooLargePrefix = "Workbook too large to capture: ";

struct CaptureLimits {
  uint64_t max_file_bytes = uint64_t{256} << 20;
  // Entries of the central directory, folders included.
  uint64_t max_parts = 100'000;
  // Expanded size of one part that is not a shared-strings part.
  uint64_t max_part_bytes = uint64_t{512} << 20;
  uint64_t max_shared_strings_bytes = uint64_t{256} << 20;
  // Expanded size of all parts together.
  uint64_t max_expanded_bytes = uint64_t{2} << 30;
  // Applies to each cell counter of CaptureBudget on its own.
  uint64_t max_cells = 5'000'000;
  uint64_t max_cell_styles = 200'000;
  uint64_t max_text_bytes = uint64_t{512} << 20;

  friend bool operator==(const CaptureLimits&, const CaptureLimits&) = default;
};

// The state of one parse. It holds no lock: a parse runs on one thread. A
// counter is incremented before it is compared, and a failure ends the parse.
struct CaptureBudget {
  CaptureLimits limits;
  uint64_t cell_styles = 0;      // xf and numFmt entries of the styles part
  uint64_t metadata_cells = 0;   // cell elements and merged ranges
  uint64_t stored_values = 0;    // cell values kept in the snapshot
  uint64_t stored_formulas = 0;  // formulas kept in the snapshot
  uint64_t text_bytes = 0;       // saturating
};

core::Status check_file_size_limit(uint64_t size, const CaptureLimits& limits);

// Compares the number of entries of a package with max_parts.
core::Status check_part_count_limit(uint64_t parts, const CaptureLimits& limits);

// Inflates every entry once through a single 64 KiB buffer, keeping nothing,
// and compares each part and the running total with their limits. Entries
// that cannot be opened, and read errors inside an entry, are not failures of
// this check: the reader that later needs the part reports them. A part in
// UTF-16 counts as the larger of its size and that of its UTF-8 form, which
// is what the readers read.
core::Status check_package_limits(const ZipArchive& package, const CaptureLimits& limits);

// Everything done to the bytes of a workbook before any part is parsed: the
// file size, the number of entries the end record declares (before the
// central directory is parsed, so a package declaring millions of entries is
// refused cheaply), opening the archive, and check_package_limits. The bytes
// must outlive the archive.
//
// The check inflates each part once. The parts the readers go through that
// inflate completely and verify are kept in the archive as they are
// inflated, so that the readers never inflate them again, as long as they
// fit in `max_kept_bytes` together; a part that does not fit is not kept and
// is inflated again when it is read. The limits let the parts add up to far
// more than the snapshot they give (several sheets of hundreds of megabytes
// of markup): the bound keeps memory near what the parse itself holds.
inline constexpr uint64_t kMaxKeptExpandedBytes = uint64_t{128} << 20;
core::Result<ZipArchive> open_package_checked(std::string_view bytes, const CaptureLimits& limits,
                                              uint64_t max_kept_bytes = kMaxKeptExpandedBytes);

// open_package_checked in two halves, for a check that runs beside the
// reading: everything before the check of the parts, then that check, which
// hands each kept part to the archive piece by piece as it inflates it.
core::Result<ZipArchive> open_package_for_check(std::string_view bytes,
                                                const CaptureLimits& limits);
core::Status check_package_keeping_parts(const ZipArchive& package, const CaptureLimits& limits,
                                         uint64_t max_kept_bytes);

// Adds 1 to one of the three cell counters, then fails above max_cells.
core::Status count_cell_against_limit(uint64_t& counter, uint64_t max_cells);
// Adds 1 to cell_styles, then fails above max_cell_styles.
core::Status count_style_against_limit(CaptureBudget& budget);
// Adds bytes to text_bytes, stopping at the largest 64-bit value, then fails
// above max_text_bytes.
core::Status charge_text_budget(CaptureBudget& budget, uint64_t bytes);

// True for a name ending in "sharedstrings.xml" in any ASCII letter case.
bool is_shared_strings_part(std::string_view name);

// True when the message starts with kTooLargePrefix, exactly.
bool is_too_large_error(std::string_view message);

}  // namespace morvek::excel
