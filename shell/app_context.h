#pragma once

// The constant description of the application that the shell needs before it
// opens anything: identity, the one window, the page's security policy and
// the embedded page. Built once at start-up and read-only afterwards.

#include <string_view>

#include "core/app_version.h"
#include "shell/asset_table.h"
#include "shell/embedded_assets.h"
#include "shell/page_origin.h"

namespace morvek::shell {

struct AppIdentity {
  std::string_view product_name = "MORVEK";
  std::string_view version = core::kAppVersion;
  std::string_view identifier = "com.morvek.desktop";
  std::string_view package_name = "gridkeep";
};

struct WindowSettings {
  std::string_view label = "main";
  std::string_view title = "MORVEK";  // kept whatever title the page sets
  int width = 1280;
  int height = 720;
  std::string_view start_uri = kStartUri;
};

// Scripts come only from the page's own origin plus the hashes added per
// page; styles also inline; images also from data: addresses. The page's
// calls, their answers (large ones piece by piece) and the shell's events all
// travel over the web view's message channels, which are no connections, so
// the page may open none at all: not even to its own origin, which
// default-src would allow.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src 'none'";

struct AppContext {
  AppIdentity identity;
  WindowSettings window;
  std::string_view policy = kContentSecurityPolicy;
  AssetSet assets;
  // The web inspector is offered in debug builds only.
  bool developer_tools = false;
};

// Puts the context together around the embedded page. Every value is fixed
// at build time, so nothing here can fail on its inputs.
AppContext generate_context(const AssetTable& assets);

}  // namespace morvek::shell
