#pragma once

// The page's content security policy and its completion with the script
// hashes of the page being served.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/asset_table.h"

namespace morvek::shell {

struct PolicyDirective {
  std::string name;
  std::vector<std::string> sources;

  friend bool operator==(const PolicyDirective&, const PolicyDirective&) = default;
};

// Directives in their written order. Empty parts (";;") are skipped.
std::vector<PolicyDirective> parse_policy(std::string_view policy);
// "; " between directives, " " between a directive's name and sources.
std::string render_policy(const std::vector<PolicyDirective>& directives);

// Where a page asks for a fresh nonce; each occurrence in the served text is
// replaced by its own random number.
inline constexpr std::string_view kScriptNoncePlaceholder = "__MORVEK_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__MORVEK_STYLE_NONCE__";

using NonceSource = std::function<uint64_t()>;
// Draws nonces from the kernel's random source.
uint64_t random_nonce();

// Completes `policy` for one served page: for script-src and style-src, each
// nonce placeholder in `page` is replaced by a fresh number, and when there
// are nonces or hashes of that kind the directive is created if missing,
// 'self' added unless present, then one 'nonce-N' per placeholder, then the
// hashes. A directive with neither is left as it was.
std::string complete_policy(std::string_view policy, std::string& page,
                            std::span<const HashSource> hashes,
                            const NonceSource& nonce = random_nonce);

}  // namespace morvek::shell
