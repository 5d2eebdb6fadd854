#pragma once

#include <iosfwd>
#include <string>

namespace morvek::tools {

// Parses a workbook file (.xlsx, .xlsm) as a capture would and writes the
// stored form of the snapshot to `out`: capture format 1, no recovery
// source. On failure writes the reader's error text to `err` and returns 1.
int run_parse_command(const std::string& path, std::ostream& out, std::ostream& err);

}  // namespace morvek::tools
