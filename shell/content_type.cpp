/*
 * Maps a served file's key to the media type it is sent with. The text after the last "/" is taken
 * as the file name, and the text after that name's last "." as its extension. The extension is
 * then matched against a fixed table with ASCII case ignored; anything unmatched is served as raw
 * bytes.
 */
#include "shell/content_type.h"

#include "core/ascii.h"

namespace morvek::shell {
namespace {

struct TypeRule {
  std::string_view extension;
  std::string_view type;
};

// Scanned front to back and the first match wins; each extension appears only once, so the order
// only affects lookup time.
constexpr TypeRule kRules[] = {
    {"html", "text/html"},        {"htm", "text/html"},        {"js", "text/javascript"},
    {"mjs", "text/javascript"},   {"css", "text/css"},         {"svg", "image/svg+xml"},
    {"woff2", "font/woff2"},      {"woff", "font/woff"},       {"ttf", "font/ttf"},
    {"otf", "font/otf"},          {"txt", "text/plain"},       {"md", "text/plain"},
    {"json", "application/json"}, {"map", "application/json"}, {"png", "image/png"},
    {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},      {"gif", "image/gif"},
    {"webp", "image/webp"},       {"ico", "image/x-icon"},     {"wasm", "application/wasm"},
};

}  // namespace

std::string_view content_type_for(std::string_view key) {
  const size_t slash = key.rfind('/');
  // Example: "assets/app.min.JS" gives the name "app.min.JS" and the extension "JS", which matches
  // "js" and yields text/javascript. A dot in a folder name is never read as an extension.
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string_view extension = name.substr(dot + 1);
    for (const TypeRule& rule : kRules) {
      if (core::equals_ignoring_ascii_case(extension, rule.extension)) return rule.type;
    }
  }
  // Reached by a name with no dot, a name ending in "." (empty extension) and any extension the
  // table lacks.
  return "application/octet-stream";
}

// An exact comparison, so both ".html" and ".htm" files count as pages.
bool is_html_type(std::string_view content_type) { return content_type == "text/html"; }

}  // namespace morvek::shell
