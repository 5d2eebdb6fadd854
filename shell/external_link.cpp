#include "shell/external_link.h"

#include "core/ascii.h"

namespace morvek::shell {
namespace {

// Space, controls, DEL and the characters that never appear unescaped in a
// well-formed address (and that some handlers read as separators).
bool is_forbidden(unsigned char c) {
  // Bytes 0x80 and above pass, so UTF-8 text in a path or host is allowed.
  if (c <= 0x20 || c == 0x7f) return true;
  switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
      return true;
    default:
      return false;
  }
}

bool is_host_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '%' || c >= 0x80;
}

bool valid_port(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

bool valid_host(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    // An IPv6 literal: hex digits, ":" and "." inside the brackets.
    if (host.size() < 3 || host.back() != ']') return false;
    for (char c : host.substr(1, host.size() - 2)) {
      const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                      c == ':' || c == '.';
      if (!ok) return false;
    }
    return true;
  }
  for (char c : host) {
    if (!is_host_char(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

bool is_external_link(std::string_view url) {
  if (url.empty() || url.size() > kMaxExternalLinkLength) return false;
  for (char c : url) {
    if (is_forbidden(static_cast<unsigned char>(c))) return false;
  }
  size_t after_scheme = 0;
  if (core::starts_with_ignoring_ascii_case(url, "https://")) {
    after_scheme = 8;
  } else if (core::starts_with_ignoring_ascii_case(url, "http://")) {
    after_scheme = 7;
  } else {
    return false;
  }
  const std::string_view rest = url.substr(after_scheme);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // User information would let "https://trusted.example@elsewhere" read as
  // one site and open another.
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  const size_t bracket = authority.rfind(']');
  const size_t colon = authority.rfind(':');
  // Only a colon after the last "]" starts a port. "[::1]:8080" gives the port "8080" and the host
  // "[::1]", while in "[::1]" every colon lies inside the brackets and the whole authority is the
  // host.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    if (!valid_port(authority.substr(colon + 1))) return false;
    host = authority.substr(0, colon);
  }
  return valid_host(host);
}

}  // namespace morvek::shell
