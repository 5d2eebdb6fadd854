// The chooser's own cost; which branch it takes is told through the styles
// reader (styles_test.cpp).

#include "excel-parser/markup_compatibility.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <string>
#include <string_view>
#include <vector>

namespace morvek::excel {
namespace {

constexpr std::string_view kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::array<std::string_view, 1> kUnderstood = {kMain};

// One start tag, its attributes given as they are written and as they read.
struct Tag {
  std::vector<std::string> names;
  std::vector<std::string> values;

  bool start(AlternateContentChooser& chooser, std::string_view qualified_name) const {
    std::vector<XmlRawAttribute> raw;
    std::vector<XmlAttributeViews::Entry> resolved;
    for (size_t i = 0; i < names.size(); ++i) {
      raw.push_back({names[i], values[i]});
      resolved.push_back({xml_local_name(names[i]), values[i]});
    }
    return chooser.start(qualified_name, raw, resolved);
  }
};

TEST(AlternateContentChooser, ResolvesEachRequiredPrefixWithoutASearchOfTheDeclarations) {
  // A root that binds many prefixes, all understood, the one required first;
  // Choices that require it many times over.
  constexpr size_t kDeclarations = 2'000;
  constexpr size_t kChoices = 1'000;
  constexpr size_t kTokens = 20'000;
  Tag root;
  for (size_t k = 0; k < kDeclarations; ++k) {
    root.names.push_back("xmlns:p" + std::to_string(k));
    root.values.emplace_back(kMain);
  }
  std::string requires_many = "p0";
  for (size_t k = 1; k < kTokens; ++k) requires_many += k % 2 == 0 ? " p0" : "\tp0";
  const Tag choice_of_many{{"Requires"}, {requires_many}};
  const Tag choice{{"Requires"}, {"p0 p1999"}};
  const Tag none;

  AlternateContentChooser chooser(kUnderstood);
  ASSERT_TRUE(root.start(chooser, "styleSheet"));
  const uint64_t before = chooser.name_comparisons();
  for (size_t k = 0; k < kChoices; ++k) {
    const Tag& which = k == 0 ? choice_of_many : choice;
    EXPECT_FALSE(none.start(chooser, "mc:AlternateContent"));
    EXPECT_FALSE(which.start(chooser, "mc:Choice"));
    // The Choice is taken: its content stands in the block's place.
    ASSERT_TRUE(none.start(chooser, "xf")) << k;
    EXPECT_TRUE(chooser.end());
    EXPECT_FALSE(chooser.end());
    EXPECT_FALSE(chooser.end());
  }
  // A path of a balanced tree per required prefix, at most twice the
  // logarithm of the declarations, where a search through them would look
  // at thousands each.
  const uint64_t required = kTokens + 2 * (kChoices - 1);
  EXPECT_LE(chooser.name_comparisons() - before,
            required * (2 * std::bit_width(kDeclarations) + 2));
}

}  // namespace
}  // namespace morvek::excel
