// Two payloads, split at the first NUL byte, are compared as the Diff view
// would compare them: the comparison either refuses a payload with one of its
// texts or yields its report; a payload whose capture_format is not one this
// version knows is always refused; and a payload compared with itself shows
// no change.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "excel-parser/diff_report.h"
#include "excel-parser/stored_envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string_view a = input.substr(0, split);
  const std::string_view b = split == std::string_view::npos ? a : input.substr(split + 1);

  (void)morvek::excel::read_recovery_envelope(a);
  auto report = morvek::excel::load_snapshot_pair_and_diff(a, b);
  const bool newer =
      !morvek::excel::has_known_capture_format(a) || !morvek::excel::has_known_capture_format(b);
  if (newer && report) std::abort();
  if (!report) {
    // Only the payloads are ever refused: whatever loads can be written.
    const std::string& why = report.error();
    if (why != morvek::excel::kNewerCaptureFormatMessage &&
        why.rfind("Failed to deserialize snapshot ", 0) != 0) {
      std::abort();
    }
    return 0;
  }

  auto same = morvek::excel::load_snapshot_pair_and_diff(a, a);
  if (!same ||
      same->json.find(R"("cell_changes":[],"merged_cell_changes":[],"sheet_order_change":null,)") ==
          std::string::npos) {
    std::abort();
  }
  return 0;
}
