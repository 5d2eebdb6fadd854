#pragma once

// Decompression of the [MS-OVBA] compressed container that holds a VBA
// project's dir stream and the source text of every module.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"

namespace morvek::excel {

// The failure text when the output would grow past max_output. Callers that
// apply a budget of their own recognise it to name that budget instead.
inline constexpr std::string_view kOvbaOutputLimitText =
    "invalid compressed VBA data: output exceeds its size limit";

// Expands a compressed container: a signature byte 0x01, then chunks of at
// most 4096 decompressed bytes each. Output grows only with what the input
// actually yields and never past max_output bytes, so a tiny container that
// would expand a thousand-fold costs no more than the caller allows. Every
// other fault fails with a text that begins "invalid compressed VBA data: ".
core::Result<std::string> decompress_ovba(std::string_view compressed, size_t max_output);

}  // namespace morvek::excel
