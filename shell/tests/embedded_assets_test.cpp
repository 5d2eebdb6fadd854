#include "shell/embedded_assets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/tests/test_page.h"

namespace morvek::shell {
namespace {

using testing::fixture_bytes;

const char* const kFixtureKeys[] = {
    "/about.html",
    "/assets/app-Ef56Gh78.js",
    "/assets/font-latin-Qq11Ww22.woff2",
    "/assets/index-Ab12Cd34.js",
    "/assets/index-Zz99Yy88.css",
    "/assets/space name.txt",
    "/docs/index.html",
    "/favicon.svg",
    "/index.html",
    "/licenses/font-OFL.txt",
};

TEST(EmbeddedAssets, EveryFileReadsBackByteForByte) {
  const AssetSet assets(generated::test_page_assets());
  for (const char* key : kFixtureKeys) {
    const std::optional<std::string> body = assets.read(key);
    ASSERT_TRUE(body.has_value()) << key;
    EXPECT_EQ(*body, fixture_bytes(key)) << key;
    EXPECT_FALSE(fixture_bytes(key).empty()) << key;
  }
}

TEST(EmbeddedAssets, TableHoldsExactlyTheFilesOfTheFolder) {
  const AssetSet assets(generated::test_page_assets());
  std::vector<std::string> stored;
  for (const AssetEntry& entry : assets.slots()) {
    if (!entry.key.empty()) stored.emplace_back(entry.key);
  }
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, std::vector<std::string>(std::begin(kFixtureKeys), std::end(kFixtureKeys)));
}

TEST(EmbeddedAssets, KeysAreExact) {
  const AssetSet assets(generated::test_page_assets());
  const char* const absent[] = {
      "",
      "/",
      "index.html",
      "/INDEX.HTML",
      "/index.htm",
      "/index.html/",
      "//index.html",
      "/assets",
      "/assets/",
      "/index",
      "/index.html\n",
      "/assets/index-Ab12Cd34.JS",
  };
  for (const char* key : absent) {
    EXPECT_EQ(assets.find(key), nullptr) << '"' << key << '"';
    EXPECT_FALSE(assets.read(key).has_value()) << '"' << key << '"';
  }
}

TEST(EmbeddedAssets, PageHashesAreTheScriptFilesThenThePagesOwn) {
  const AssetSet assets(generated::test_page_assets());
  auto sources = [&](const char* key) {
    std::vector<std::string> out;
    for (const HashSource& h : assets.hashes_for_page(key)) {
      EXPECT_EQ(h.kind, HashKind::Script);
      EXPECT_EQ(h.source.size(), 53u) << h.source;
      out.emplace_back(h.source);
    }
    return out;
  };
  const std::vector<std::string> global = {testing::kAppScriptHash, testing::kIndexScriptHash};
  std::vector<std::string> index = global;
  index.emplace_back(testing::kInlineScriptHash);
  EXPECT_EQ(sources("/index.html"), index);
  EXPECT_EQ(sources("/about.html"), global);
  EXPECT_EQ(sources("/assets/index-Ab12Cd34.js"), global);
}

TEST(DecodeBrotli, RefusesDamagedStreamsAndWrongSizes) {
  const AssetSet assets(generated::test_page_assets());
  const AssetEntry* entry = assets.find("/index.html");
  ASSERT_NE(entry, nullptr);
  const std::string original = fixture_bytes("/index.html");
  std::string stream(reinterpret_cast<const char*>(entry->body), entry->stored_size);
  auto decode = [](const std::string& bytes, size_t size) {
    return decode_brotli(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), size);
  };

  ASSERT_EQ(decode(stream, entry->size), original);
  EXPECT_FALSE(decode(stream, entry->size - 1).has_value()) << "stream longer than recorded";
  EXPECT_FALSE(decode(stream, entry->size + 1).has_value()) << "stream shorter than recorded";
  EXPECT_FALSE(decode(stream.substr(0, stream.size() / 2), entry->size).has_value());
  EXPECT_FALSE(decode("", entry->size).has_value());
  std::string flipped = stream;
  flipped[0] = static_cast<char>(flipped[0] ^ 0x5a);
  EXPECT_NE(decode(flipped, entry->size), original);
}

TEST(PerfectHash, KeyHashMatchesTheGenerator) {
  // Values printed by keyHash of shell/embed/perfect-hash.mjs: the build
  // places files by that function and the shell finds them by this one.
  EXPECT_EQ(key_hash(0, ""), 0xab3e7c0bu);
  EXPECT_EQ(key_hash(0, "/index.html"), 0x1f835cc5u);
  EXPECT_EQ(key_hash(7, "/assets/\xc3\xa9"), 0xf12fd960u);
}

}  // namespace
}  // namespace morvek::shell
