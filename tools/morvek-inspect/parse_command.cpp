/*
 * Reads a workbook file within the capture limits, parses it, and streams the snapshot's stored
 * form to out in pieces, so the whole stored form never has to be held at once. Each step that
 * fails writes its text to err and returns 1.
 */
#include "tools/morvek-inspect/parse_command.h"

#include <ostream>
#include <string_view>

#include "excel-parser/capture_limits.h"
#include "excel-parser/stored_snapshot.h"
#include "excel-parser/workbook_reader.h"
#include "platform/files.h"
#include "tools/morvek-inspect/command_output.h"

namespace morvek::tools {

int run_parse_command(const std::string& path, std::ostream& out, std::ostream& err) {
  const excel::CaptureLimits limits;
  auto file = platform::open_regular_file(path);
  if (!file) {
    err << path << ": " << file.error() << "\n";
    return 1;
  }
  // A file over the limit is refused with the reader's own message before
  // any of it is read.
  if (auto size = excel::check_file_size_limit(file->size, limits); !size) {
    err << size.error() << "\n";
    return 1;
  }
  // Reads up to one byte past the limit, so a file holding more than max_file_bytes can still be
  // told apart from one exactly at the limit.
  auto bytes = platform::read_at_most(*file, limits.max_file_bytes + 1);
  if (!bytes) {
    err << path << ": " << bytes.error() << "\n";
    return 1;
  }
  auto snapshot = excel::parse_workbook(*bytes);
  if (!snapshot) {
    err << snapshot.error() << "\n";
    return 1;
  }
  CommandOutput output(out);
  // A failed write does not stop the serializer: CommandOutput drops the pieces after it, and that
  // failure only shows at finish. `written` reports only serialization errors.
  const core::Status written = excel::stream_stored_snapshot(
      excel::kCurrentCaptureFormat, *snapshot, {},
      [&output](std::string_view piece) { output.write(piece); }, kParseOutputPieceBytes);
  if (!written) {
    err << "Failed to serialize snapshot: " << written.error() << "\n";
    return 1;
  }
  return output.finish(err);
}

}  // namespace morvek::tools
