#include "shell/page_origin.h"

namespace morvek::shell {

std::optional<std::string_view> page_path_of(std::string_view uri) {
  // The web view hands URIs on in canonical form: scheme and host in lower
  // case, so the origin is compared byte for byte.
  if (uri.substr(0, kPageOrigin.size()) != kPageOrigin) return std::nullopt;
  const std::string_view rest = uri.substr(kPageOrigin.size());
  if (rest.empty()) return std::string_view("/");
  if (rest.front() != '/') return std::nullopt;
  return rest;
}

}  // namespace morvek::shell
