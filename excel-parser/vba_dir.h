#pragma once

// The records of a VBA project's decompressed dir stream ([MS-OVBA]) that
// the source reader needs: the code page and, per module, its names, its
// stream and where the compressed source starts in that stream.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace morvek::excel {

struct VbaDirModule {
  std::string name;                                // MODULENAME, in the project code page
  std::optional<std::string> name_unicode;         // MODULENAMEUNICODE, UTF-16LE bytes
  std::string stream_name;                         // MODULESTREAMNAME, in the project code page
  std::optional<std::string> stream_name_unicode;  // its UTF-16LE form
  uint32_t source_offset = 0;  // MODULEOFFSET: where the compressed source starts
};

struct VbaDir {
  uint16_t code_page = 0;
  std::vector<VbaDirModule> modules;  // in the order the stream lists them
};

// Reads the records up to the dir terminator; anything after it is ignored.
// Records this reader has no use for are stepped over by their size, except
// PROJECTVERSION, whose size field says 4 while it carries 6 more bytes.
// Fails for a record that runs past the end, a missing code page, module list
// or terminator, a module without a stream name, offset or terminator, a
// module record outside a module, a fixed-size record of another size, and a
// module count other than the one the module list declares.
core::Result<VbaDir> parse_vba_dir(std::string_view dir);

}  // namespace morvek::excel
