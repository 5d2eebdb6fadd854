#pragma once

// Links the page asks to open in the system's browser. Only absolute http
// and https addresses qualify; everything else (file:, javascript:, other
// schemes, relative or malformed addresses) is refused here, natively,
// whatever the page checked before.

#include <string_view>

namespace morvek::shell {

inline constexpr size_t kMaxExternalLinkLength = 8192;

bool is_external_link(std::string_view url);

}  // namespace morvek::shell
