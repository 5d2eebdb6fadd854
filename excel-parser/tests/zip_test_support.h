#pragma once

// Helpers for tests that build archives with ZipWriter and read them back.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "excel-parser/byte_source.h"
#include "excel-parser/zip_writer.h"

namespace morvek::excel::testing {

struct ZipFixtureEntry {
  std::string name;
  std::string content;
  ZipEntryOptions options = {};
};

// The archive, or an empty string after recording a test failure.
inline std::string build_zip(const std::vector<ZipFixtureEntry>& entries,
                             const ZipWriterOptions& options = {}) {
  ZipWriter writer(options);
  for (const auto& entry : entries) writer.add(entry.name, entry.content, entry.options);
  auto archive = writer.finish();
  if (!archive) {
    ADD_FAILURE() << "writer failed: " << archive.error();
    return {};
  }
  return std::move(*archive);
}

// Everything a stream yields, and the failure that ended it if any.
struct Drained {
  std::string bytes;
  std::optional<std::string> error;
};

inline Drained drain(ByteSource& source, size_t chunk = 64 * 1024) {
  // A stream that never ends would hang the test; far more than any fixture.
  constexpr size_t kCeiling = size_t{256} << 20;
  Drained out;
  std::string buffer(chunk, '\0');
  while (out.bytes.size() <= kCeiling) {
    auto n = source.read(buffer);
    if (!n) {
      out.error = n.error();
      return out;
    }
    if (*n == 0) return out;
    if (*n > chunk) {
      out.error = "read reported more bytes than the buffer holds";
      return out;
    }
    out.bytes.append(buffer.data(), *n);
  }
  out.error = "stream did not end";
  return out;
}

// Bytes that deflate poorly, from a fixed seed.
inline std::string noise(size_t size, uint32_t seed = 12345) {
  std::string out(size, '\0');
  uint32_t x = seed;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

}  // namespace morvek::excel::testing
