/*
 * Builds the application context around the embedded asset table; developer tools are on only in
 * builds without NDEBUG.
 */
#include "shell/app_context.h"

namespace morvek::shell {

AppContext generate_context(const AssetTable& assets) {
  AppContext context{AppIdentity{}, WindowSettings{}, kContentSecurityPolicy, AssetSet(assets),
                     false};
#ifndef NDEBUG
  context.developer_tools = true;
#endif
  return context;
}

}  // namespace morvek::shell
