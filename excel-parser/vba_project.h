#pragma once

// Reader of a workbook's VBA project: the compound file in the project part
// (vbaProject.bin) with its dir stream and the compressed source of every
// module ([MS-OVBA]). Module source comes out as UTF-8 text.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "excel-parser/byte_source.h"
#include "excel-parser/compound_file.h"
#include "excel-parser/snapshot.h"

namespace morvek::excel {

struct VbaLimits {
  // Bytes of the project part actually read. A declared size can lie, so the
  // count is of what the stream yields; one byte more fails the read.
  uint64_t max_project_bytes = 16'777'216;
  // Decompressed module source of one reader, all modules together: a tiny
  // stream can expand a thousand-fold. (The dir stream has a fixed cap of
  // its own, 16 MiB.)
  uint64_t max_source_bytes = 67'108'864;
};

class VbaProjectReader {
 public:
  // Reads the part to its end (failing with "VBA project part exceeds {N}
  // bytes" past the limit), opens the compound file and reads the dir stream.
  // Checks that every module's stream exists, that no two modules share a
  // name or a stream, and that the project's code page can be decoded.
  static core::Result<VbaProjectReader> open(ByteSource& part, const VbaLimits& limits = {});
  // The same over bytes already in memory (which count against the limit).
  static core::Result<VbaProjectReader> open(std::string bytes, const VbaLimits& limits = {});

  uint16_t code_page() const { return code_page_; }

  // The names of all modules as UTF-8, in ascending byte order. A name comes
  // from the module's Unicode name record when it has a non-empty one, and
  // from its name in the project code page otherwise.
  std::vector<std::string> module_names() const;

  // The source text of one module, decompressed from its stream and decoded
  // (see decode_module_text). Every call charges the decompressed size to the
  // reader's source limit; past it the call fails with "VBA source exceeds
  // {N} bytes". An unknown name fails with "no VBA module named {name}".
  core::Result<std::string> module_source(std::string_view name);

 private:
  struct Module {
    std::string name;
    uint32_t stream = 0;  // index into the compound file's entries
    uint32_t source_offset = 0;
  };

  VbaProjectReader() = default;
  core::Status load();

  // The compound file views these bytes; they stay put when the reader moves.
  std::unique_ptr<const std::string> bytes_;
  std::unique_ptr<CompoundFile> file_;
  VbaLimits limits_;
  uint16_t code_page_ = 0;
  std::vector<Module> modules_;  // by name
  uint64_t source_used_ = 0;
};

// Every module of the project in the part, by ascending name, or the first
// failure. Any failure means the modules are not captured.
core::Result<std::vector<VbaModule>> read_vba_modules(ByteSource& part,
                                                      const VbaLimits& limits = {});

}  // namespace morvek::excel
