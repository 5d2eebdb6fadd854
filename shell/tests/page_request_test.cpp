/*
 * Checks request_key and serve_request. request_key cuts the query or fragment, decodes percent
 * escapes, turns backslashes into slashes, drops one trailing slash, adds a leading slash and maps
 * the root to /index.html. serve_request looks the key up in the AssetSet and also tries ".html"
 * and "/index.html" after it. Any miss falls back to /index.html. Only HTML pages get the base
 * policy plus a script-src of their script hashes.
 */
#include "shell/page_request.h"

#include <gtest/gtest.h>

#include "shell/tests/test_page.h"

namespace morvek::shell {
namespace {

// This is the base content security policy passed to serve_request. A served page's policy is this
// text with a script-src directive appended.
constexpr std::string_view kPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src 'none'";

TEST(RequestKey, FollowsThePathRules) {
  struct Case {
    const char* path;
    const char* key;
  };
  // The path is cut at whichever of ? or # comes first. Escapes are decoded, with malformed ones
  // kept and invalid UTF-8 becoming U+FFFD. Dot segments are never resolved.
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/favicon.svg/", "/favicon.svg"},  // one trailing slash removed
      {"/assets//", "/assets/"},          // only one
      {"/graph?x=1#top", "/graph"},       // query and fragment cut
      {"/diff#a?b", "/diff"},             // whichever comes first
      {"/?a=b", "/index.html"},           // nothing left
      {"/assets/index%2DBJ4u.js", "/assets/index-BJ4u.js"},
      {"/assets/space%20name.txt", "/assets/space name.txt"},
      {"/a%2Fb", "/a/b"},                                  // decoded slash separates too
      {"/bad%zzescape%4", "/bad%zzescape%4"},              // malformed escapes stay
      {"/%C3%A9t%C3%A9", "/\xc3\xa9t\xc3\xa9"},            // UTF-8 decoded
      {"/%FF", "/\xef\xbf\xbd"},                           // not UTF-8: U+FFFD
      {"/assets\\x.js", "/assets/x.js"},                   // backslash is a separator
      {"/assets/../index.html", "/assets/../index.html"},  // never resolved
      {"settings", "/settings"},                           // no leading slash
  };
  for (const Case& c : cases) EXPECT_EQ(request_key(c.path), c.key) << '"' << c.path << '"';
}

TEST(ServeRequest, FindsTheFileOrFallsBackToThePage) {
  const AssetSet assets(generated::test_page_assets());
  struct Case {
    const char* path;
    const char* served;
  };
  // "/favicon.svg//" loses only one slash, matches no file and falls back to the page. Paths with
  // ".." stay unresolved, including a decoded %2F, so they find no file and get the page instead
  // of reaching another asset.
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/settings", "/index.html"},
      {"/diff?a=1&b=2", "/index.html"},
      {"/assets/missing-00000000.js", "/index.html"},
      {"/assets/index%2DAb12Cd34.js", "/assets/index-Ab12Cd34.js"},
      {"/favicon.svg/", "/favicon.svg"},
      {"/favicon.svg//", "/index.html"},
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/docs/../favicon.svg", "/index.html"},
      {"/assets/..%2Ffavicon.svg", "/index.html"},
      {"/../index.html", "/index.html"},
      {"/assets/space%20name.txt", "/assets/space name.txt"},
  };
  for (const Case& c : cases) {
    const std::optional<ServedFile> file = serve_request(assets, c.path, kPolicy);
    ASSERT_TRUE(file.has_value()) << c.path;
    EXPECT_EQ(file->key, c.served) << c.path;
    // The body is compared with the fixture, so the served bytes match the key and not only its
    // name.
    EXPECT_EQ(file->body, testing::fixture_bytes(c.served)) << c.path;
  }
}

TEST(ServeRequest, OnlyPagesCarryThePolicy) {
  const AssetSet assets(generated::test_page_assets());
  struct Case {
    const char* path;
    const char* type;
    bool policy;
  };
  // The content type follows the file's extension. A policy is present only for text/html.
  const Case cases[] = {
      {"/", "text/html", true},
      {"/about", "text/html", true},
      {"/assets/index-Ab12Cd34.js", "text/javascript", false},
      {"/assets/index-Zz99Yy88.css", "text/css", false},
      {"/favicon.svg", "image/svg+xml", false},
      {"/assets/font-latin-Qq11Ww22.woff2", "font/woff2", false},
      {"/licenses/font-OFL.txt", "text/plain", false},
  };
  for (const Case& c : cases) {
    const std::optional<ServedFile> file = serve_request(assets, c.path, kPolicy);
    ASSERT_TRUE(file.has_value()) << c.path;
    EXPECT_EQ(file->content_type, c.type) << c.path;
    EXPECT_EQ(file->policy.has_value(), c.policy) << c.path;
  }
}

TEST(ServeRequest, PagePolicyAllowsExactlyItsScripts) {
  const AssetSet assets(generated::test_page_assets());
  const std::optional<ServedFile> index = serve_request(assets, "/", kPolicy);
  ASSERT_TRUE(index && index->policy);
  // The index page's script-src lists 'self' and three hashes, while about.html lists only the
  // first two. Each page's policy carries the hashes of its own scripts, in this order.
  EXPECT_EQ(*index->policy, std::string(kPolicy) + "; script-src 'self' " +
                                testing::kAppScriptHash + " " + testing::kIndexScriptHash + " " +
                                testing::kInlineScriptHash);
  const std::optional<ServedFile> about = serve_request(assets, "/about.html", kPolicy);
  ASSERT_TRUE(about && about->policy);
  EXPECT_EQ(*about->policy, std::string(kPolicy) + "; script-src 'self' " +
                                testing::kAppScriptHash + " " + testing::kIndexScriptHash);
}

}  // namespace
}  // namespace morvek::shell
