// Any byte string parses to a list of recent documents, each a local
// absolute path to an .xlsx or .xlsm file with no NUL, valid UTF-8, and a
// lock file in the same folder.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/monitor/libreoffice.h"
#include "app/monitor/workbook_file_name.h"
#include "core/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto documents = morvek::app::parse_registry_modifications(text);
  if (documents.size() > morvek::app::kMaxRecentDocuments) std::abort();
  for (const auto& document : documents) {
    const std::string_view path = document.path;
    if (!path.starts_with('/') || path.find('\0') != std::string_view::npos) std::abort();
    if (!morvek::core::is_valid_utf8(path)) std::abort();
    const std::string_view name = morvek::app::last_path_component(path);
    if (!morvek::app::has_workbook_extension(name)) std::abort();
    if (document.lock_file.filename() != morvek::app::libreoffice_lock_file_name(name))
      std::abort();
    if (document.lock_file.parent_path() != std::filesystem::path(path).parent_path()) std::abort();
    if (document.skip_until.has_value()) std::abort();
  }
  return 0;
}
