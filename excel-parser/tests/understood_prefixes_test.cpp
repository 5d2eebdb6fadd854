// The namespace scope that tells a markup-compatibility reader which
// Requires prefixes it understands.

#include "excel-parser/understood_prefixes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "excel-parser/tests/colliding_prefixes.h"

namespace morvek::excel {
namespace {

constexpr std::string_view kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kStrict = "http://purl.oclc.org/ooxml/spreadsheetml/main";
constexpr std::string_view kForeign = "http://schemas.haansoft.com/office/spreadsheet/8.0";
constexpr std::array<std::string_view, 2> kUnderstood = {kMain, kStrict};

// One step of a part as the scope sees it: "<" opens an element, ">" closes
// the innermost, and "p=ns" declares p on the element opened last.
struct Step {
  std::string_view prefix;  // "<" and ">" for open and close
  std::string_view namespace_name = {};
};

void run(UnderstoodPrefixes& scope, const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    if (step.prefix == "<") {
      scope.open_element();
    } else if (step.prefix == ">") {
      scope.close_element();
    } else {
      scope.declare(step.prefix, step.namespace_name);
    }
  }
}

TEST(UnderstoodPrefixes, AnswersForTheInnermostBindingOfEachPrefix) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::pair<std::string_view, bool>> expected;
  };
  const Case cases[] = {
      {"nothing bound", {{"<"}}, {{"x", false}, {"", false}}},
      {"bound to an understood namespace, in either form",
       {{"<"}, {"x", kMain}, {"s", kStrict}},
       {{"x", true}, {"s", true}, {"X", false}, {"x ", false}}},
      {"bound to another namespace", {{"<"}, {"hs", kForeign}}, {{"hs", false}}},
      {"a namespace compared exactly",
       {{"<"}, {"x", "HTTP://schemas.openxmlformats.org/spreadsheetml/2006/main"}},
       {{"x", false}}},
      {"bound on an ancestor", {{"<"}, {"x", kMain}, {"<"}, {"<"}}, {{"x", true}}},
      {"an inner binding hides an outer one",
       {{"<"}, {"x", kMain}, {"<"}, {"x", kForeign}},
       {{"x", false}}},
      {"and the other way round", {{"<"}, {"x", kForeign}, {"<"}, {"x", kMain}}, {{"x", true}}},
      {"the hiding ends with the element that declared it",
       {{"<"}, {"x", kMain}, {"<"}, {"x", kForeign}, {"<"}, {"x", kMain}, {">"}, {">"}},
       {{"x", true}}},
      {"a binding ends with its element",
       {{"<"}, {"<"}, {"x", kMain}, {"y", kMain}, {">"}},
       {{"x", false}, {"y", false}}},
      {"a binding like the one it hides leaves it in place after it ends",
       {{"<"}, {"x", kMain}, {"<"}, {"x", kStrict}, {">"}},
       {{"x", true}}},
      {"the empty namespace binds nothing understood",
       {{"<"}, {"x", kMain}, {"<"}, {"x", ""}},
       {{"x", false}}},
      {"prefixes alike in their first eight bytes",
       {{"<"}, {"abcdefghZ", kMain}, {"abcdefgh", kForeign}, {"<"}, {"abcdefghY", kStrict}},
       {{"abcdefghZ", true},
        {"abcdefghY", true},
        {"abcdefgh", false},
        {"abcdefghX", false},
        {"abcdefg", false}}},
      {"a prefix and the same with a zero byte after it",
       {{"<"}, {"ab", kMain}},
       {{"ab", true}, {std::string_view("ab\0", 3), false}}},
      {"closing more than was opened is ignored",
       {{"<"}, {"x", kMain}, {">"}, {">"}, {"<"}, {"y", kMain}},
       {{"x", false}, {"y", true}}},
  };
  for (const Case& c : cases) {
    UnderstoodPrefixes scope(kUnderstood);
    run(scope, c.steps);
    for (const auto& [prefix, understood] : c.expected) {
      EXPECT_EQ(scope.understood(prefix), understood) << c.what << ": " << prefix;
    }
  }
}

