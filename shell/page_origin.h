#pragma once

// The page's own origin. The web view shows nothing else: navigation
// elsewhere is refused, the bridge is injected only here, and calls from a
// document of any other origin are refused.

#include <optional>
#include <string_view>

namespace morvek::shell {

inline constexpr std::string_view kPageScheme = "morvek";
inline constexpr std::string_view kPageOrigin = "morvek://localhost";
inline constexpr std::string_view kStartUri = "morvek://localhost/";
// The pattern the web view matches to inject the bridge.
inline constexpr const char* kPageUriPattern = "morvek://localhost/*";

// The path, query and fragment of a URI of the page's origin ("/" at least),
// or nothing for any other URI: another scheme or host, a port, user
// information, or a host that merely begins with "localhost".
std::optional<std::string_view> page_path_of(std::string_view uri);

inline bool is_page_uri(std::string_view uri) { return page_path_of(uri).has_value(); }

}  // namespace morvek::shell
