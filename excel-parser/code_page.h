#pragma once

// Text as a VBA project stores it (bytes in the project's Windows code page,
// or UTF-16LE) turned into the UTF-8 the rest of the system uses.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace morvek::excel {

// UTF-16 code units to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8_from_utf16(std::u16string_view units);
// UTF-8 to UTF-16 code units; each ill-formed subpart becomes U+FFFD.
std::u16string utf16_from_utf8(std::string_view text);
// Little-endian byte pairs as code units; an odd last byte becomes U+FFFD.
std::u16string utf16le_units(std::string_view bytes);

// Decodes bytes in a Windows code page (874, 932, 936, 949, 950, 1250-1258,
// 1200, 65001, 10000, ...); 0, the system's default, reads as 1252. Bytes that do not decode become U+FFFD. Fails only
// for a code page this system cannot decode: "unsupported code page {N}".
core::Result<std::string> decode_code_page(std::string_view bytes, uint32_t code_page);

// Decodes the source text of a module: a leading UTF-8 or UTF-16 byte-order
// mark decides the encoding and is dropped; otherwise the project's code page
// does, as decode_code_page.
core::Result<std::string> decode_module_text(std::string_view bytes, uint32_t code_page);

}  // namespace morvek::excel
