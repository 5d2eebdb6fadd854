#pragma once

#include <cstddef>

#include "vcs-graph/workbook_graphs.h"

namespace morvek::bench {

// A history of `workbooks` workbooks of `nodes_per_workbook` nodes each, shaped
// like years of captures: one long line per workbook with branch "main" on its
// newest node, a fork beside every 50th node, every 10th node archived, 64-digit
// content hashes, nanosecond timestamps one minute apart and short messages.
graph::WorkbookGraphs generate_history(size_t workbooks, size_t nodes_per_workbook);

}  // namespace morvek::bench