TEST(UnderstoodPrefixes, AnElementsDeclarationsTakenAtOnceReadAsTakenOneByOne) {
  using Declarations = std::vector<UnderstoodPrefixes::Declaration>;
  struct Case {
    const char* what;
    Declarations outer;
    Declarations inner;
  };
  const Case cases[] = {
      {"nothing bound, all foreign", {}, {{"b", kForeign}, {"a", kForeign}}},
      {"nothing bound, one understood among foreign ones",
       {},
       {{"z", kForeign}, {"b", kMain}, {"a", kForeign}}},
      {"a prefix given twice: the later binding stands",
       {{"b", kMain}, {"a", kMain}, {"b", kForeign}},
       {{"c", kForeign}, {"a", kForeign}, {"a", kStrict}}},
      {"only foreign declarations, hiding outer bindings",
       {{"b", kMain}, {"a", kStrict}},
       {{"b", kForeign}, {"a", ""}, {"c", kForeign}}},
      {"hiding outer bindings, in no order",
       {{"c", kMain}, {"a", kMain}, {"b", kStrict}},
       {{"c", kForeign}, {"b", kMain}, {"a", ""}, {"d", kStrict}}},
      {"prefixes alike in their first eight bytes",
       {{"abcdefghZ", kMain}, {"abcdefgh", kMain}},
       {{"abcdefghY", kMain}, {"abcdefghZ", kForeign}, {"abcdefg", kStrict}, {"abcdefgh", ""}}},
  };
  for (const Case& c : cases) {
    UnderstoodPrefixes at_once(kUnderstood);
    UnderstoodPrefixes one_by_one(kUnderstood);
    for (const Declarations* declarations : {&c.outer, &c.inner}) {
      at_once.open_element();
      one_by_one.open_element();
      at_once.declare_all(declarations->size(), [&](size_t k) { return (*declarations)[k]; });
      for (const auto& [prefix, namespace_name] : *declarations) {
        one_by_one.declare(prefix, namespace_name);
      }
    }
    for (bool inner_open : {true, false}) {
      for (const Declarations* declarations : {&c.outer, &c.inner}) {
        for (const auto& declaration : *declarations) {
          EXPECT_EQ(at_once.understood(declaration.prefix),
                    one_by_one.understood(declaration.prefix))
              << c.what << ": " << declaration.prefix << (inner_open ? " inside" : " outside");
        }
      }
      EXPECT_EQ(at_once.kept_bindings(), one_by_one.kept_bindings()) << c.what;
      at_once.close_element();
      one_by_one.close_element();
    }
  }
  // The answers themselves, for the case of the repeated prefix.
  UnderstoodPrefixes scope(kUnderstood);
  scope.open_element();
  scope.declare_all(cases[2].outer.size(), [&](size_t k) { return cases[2].outer[k]; });
  EXPECT_FALSE(scope.understood("b"));
  EXPECT_TRUE(scope.understood("a"));
  scope.open_element();
  scope.declare_all(cases[2].inner.size(), [&](size_t k) { return cases[2].inner[k]; });
  EXPECT_TRUE(scope.understood("a"));
  EXPECT_EQ(scope.kept_bindings(), 5u);
}

std::string prefix_name(size_t k) { return "p" + std::to_string(k); }

// Opens `levels` nested elements; each declares `per_level` prefixes, from
// the one numbered first_of(level) on, bound to namespace_of(level).
template <class First, class Namespace>
void open_levels(UnderstoodPrefixes& scope, size_t levels, size_t per_level, First first_of,
                 Namespace namespace_of) {
  for (size_t level = 0; level < levels; ++level) {
    scope.open_element();
    for (size_t k = first_of(level); k < first_of(level) + per_level; ++k) {
      scope.declare(prefix_name(k), namespace_of(level));
    }
  }
}

