#include "shell/content_type.h"

#include <gtest/gtest.h>

namespace morvek::shell {
namespace {

TEST(ContentType, FollowsTheExtensionInAnyCase) {
  struct Case {
    const char* key;
    const char* type;
  };
  const Case cases[] = {
      {"/index.html", "text/html"},
      {"/INDEX.HTML", "text/html"},
      {"/assets/index-BJ4u_I-3.js", "text/javascript"},
      {"/assets/worker.mjs", "text/javascript"},
      {"/assets/index-CQdBYZYY.css", "text/css"},
      {"/favicon.svg", "image/svg+xml"},
      {"/assets/plus-jakarta-sans-normal-latin-eXO_dkmS.woff2", "font/woff2"},
      {"/licenses/jetbrains-mono-OFL.txt", "text/plain"},
      {"/data.json", "application/json"},
      {"/icon.png", "image/png"},
      {"/README", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"},
      {"/folder.js/file", "application/octet-stream"},  // the folder's dot is no extension
      {"/trailing.", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(content_type_for(c.key), c.type) << c.key;
}

TEST(ContentType, OnlyHtmlIsAPage) {
  EXPECT_TRUE(is_html_type(content_type_for("/about.htm")));
  EXPECT_FALSE(is_html_type(content_type_for("/favicon.svg")));
  EXPECT_FALSE(is_html_type(content_type_for("/index.html.js")));
}

}  // namespace
}  // namespace morvek::shell
