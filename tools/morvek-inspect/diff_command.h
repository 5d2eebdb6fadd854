#pragma once

#include <iosfwd>
#include <string>

namespace morvek::tools {

// Compares two stored snapshot payloads (plain JSON or zstd-compressed object
// files), A the older and B the newer, and writes the comparison report's
// JSON to `out`, as the Diff view receives it. On failure, of the command
// or of the output (CommandOutput), writes the error text to `err` and
// returns 1.
int run_diff_command(const std::string& path_a, const std::string& path_b, std::ostream& out,
                     std::ostream& err);

}  // namespace morvek::tools
