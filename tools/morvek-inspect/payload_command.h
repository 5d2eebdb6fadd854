#pragma once

#include <iosfwd>
#include <string>

namespace morvek::tools {

// Reads a stored snapshot payload (plain JSON, or a zstd-compressed object
// file) and writes its stored form to `out`. On failure, of the command or
// of the output (CommandOutput), writes the error text to `err` and returns
// 1.
int run_payload_command(const std::string& path, std::ostream& out, std::ostream& err);

}  // namespace morvek::tools
