/*
 * Turns a request path into a lookup key, then tries a fixed list of candidate keys against the
 * asset set and returns the first readable file. The media type comes from the key that was found,
 * and an HTML page also gets a policy completed from its hashes and a nonce. percent_decode serves
 * only request_key, and request_key feeds serve_request.
 */
#include "shell/page_request.h"

#include <array>

#include "core/utf8.h"
#include "shell/content_type.h"

namespace morvek::shell {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Two characters must follow the "%": in "a%2" the "%" sits at i=1 and 1+2 < 3 fails, so it is
    // kept as it is.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // Example: "%2F" gives 2*16+15 = 47, a "/", and i skips both hex digits.
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  // The decoded bytes may not be UTF-8, so they pass through the lossy conversion.
  return core::decode_utf8_lossy(bytes);
}

}  // namespace

std::string request_key(std::string_view request_path) {
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  // Only one slash is removed: "/docs//" becomes "/docs/".
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  // "", "/" and "?x" all reach here empty and ask for the index.
  if (decoded.empty()) return "/index.html";
  std::string key = "/";
  // Only the first leading "/" is dropped before the single "/" is added, so "a\b" and "/a\b" both
  // become "/a/b".
  const size_t start = decoded.front() == '/' ? 1 : 0;
  for (size_t i = start; i < decoded.size(); ++i) {
    key.push_back(decoded[i] == '\\' ? '/' : decoded[i]);
  }
  return key;
}

std::optional<ServedFile> serve_request(const AssetSet& assets, std::string_view request_path,
                                        std::string_view base_policy, const NonceSource& nonce) {
  const std::string key = request_key(request_path);
  // The last candidate is the fallback, so an unknown route such as "/views/list" still gets the
  // page.
  const std::array<std::string, 4> candidates = {key, key + ".html", key + "/index.html",
                                                 "/index.html"};
  for (const std::string& candidate : candidates) {
    std::optional<std::string> body = assets.read(candidate);
    if (!body) continue;
    // The candidate decides the type, so "/about" found as "/about.html" is served as HTML.
    ServedFile file{candidate, std::move(*body), content_type_for(candidate), std::nullopt};
    if (is_html_type(file.content_type)) {
      const std::vector<HashSource> hashes = assets.hashes_for_page(candidate);
      file.policy = complete_policy(base_policy, file.body, hashes, nonce);
    }
    return file;
  }
  return std::nullopt;
}

}  // namespace morvek::shell
