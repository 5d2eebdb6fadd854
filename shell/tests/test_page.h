#pragma once

// The fixture page (tests/page-fixture), embedded at build time by the same
// generator as the application's page.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "shell/asset_table.h"

namespace morvek::shell::generated {
const AssetTable& test_page_assets();
}  // namespace morvek::shell::generated

namespace morvek::shell::testing {

inline std::filesystem::path fixture_folder() {
  const char* source = std::getenv("MORVEK_SOURCE_DIR");
  return std::filesystem::path(source == nullptr ? "." : source) / "shell" / "tests" /
         "page-fixture";
}

inline std::string fixture_bytes(const std::string& key) {
  std::ifstream in(fixture_folder() / key.substr(1), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// SHA-256 of the fixture's script files and of its inline script, as the
// policy names them (computed independently with openssl).
inline constexpr const char* kAppScriptHash =
    "'sha256-chl/DVAQHkLKovzkV7zJHsG+i1PoHuIaBzS/bR+5a64='";
inline constexpr const char* kIndexScriptHash =
    "'sha256-bJ5O6TTWNePncPeRA/sqf5GTf8bZOaJFSuIdX8u9rs4='";
inline constexpr const char* kInlineScriptHash =
    "'sha256-UeaEbzOYUzFXlSR7mikAkUL7jdMxfpSOBgvtoBQgwV8='";

}  // namespace morvek::shell::testing
