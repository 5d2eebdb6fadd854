#pragma once

// The file-name rules that decide whether a path found outside (in another
// program's list of open or recent documents) can be a workbook this system
// captures.

#include <string_view>

namespace morvek::app {

// The text after the last "/" of a path text (all of it when there is none);
// empty for a path that ends in "/".
std::string_view last_path_component(std::string_view path);

// True when the text after the last dot of `file_name` is "xlsx" or "xlsm" in
// any ASCII letter case. A name without a dot has no extension.
bool has_workbook_extension(std::string_view file_name);

}  // namespace morvek::app
