#include "shell/external_link.h"

#include <gtest/gtest.h>

#include <string>

namespace morvek::shell {
namespace {

TEST(ExternalLink, AcceptsAbsoluteWebAddresses) {
  const char* const accepted[] = {
      "https://example.com",
      "https://example.com/",
      "http://example.com/path?q=1#frag",
      "HTTPS://EXAMPLE.COM/Docs",
      "https://example.com:8443/x",
      "https://sub.example.co.uk/a/b/c.html",
      "https://127.0.0.1/",
      "https://[2001:db8::1]:443/",
      ("https://b\xc3\xbc"
       "cher.example/"),
      "https://example.com/a%20b",
  };
  for (const char* url : accepted) EXPECT_TRUE(is_external_link(url)) << url;
}

TEST(ExternalLink, RefusesEverythingElse) {
  const char* const refused[] = {
      "",
      "example.com",
      "//example.com/",
      "/index.html",
      "https:",
      "https://",
      "https:///path",
      "http:/example.com",
      "https:example.com",
      "ftp://example.com/",
      "file:///etc/passwd",
      "javascript:alert(1)",
      "JaVaScRiPt:alert(1)",
      "data:text/html,<p>",
      "mailto:someone@example.com",
      "morvek://localhost/",
      "about:blank",
      " https://example.com",
      "https://example.com ",
      "https://exa mple.com/",
      "https://example.com/\n",
      "https://example.com/\tx",
      "https://example.com/\x7f",
      "https://example.com\\@evil.example/",
      "https://trusted.example@evil.example/",
      "https://user:pass@example.com/",
      "https://example.com:/",
      "https://example.com:99999/",
      "https://example.com:80a/",
      "https://[::1/",
      "https://exa<mple.com/",
      "https://example.com/\"onmouseover",
  };
  for (const char* url : refused) EXPECT_FALSE(is_external_link(url)) << '"' << url << '"';
}

TEST(ExternalLink, RefusesOverlongAddresses) {
  const std::string base = "https://example.com/";
  EXPECT_TRUE(is_external_link(base + std::string(kMaxExternalLinkLength - base.size(), 'a')));
  EXPECT_FALSE(is_external_link(base + std::string(kMaxExternalLinkLength - base.size() + 1, 'a')));
}

}  // namespace
}  // namespace morvek::shell
