#pragma once

// A forward-only stream of bytes, such as the expanded content of one part of
// a workbook package.

#include <cstddef>
#include <span>

#include "core/result.h"

namespace morvek::excel {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to out.size() bytes. Returns 0 only at the end of the stream.
  virtual core::Result<size_t> read(std::span<char> out) = 0;
};

}  // namespace morvek::excel