TEST(UnderstoodPrefixes, ManyBindingsComeAndGoAndEachLookUpStaysShort) {
  // Levels that bind, hide and restore many prefixes, so that the index
  // grows, empties slots in the middle of probe runs and fills them again.
  constexpr size_t kLevels = 6;
  constexpr size_t kPerLevel = 20'000;
  UnderstoodPrefixes scope(kUnderstood);
  // Even levels bind understood namespaces, odd ones foreign ones.
  open_levels(
      scope, kLevels, kPerLevel, [](size_t level) { return level * kPerLevel / 2; },
      [](size_t level) { return level % 2 == 0 ? kMain : kForeign; });
  // Prefix k was last bound on level k / (kPerLevel / 2), or the one below.
  const auto innermost_level = [](size_t k, size_t levels) {
    const size_t half = kPerLevel / 2;
    return std::min(k / half, levels - 1);
  };
  for (size_t levels = kLevels; levels > 0; --levels) {
    const uint64_t before = scope.name_comparisons();
    size_t looked_up = 0;
    for (size_t k = 0; k < (levels + 1) * kPerLevel / 2; k += 7) {
      ASSERT_EQ(scope.understood(prefix_name(k)), innermost_level(k, levels) % 2 == 0)
          << "prefix " << k << " with " << levels << " levels open";
      ++looked_up;
    }
    EXPECT_FALSE(scope.understood(prefix_name((levels + 1) * kPerLevel / 2)));
    // A path of a balanced tree each, at most twice the logarithm of the
    // prefixes kept, where a search through the declarations in scope
    // would look at thousands.
    const size_t kept_prefixes = (levels + 1) * kPerLevel / 2;
    EXPECT_LE(scope.name_comparisons() - before,
              (looked_up + 1) * (2 * std::bit_width(kept_prefixes) + 2))
        << levels;
    scope.close_element();
  }
  EXPECT_EQ(scope.kept_bindings(), 0u);
  EXPECT_FALSE(scope.understood(prefix_name(0)));
}

TEST(UnderstoodPrefixes, NamesChosenToCollideCostNoMoreThanOrdinaryOnes) {
  // The same steps over ordinary prefixes and over prefixes that collide
  // under the standard library's string hash: bound on one element, one of
  // them looked up many times, all hidden on a child and restored when it
  // closes.
  constexpr size_t kCount = 2'000;
  constexpr size_t kLookUpsOfTheLast = 4'000;
  struct Case {
    const char* what;
    std::vector<std::string> names;
    uint64_t comparisons = 0;
  };
  Case cases[] = {{"ordinary", testing::numbered_prefixes(kCount)},
                  {"colliding", testing::colliding_prefixes(kCount)}};
  for (Case& c : cases) {
    UnderstoodPrefixes scope(kUnderstood);
    size_t wrong = 0;
    scope.open_element();
    for (const std::string& name : c.names) scope.declare(name, kMain);
    for (size_t k = 0; k < kLookUpsOfTheLast; ++k) wrong += !scope.understood(c.names.back());
    scope.open_element();
    for (const std::string& name : c.names) scope.declare(name, kForeign);
    for (const std::string& name : c.names) wrong += scope.understood(name);
    EXPECT_EQ(scope.kept_bindings(), 2 * kCount) << c.what;
    scope.close_element();
    for (const std::string& name : c.names) wrong += !scope.understood(name);
    EXPECT_EQ(scope.kept_bindings(), kCount) << c.what;
    scope.close_element();
    EXPECT_EQ(scope.kept_bindings(), 0u) << c.what;
    EXPECT_EQ(wrong, 0u) << c.what;

    // Each declaration and look-up compares its prefix with the prefixes
    // along one path of a balanced tree, at most twice the logarithm of
    // their number, and a few more to place a new one; closing compares
    // nothing.
    const uint64_t steps = 4 * kCount + kLookUpsOfTheLast;
    c.comparisons = scope.name_comparisons();
    EXPECT_LE(c.comparisons, steps * (2 * std::bit_width(kCount) + 4)) << c.what;
  }
  EXPECT_LE(cases[1].comparisons, 3 * cases[0].comparisons);
}

TEST(UnderstoodPrefixes, KeepsOnlyTheDeclarationsThatChangeAnAnswer) {
  // Eight nested elements, each binding prefixes of its own to a namespace
  // the reader does not understand: nothing to keep, however many.
  constexpr size_t kLevels = 8;
  constexpr size_t kPerLevel = 10'000;
  UnderstoodPrefixes scope(kUnderstood);
  open_levels(
      scope, kLevels, kPerLevel, [](size_t level) { return level * kPerLevel; },
      [](size_t) { return kForeign; });
  EXPECT_EQ(scope.kept_bindings(), 0u);
  EXPECT_FALSE(scope.understood(prefix_name(0)));

  // Bound again alike on an inner element: still one binding each.
  scope.open_element();
  scope.declare("x", kMain);
  for (size_t level = 0; level < kLevels; ++level) {
    scope.open_element();
    scope.declare("x", kStrict);
    scope.declare(prefix_name(level), kForeign);
  }
  EXPECT_EQ(scope.kept_bindings(), 1u);
  EXPECT_TRUE(scope.understood("x"));
}

}  // namespace
}  // namespace morvek::excel
