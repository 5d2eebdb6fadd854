// Decompression either fails with the format's text or yields at most the
// limit, and no more than 4096 bytes for every three bytes of input (the
// least a chunk that yields anything takes). The result does not depend on
// the limit: the exact size as the limit gives the same bytes, and one byte
// less fails with the limit's text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "excel-parser/ovba_decompress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using morvek::excel::decompress_ovba;
  using morvek::excel::kOvbaOutputLimitText;
  constexpr size_t kLimit = size_t{1} << 20;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto out = decompress_ovba(bytes, kLimit);
  if (!out) {
    if (!out.error().starts_with("invalid compressed VBA data: ")) std::abort();
    return 0;
  }
  if (out->size() > kLimit || out->size() > (size / 3 + 1) * 4096) std::abort();
  auto exact = decompress_ovba(bytes, out->size());
  if (!exact || *exact != *out) std::abort();
  if (!out->empty()) {
    auto short_by_one = decompress_ovba(bytes, out->size() - 1);
    if (short_by_one || short_by_one.error() != kOvbaOutputLimitText) std::abort();
  }
  return 0;
}
