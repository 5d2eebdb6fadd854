#pragma once

// Answering the web view's requests for the page: from a request path to the
// embedded file that serves it, with its media type and, for a page, its
// completed security policy. Every request is answered: a path that names no
// file gets index.html, so a view's route survives a reload.

#include <optional>
#include <string>
#include <string_view>

#include "shell/content_security_policy.h"
#include "shell/embedded_assets.h"

namespace morvek::shell {

// The path key a request path asks for: query and fragment cut, one trailing
// "/" removed, percent escapes decoded (bytes that are not UTF-8 become
// U+FFFD), empty meaning index.html, "\" taken as "/", and ".." left as it
// is, so such a key never names a stored file.
std::string request_key(std::string_view request_path);

struct ServedFile {
  std::string key;  // the key that was found, which decides the media type
  std::string body;
  std::string_view content_type;
  std::optional<std::string> policy;  // only for pages
};

// The file for a request: the key, the key + ".html", the key +
// "/index.html", then "/index.html". Nothing only when the set has no
// readable index.html.
std::optional<ServedFile> serve_request(const AssetSet& assets, std::string_view request_path,
                                        std::string_view base_policy,
                                        const NonceSource& nonce = random_nonce);

}  // namespace morvek::shell
