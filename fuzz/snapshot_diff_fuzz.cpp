// Two payloads, split at the first NUL byte, are compared as the Diff view
// would compare them: the comparison either refuses with one of its texts or
// yields a report that can be written; a payload whose capture_format is not
// one this version knows is always refused; and a payload compared with
// itself shows no changed cell.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
  if (!report) return 0;
  if (!morvek::excel::diff_report_json(*report)) std::abort();

  auto same = morvek::excel::load_snapshot_pair_and_diff(a, a);
  if (!same || !same->cell_changes.empty() || !same->merged_cell_changes.empty() ||
      same->sheet_order_change) {
    std::abort();
  }
  return 0;
}
