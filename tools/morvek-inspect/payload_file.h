#pragma once

#include <string>

#include "core/result.h"

namespace morvek::tools {

// The bytes of a stored snapshot payload, given as plain JSON or as a
// zstd-compressed object file straight from the object store.
core::Result<std::string> read_payload_file(const std::string& path);

}  // namespace morvek::tools
