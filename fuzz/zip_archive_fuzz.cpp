// Any byte string either opens as an archive or is refused with the reader's
// corrupt-archive text. What opens holds exactly the entries its end record
// declares, each found again by its name, and every entry that opens reads to
// an end or a failure without overrunning the caller's buffer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "excel-parser/zip_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using morvek::excel::ZipArchive;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto declared = ZipArchive::declared_entry_count(bytes);
  auto zip = ZipArchive::open(bytes);
  if (!zip) {
    if (!zip.error().starts_with("invalid Zip archive: ")) std::abort();
    return 0;
  }
  if (!declared || *declared != zip->size()) std::abort();

  // Overlapping entries can expand a small input many times over; past this
  // much, reading on proves nothing new.
  constexpr size_t kReadCeiling = size_t{64} << 20;
  size_t total = 0;
  std::array<char, 8192> buffer{};
  for (size_t i = 0; i < zip->size(); ++i) {
    if (zip->find(zip->entry(i).name) != i) std::abort();
    auto source = zip->open_entry(i);
    if (!source) continue;
    while (total <= kReadCeiling) {
      auto n = (*source)->read(buffer);
      if (!n || *n == 0) break;
      if (*n > buffer.size()) std::abort();
      total += *n;
    }
  }
  return 0;
}
