// Any byte string either opens as a VBA project or is refused with one of the
// reader's texts. What opens lists distinct, well-formed UTF-8 module names in
// ascending byte order, and every module's source either reads as well-formed
// UTF-8 or fails with one of the reader's texts.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/utf8.h"
#include "excel-parser/vba_project.h"

namespace {

bool known_error(const std::string& e) {
  return e.starts_with("invalid compound file: ") || e.starts_with("invalid VBA project: ") ||
         e.starts_with("VBA source exceeds ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using morvek::excel::VbaLimits;
  using morvek::excel::VbaProjectReader;
  // Small enough that a crafted expansion is cut off quickly.
  const VbaLimits limits{size_t{16} << 20, size_t{4} << 20};
  auto reader =
      VbaProjectReader::open(std::string(reinterpret_cast<const char*>(data), size), limits);
  if (!reader) {
    if (!known_error(reader.error())) std::abort();
    return 0;
  }
  const auto names = reader->module_names();
  for (size_t i = 0; i < names.size(); ++i) {
    if (!morvek::core::is_valid_utf8(names[i])) std::abort();
    if (i > 0 && !(names[i - 1] < names[i])) std::abort();
    auto source = reader->module_source(names[i]);
    if (!source) {
      if (!known_error(source.error())) std::abort();
      continue;
    }
    if (!morvek::core::is_valid_utf8(*source)) std::abort();
  }
  return 0;
}
