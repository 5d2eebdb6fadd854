#pragma once

#include <cstddef>
#include <cstdint>

#include "excel-parser/snapshot.h"

namespace morvek::bench {

// A deterministic workbook snapshot of `cell_count` cells over three sheets,
// nearly all in the first: a mix of strings, floats, integers, dates and
// booleans, with a formula on every fifth cell and a number format on every
// third.
excel::WorkbookSnapshot generate_snapshot(size_t cell_count, uint64_t seed = 42);

// Changes the values of `changed` cells spread evenly over all sheets (every
// cell when `changed` is at least the cell count), the way an edit would:
// numbers and dates move, texts gain a suffix, booleans flip. Returns how
// many cells it changed.
size_t change_cells(excel::WorkbookSnapshot& snapshot, size_t changed);

}  // namespace morvek::bench
