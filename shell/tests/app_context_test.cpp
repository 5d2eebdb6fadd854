/*
 * Checks that generate_context, given the test page's assets, yields the fixed identity, window
 * settings, start URI and base policy. It also checks that the build's own embedded page has an
 * index.html with the expected title.
 */
#include "shell/app_context.h"

#include <gtest/gtest.h>

#include "core/app_version.h"
#include "shell/tests/test_page.h"

namespace morvek::shell {
namespace {

TEST(AppContext, DescribesTheOneWindowAndItsPolicy) {
  const AppContext context = generate_context(generated::test_page_assets());
  EXPECT_EQ(context.identity.product_name, "MORVEK");
  EXPECT_EQ(context.identity.version, core::kAppVersion);
  EXPECT_EQ(context.identity.identifier, "com.morvek.desktop");
  EXPECT_EQ(context.window.label, "main");
  EXPECT_EQ(context.window.title, "MORVEK");
  EXPECT_EQ(context.window.width, 1280);
  EXPECT_EQ(context.window.height, 720);
  EXPECT_EQ(context.window.start_uri, "morvek://localhost/");
  EXPECT_EQ(context.policy,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
            "connect-src 'none'");
  // serve_request falls back to "/index.html", so the context's assets must hold it.
  EXPECT_NE(context.assets.find("/index.html"), nullptr);
}

TEST(AppContext, TheBuildsOwnPageHasAnIndex) {
  // These are the build's real embedded files, not the test page's, so a build whose page has no
  // index.html fails here.
  const AssetSet assets(generated::page_assets());
  const std::optional<std::string> index = assets.read("/index.html");
  ASSERT_TRUE(index.has_value());
  EXPECT_NE(index->find("<title>MORVEK</title>"), std::string::npos);
}

}  // namespace
}  // namespace morvek::shell
