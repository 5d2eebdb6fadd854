// A payload either reads as a snapshot or is refused; a snapshot that reads
// is written back and reads again to an equal snapshot.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "excel-parser/stored_snapshot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto snapshot = morvek::excel::deserialize_workbook_snapshot(text);
  if (!snapshot) return 0;
  auto payload = morvek::excel::serialize_stored_snapshot(1, *snapshot, std::nullopt);
  if (!payload) std::abort();  // what reads is always finite, valid UTF-8
  auto again = morvek::excel::deserialize_workbook_snapshot(*payload);
  if (!again || !(*again == *snapshot)) std::abort();
  return 0;
}
