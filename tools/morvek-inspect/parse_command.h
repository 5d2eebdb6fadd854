#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>

namespace morvek::tools {

// The stored form goes to the output in pieces of about this size as it is
// written, never whole: a workbook of a few kilobytes can give a gigabyte of
// it (a long number format used by thousands of cells).
inline constexpr size_t kParseOutputPieceBytes = size_t{64} << 10;

// Parses a workbook file (.xlsx, .xlsm) as a capture would and writes the
// stored form of the snapshot to `out`: capture format 1, no recovery
// source. On failure writes the reader's error text, or the output's
// (CommandOutput), to `err` and returns 1; a failure to write the stored
// form (text the stored form does not allow) leaves what was already written
// in `out`.
int run_parse_command(const std::string& path, std::ostream& out, std::ostream& err);

}  // namespace morvek::tools
