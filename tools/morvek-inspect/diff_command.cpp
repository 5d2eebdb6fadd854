/*
 * Reads payload A and then payload B, stopping at the first one that fails, compares them, and
 * writes the report's JSON through CommandOutput; every failure writes its text to err and returns
 * 1.
 */
#include "tools/morvek-inspect/diff_command.h"

#include <ostream>

#include "excel-parser/diff_report.h"
#include "tools/morvek-inspect/command_output.h"
#include "tools/morvek-inspect/payload_file.h"

namespace morvek::tools {

int run_diff_command(const std::string& path_a, const std::string& path_b, std::ostream& out,
                     std::ostream& err) {
  auto payload_a = read_payload_file(path_a);
  if (!payload_a) {
    err << payload_a.error() << "\n";
    return 1;
  }
  auto payload_b = read_payload_file(path_b);
  if (!payload_b) {
    err << payload_b.error() << "\n";
    return 1;
  }
  // Errors from the comparison name which side failed; the tests show "snapshot A" for a bad first
  // payload.
  auto report = excel::load_snapshot_pair_and_diff(*payload_a, *payload_b);
  if (!report) {
    err << report.error() << "\n";
    return 1;
  }
  CommandOutput output(out);
  output.write(report->json);
  return output.finish(err);
}

}  // namespace morvek::tools
