// Any byte string either opens as a compound file or is refused with the
// reader's text. What opens has the root first and children that exist; every
// stream reads to exactly its declared size or fails with the reader's text;
// and since no sector belongs to two chains, all streams together never hold
// more bytes than the input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "excel-parser/compound_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using morvek::excel::CompoundEntryType;
  using morvek::excel::CompoundFile;
  constexpr std::string_view kPrefix = "invalid compound file: ";
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto file = CompoundFile::open(bytes);
  if (!file) {
    if (!file.error().starts_with(kPrefix)) std::abort();
    return 0;
  }
  const auto& entries = file->entries();
  if (entries.empty() || entries[0].type != CompoundEntryType::Root) std::abort();
  size_t total = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    for (const uint32_t child : entries[i].children) {
      if (child == 0 || child >= entries.size()) std::abort();
      if (file->find_child(static_cast<uint32_t>(i), entries[child].name16) == std::nullopt) {
        std::abort();
      }
    }
    if (entries[i].type != CompoundEntryType::Stream) continue;
    auto stream = file->read_stream(static_cast<uint32_t>(i));
    if (!stream) {
      if (!stream.error().starts_with(kPrefix)) std::abort();
      continue;
    }
    if (stream->size() != entries[i].size) std::abort();
    total += stream->size();
  }
  if (total > size) std::abort();
  return 0;
}
