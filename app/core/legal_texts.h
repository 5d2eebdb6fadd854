#pragma once

// The legal documents as embedded at build time (cmake/EmbedTexts.cmake
// writes the definition from legal/<id>.md).

#include <string_view>

namespace morvek::app {

// The bytes of legal/<id>.md as built, or the empty view for an unknown id.
std::string_view embedded_legal_text(std::string_view id);

}  // namespace morvek::app
