/*
 * Parses a Content-Security-Policy string into directives, adds nonces and hashes for the page's
 * inline scripts and styles, and renders the result back to text. complete_policy is the entry
 * point. It splits the given hashes by kind and replaces each nonce placeholder in the page text
 * with a fresh number. It then appends those nonces and hashes to script-src and style-src,
 * creating a directive when one is missing. Rendering joins directives with "; " and sources with
 * single spaces, so the output's spacing does not follow the input's.
 */
#include "shell/content_security_policy.h"

#include <algorithm>
#include <array>

#include "core/random.h"

namespace morvek::shell {
namespace {

bool is_policy_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Splits on the same whitespace set that separates policy words, so runs of spaces give no empty
// words.
std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_policy_space(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !is_policy_space(text[i])) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

// Replaces every occurrence of `placeholder` in `page` by a fresh nonce and
// returns the nonces in the order they appear.
std::vector<std::string> fill_nonces(std::string& page, std::string_view placeholder,
                                     const NonceSource& nonce) {
  std::vector<std::string> nonces;
  size_t at = page.find(placeholder);
  while (at != std::string::npos) {
    std::string value = std::to_string(nonce());
    page.replace(at, placeholder.size(), value);
    // The search resumes after the inserted digits, so the text just written is never scanned
    // again.
    at = page.find(placeholder, at + value.size());
    nonces.push_back(std::move(value));
  }
  return nonces;
}

// Nothing is added when there are no nonces and no hashes, so a page without inline code keeps the
// directive as written.
void add_sources(std::vector<PolicyDirective>& directives, std::string_view name,
                 const std::vector<std::string>& nonces, const std::vector<std::string>& hashes) {
  if (nonces.empty() && hashes.empty()) return;
  auto it = std::find_if(directives.begin(), directives.end(),
                         [&](const PolicyDirective& d) { return d.name == name; });
  if (it == directives.end()) {
    directives.push_back(PolicyDirective{std::string(name), {}});
    it = std::prev(directives.end());
  }
  std::vector<std::string>& sources = it->sources;
  // 'self' is added once when it is missing: a script-src created here holding only nonces and
  // hashes would otherwise shut out the page's own script files, since that directive takes the
  // place of default-src.
  if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) {
    sources.emplace_back("'self'");
  }
  for (const std::string& n : nonces) sources.push_back("'nonce-" + n + "'");
  sources.insert(sources.end(), hashes.begin(), hashes.end());
}

}  // namespace

std::vector<PolicyDirective> parse_policy(std::string_view policy) {
  std::vector<PolicyDirective> directives;
  size_t start = 0;
  // With <=, an empty policy and any text after the last ';' each get one pass; empty segments, as
  // in "a;;b", give no directive.
  while (start <= policy.size()) {
    size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::vector<std::string> words = split_words(policy.substr(start, end - start));
    if (!words.empty()) {
      // The first word is the directive's name and the rest are its sources; "img-src 'self'
      // data:" gives the name img-src and two sources.
      PolicyDirective directive{std::move(words.front()), {}};
      directive.sources.assign(std::make_move_iterator(words.begin() + 1),
                               std::make_move_iterator(words.end()));
      directives.push_back(std::move(directive));
    }
    start = end + 1;
  }
  return directives;
}

std::string render_policy(const std::vector<PolicyDirective>& directives) {
  std::string out;
  for (const PolicyDirective& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const std::string& s : d.sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

// Packs eight random bytes into one 64-bit value, with the first byte as the highest.
uint64_t random_nonce() {
  std::array<uint8_t, 8> bytes{};
  core::fill_random(bytes);
  uint64_t value = 0;
  for (uint8_t b : bytes) value = (value << 8) | b;
  return value;
}

std::string complete_policy(std::string_view policy, std::string& page,
                            std::span<const HashSource> hashes, const NonceSource& nonce) {
  std::vector<PolicyDirective> directives = parse_policy(policy);
  std::vector<std::string> script_hashes;
  std::vector<std::string> style_hashes;
  for (const HashSource& h : hashes) {
    // Hashes with empty source text are skipped.
    if (h.source.empty()) continue;
    (h.kind == HashKind::Script ? script_hashes : style_hashes).emplace_back(h.source);
  }
  // Script placeholders are filled before style placeholders, so the nonce source is called in
  // that order.
  add_sources(directives, "script-src", fill_nonces(page, kScriptNoncePlaceholder, nonce),
              script_hashes);
  add_sources(directives, "style-src", fill_nonces(page, kStyleNoncePlaceholder, nonce),
              style_hashes);
  return render_policy(directives);
}

}  // namespace morvek::shell
