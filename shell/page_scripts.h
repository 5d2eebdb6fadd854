#pragma once

// The scripts the shell injects into the page, as embedded at build time
// (cmake/EmbedTexts.cmake writes the definition from page-scripts/<id>.js).

#include <string_view>

namespace morvek::shell {

// The bytes of shell/page-scripts/<id>.js as built, or the empty view for an
// unknown id.
std::string_view embedded_page_script(std::string_view id);

}  // namespace morvek::shell
