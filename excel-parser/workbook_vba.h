#pragma once

// The VBA modules of a workbook, as far as they can be captured. A workbook
// either has no VBA project at all (nothing captured, nothing missing), has
// one that was read completely, or shows signs of one that could not be
// read; only the first two count as captured. Finding out never fails the
// capture.

#include <cstdint>
#include <vector>

#include "excel-parser/snapshot.h"
#include "excel-parser/zip_archive.h"

namespace morvek::excel {

// Declared expanded size of the VBA project part beyond which its modules are
// not extracted.
inline constexpr uint64_t kMaxVbaProjectBytes = 16'777'216;

struct VbaCapture {
  std::vector<VbaModule> modules;  // ascending by name as UTF-8 bytes
  bool captured = false;
};

// The project that the workbook relationships name, read module by module;
// without such a relationship, an empty capture unless [Content_Types].xml
// declares a project or a part is named like one (...vbaProject.bin). Every
// problem gives no modules, not captured.
VbaCapture find_vba_project(const ZipArchive& package);

}  // namespace morvek::excel
