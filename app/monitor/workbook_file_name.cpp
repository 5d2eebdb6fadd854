#include "app/monitor/workbook_file_name.h"

#include "core/ascii.h"

namespace morvek::app {

std::string_view last_path_component(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool has_workbook_extension(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return false;
  // Both accepted extensions are four ASCII letters, so a longer or shorter
  // text (including any that is not ASCII) can never be one of them.
  const std::string_view extension = file_name.substr(dot + 1);
  return core::equals_ignoring_ascii_case(extension, "xlsx") ||
         core::equals_ignoring_ascii_case(extension, "xlsm");
}

}  // namespace morvek::app
