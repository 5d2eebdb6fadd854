// The attribute map the walk builds, the attribute readers the handlers use,
// and the resolution of relationship targets.

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "excel-parser/xml_walk.h"

namespace morvek::excel {
namespace {

// Wraps each name and value pair in an XmlAttributeViews::Entry that views the string literals,
// then hands the entries to XmlAttributeMap::assign. The literals have static storage, so the
// views stay valid for as long as the map is used. Pairs go in the order written, duplicates
// included, so the tests see the map's own ordering and repeat rules.
void assign(XmlAttributeMap& map,
            std::initializer_list<std::pair<const char*, const char*>> attributes) {
  std::vector<XmlAttributeViews::Entry> entries;
  for (const auto& [name, value] : attributes) entries.push_back({name, value});
  map.assign(entries);
}

// Builds a fresh map through assign and returns it by value, so every test that uses this helper
// also sends the map through its copy or move.
XmlAttributeMap map_of(std::initializer_list<std::pair<const char*, const char*>> attributes) {
  XmlAttributeMap map;
  assign(map, attributes);
  return map;
}

// Copies each entry's name and value into owned strings, in the map's iteration order. A
// comparison with an expected vector therefore checks the order as well as the data, and the
// result no longer depends on what the entries view.
std::vector<std::pair<std::string, std::string>> contents(const XmlAttributeMap& map) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& entry : map) out.emplace_back(entry.name, entry.value);
  return out;
}

// The input r, id, S, id comes back as S, id, r. Order is by bytes, so the uppercase S sorts
// before the lowercase names. Of the two id entries only the later value, rId2, remains, which
// leaves three entries.
TEST(XmlAttributeMap, OrdersByNameAndTheLaterOfTwoNamesWins) {
  const XmlAttributeMap map = map_of({{"r", "A1"}, {"id", "rId1"}, {"S", "x"}, {"id", "rId2"}});
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"S", "x"}, {"id", "rId2"}, {"r", "A1"}};
  EXPECT_EQ(contents(map), expected);
  ASSERT_NE(map.find("id"), nullptr);
  EXPECT_EQ(*map.find("id"), "rId2");
  EXPECT_EQ(map.find("s"), nullptr);  // names are compared exactly
}

// After clear, the earlier names z, y and x must be neither iterated nor found. The new pairs b
// then a come back sorted as a, b, and the empty value of a is kept as an entry rather than
// dropped.
TEST(XmlAttributeMap, ReusedAfterClearHoldsOnlyTheNewElement) {
  XmlAttributeMap map = map_of({{"z", "1"}, {"y", "2"}, {"x", "3"}});
  map.clear();
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.find("z"), nullptr);
  assign(map, {{"b", "new"}, {"a", ""}});
  const std::vector<std::pair<std::string, std::string>> expected = {{"a", ""}, {"b", "new"}};
  EXPECT_EQ(contents(map), expected);
}

TEST(XmlAttributeMap, ACopyOrAMovedMapHoldsTheAttributesNotAViewOfThem) {
  // The map of an element nobody has looked at yet views the scratch the
  // walk reuses for the next element; a copy or a moved map must not.
  std::vector<std::string> scratch = {"id", "rId1", "r", "A1"};
  // Each call yields entries that view the scratch strings themselves, so anything the map keeps
  // without building it is a view into scratch.
  const auto attributes_in_scratch = [&] {
    return std::vector<XmlAttributeViews::Entry>{{scratch[0], scratch[1]},
                                                 {scratch[2], scratch[3]}};
  };
  const std::vector<std::pair<std::string, std::string>> expected = {{"id", "rId1"}, {"r", "A1"}};
  std::vector<XmlAttributeViews::Entry> entries = attributes_in_scratch();

  // Each map below receives attributes that nobody has looked at yet. It is then copied,
  // copy-assigned, moved or move-assigned, covering the four ways a map can outlive the walk's
  // scratch.
  XmlAttributeMap unbuilt;
  unbuilt.assign_on_first_look(entries);
  const XmlAttributeMap copied(unbuilt);
  XmlAttributeMap assigned;
  assigned = unbuilt;
  XmlAttributeMap moved_from;
  moved_from.assign_on_first_look(entries);
  const XmlAttributeMap moved(std::move(moved_from));
  XmlAttributeMap move_assigned_from;
  move_assigned_from.assign_on_first_look(entries);
  // This target already holds an owning entry z, which the move assignment must replace entirely,
  // since expected has no z.
  XmlAttributeMap move_assigned = map_of({{"z", "old"}});
  move_assigned = std::move(move_assigned_from);

  // The walk goes on to the next element, writing over its scratch in place.
  for (std::string& text : scratch) text.assign(text.size(), '#');
  // The entry vector is overwritten as well, so a map that kept the vector itself, rather than its
  // own copy of the text, would also show the hash marks.
  for (auto& entry : entries) entry = {"#", "#"};

  EXPECT_EQ(contents(copied), expected);
  EXPECT_EQ(contents(assigned), expected);
  EXPECT_EQ(contents(moved), expected);
  EXPECT_EQ(contents(move_assigned), expected);
  ASSERT_NE(copied.find("r"), nullptr);
  EXPECT_EQ(*copied.find("r"), "A1");
}

TEST(XmlAttributeMap, ManyNamesInAnyOrderCostNoMoreThanASort) {
  // Names in descending order, some twice: the worst order for a map that
  // sorts each name into place as it comes.
  constexpr size_t kNames = 20'000;
  std::vector<std::string> names;
  std::vector<std::string> values;
  // k runs from kNames - 1 down to 0 through the post-decrement test, giving names a019999 down to
  // a000000. Zero padding to six digits makes byte order match numeric order. Every k divisible by
  // 1000 adds a second entry with the same name right after the first, so 20,020 entries go in and
  // 20,000 names must come out.
  for (size_t k = kNames; k-- > 0;) {
    char name[32];
    std::snprintf(name, sizeof name, "a%06zu", k);
    names.emplace_back(name);
    values.push_back("first " + std::to_string(k));
    if (k % 1000 == 0) {
      names.emplace_back(name);
      values.push_back("later " + std::to_string(k));
    }
  }
  std::vector<XmlAttributeViews::Entry> attributes;
  for (size_t i = 0; i < names.size(); ++i) attributes.push_back({names[i], values[i]});

  XmlAttributeMap map;
  map.assign(attributes);
  // About n log2 n comparisons and n writes, where sorting each name into
  // place would move entries n * n / 2 times.
  EXPECT_LE(map.steps(), kNames * 20);

  ASSERT_EQ(map.size(), kNames);
  // The names must come out ascending from a000000. For the 20 repeated names the value must be
  // the later one, which proves the sort kept the last of two equal names.
  for (size_t k = 0; k < kNames; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "a%06zu", k);
    ASSERT_EQ(map.entries()[k].name, name);
    const std::string expected = (k % 1000 == 0 ? "later " : "first ") + std::to_string(k);
    ASSERT_EQ(map.entries()[k].value, expected) << name;
  }
  const uint64_t before = map.steps();
  ASSERT_NE(map.find("a012345"), nullptr);
  EXPECT_EQ(*map.find("a012345"), "first 12345");
  // a020000 is one past the largest name, and the empty name sorts before all of them, so both
  // searches must fall off an end and return null.
  EXPECT_EQ(map.find("a020000"), nullptr);
  EXPECT_EQ(map.find(""), nullptr);
  // Four lookups over 20,000 sorted names need at most 15 probes each, which fits inside the
  // allowance of 17 each.
  EXPECT_LE(map.steps() - before, 4u * 17);  // a binary search each
}

// assign_on_first_look defers building: the map is built from the most recent element only when
// something first reads it.
TEST(XmlAttributeMap, AssignedOnFirstLookHoldsTheLatestElementOnceLookedAt) {
  const std::vector<XmlAttributeViews::Entry> first = {{"b", "1"}, {"a", "2"}};
  const std::vector<XmlAttributeViews::Entry> second = {{"d", "3"}, {"c", "4"}, {"d", "5"}};
  XmlAttributeMap map;
  map.assign_on_first_look(first);
  // The second element replaces the first before anything reads the map, and within it d appears
  // twice.
  map.assign_on_first_look(second);
  EXPECT_EQ(map.steps(), 0u);  // nothing has looked yet
  const std::vector<std::pair<std::string, std::string>> expected = {{"c", "4"}, {"d", "5"}};
  // Iterating is the first look. The map builds from the second element alone and keeps the later
  // d = 5; a and b from the first element are gone.
  EXPECT_EQ(contents(map), expected);
  const uint64_t built = map.steps();
  EXPECT_GT(built, 0u);
  ASSERT_NE(map.find("c"), nullptr);
  EXPECT_EQ(*map.find("c"), "4");
  EXPECT_EQ(map.find("a"), nullptr);
  EXPECT_EQ(map.size(), 2u);
  EXPECT_LE(map.steps() - built, 2u * 2);  // built once, then only looked up

  // Clearing or assigning drops attributes nobody looked at.
  map.assign_on_first_look(first);
  // A clear that follows a deferred assign must leave the map empty rather than build the pending
  // attributes.
  map.clear();
  EXPECT_TRUE(map.empty());
  map.assign_on_first_look(first);
  // An immediate assign must likewise replace the pending first element, leaving only e.
  assign(map, {{"e", "6"}});
  const std::vector<std::pair<std::string, std::string>> only_e = {{"e", "6"}};
  EXPECT_EQ(contents(map), only_e);
}

TEST(RequiredAttribute, GivesTheValueOrNamesTheMissingAttribute) {
  const XmlAttributeMap map = map_of({{"Target", "worksheets/sheet1.xml"}, {"Type", ""}});
  auto target = required_attribute(map, "Target");
  ASSERT_TRUE(target);
  EXPECT_EQ(*target, "worksheets/sheet1.xml");
  auto type = required_attribute(map, "Type");
  ASSERT_TRUE(type);  // present but empty is present
  EXPECT_EQ(*type, "");
  auto id = required_attribute(map, "Id");
  ASSERT_FALSE(id);
  // The error text is Missing followed by the exact name that was asked for.
  EXPECT_EQ(id.error(), "Missing Id");
}

// Accepted values are decimal digits with at most one leading plus sign, any number of leading
// zeros, and a value no larger than 4294967295, the largest uint32_t. Rejected values include one
// past that maximum, an empty value, a sign alone, a minus sign, a doubled sign, surrounding
// spaces, hex, fractions and exponents. An absent attribute yields an empty optional, not an
// error.
TEST(OptionalU32Attribute, AcceptsOnlyPlainDecimalsThatFit) {
  struct Case {
    const char* value;  // null: attribute absent
    bool ok;
    std::optional<uint32_t> expected;
  };
  const Case cases[] = {
      {nullptr, true, std::nullopt},
      {"0", true, 0u},
      {"7", true, 7u},
      {"007", true, 7u},
      {"+12", true, 12u},
      {"4294967295", true, 4294967295u},
      {"00000000000000000004294967295", true, 4294967295u},
      {"4294967296", false, std::nullopt},
      {"99999999999", false, std::nullopt},
      {"", false, std::nullopt},
      {"+", false, std::nullopt},
      {"-1", false, std::nullopt},
      {"++1", false, std::nullopt},
      {" 1", false, std::nullopt},
      {"1 ", false, std::nullopt},
      {"0x10", false, std::nullopt},
      {"1.0", false, std::nullopt},
      {"1e3", false, std::nullopt},
  };
  for (const Case& c : cases) {
    XmlAttributeMap map;
    // A null value leaves the map empty, which is the absent case.
    if (c.value != nullptr) assign(map, {{"s", c.value}});
    auto value = optional_u32_attribute(map, "s");
    if (c.ok) {
      ASSERT_TRUE(value) << c.value;
      EXPECT_EQ(*value, c.expected) << (c.value ? c.value : "(absent)");
    } else {
      ASSERT_FALSE(value) << c.value;
      // Every failing case has a value. The message is Invalid, then the attribute name, a colon
      // and the raw value as written.
      EXPECT_EQ(value.error(), std::string("Invalid s: ") + c.value);
    }
  }
}

// Only the exact lowercase true and false and the digits 1 and 0 are accepted. Case variants, yes,
// a leading space, 01 and the empty string are errors. An absent attribute gives an empty
// optional.
TEST(OptionalBoolAttribute, AcceptsExactlyTrueFalseOneAndZero) {
  struct Case {
    const char* value;
    bool ok;
    std::optional<bool> expected;
  };
  const Case cases[] = {
      {nullptr, true, std::nullopt}, {"true", true, true},         {"1", true, true},
      {"false", true, false},        {"0", true, false},           {"True", false, std::nullopt},
      {"TRUE", false, std::nullopt}, {"yes", false, std::nullopt}, {" 1", false, std::nullopt},
      {"01", false, std::nullopt},   {"", false, std::nullopt},
  };
  for (const Case& c : cases) {
    XmlAttributeMap map;
    if (c.value != nullptr) assign(map, {{"customFormat", c.value}});
    auto value = optional_bool_attribute(map, "customFormat");
    if (c.ok) {
      ASSERT_TRUE(value) << c.value;
      EXPECT_EQ(*value, c.expected);
    } else {
      ASSERT_FALSE(value) << c.value;
      EXPECT_EQ(value.error(), std::string("Invalid customFormat: ") + c.value);
    }
  }
}

// Relative targets resolve against the xl folder, and targets with a leading slash resolve against
// the package root. Dot segments and empty segments fold away and a trailing slash is dropped,
// while case, percent escapes and backslashes are kept as written. A single .. from xl reaches the
// root and gives the empty path; an empty target names xl itself.
TEST(ResolveRelationshipTarget, ResolvesAgainstTheWorkbookFolder) {
  struct Case {
    const char* target;
    const char* expected;
  };
  const Case cases[] = {
      {"worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
      {"/xl/styles.xml", "xl/styles.xml"},
      {"../customXml/item1.xml", "customXml/item1.xml"},
      {"./x//y.bin", "xl/x/y.bin"},
      {"vbaProject.bin", "xl/vbaProject.bin"},
      {"/xl/vbaProject.bin", "xl/vbaProject.bin"},
      {"worksheets/../styles.xml", "xl/styles.xml"},
      {"//xl///a.xml/", "xl/a.xml"},
      {"a%20b\\c.xml", "xl/a%20b\\c.xml"},  // nothing is decoded
      {"Worksheets/Sheet1.XML", "xl/Worksheets/Sheet1.XML"},
      {"..", ""},
      {"", "xl"},
  };
  for (const Case& c : cases) {
    auto part = resolve_relationship_target(c.target);
    ASSERT_TRUE(part) << c.target << ": " << part.error();
    EXPECT_EQ(*part, c.expected) << c.target;
  }
}

// Each of these targets needs a parent above the package root. For example, /.. starts at the root
// and climbs once. Resolution then fails with one fixed message instead of stopping at the root.
TEST(ResolveRelationshipTarget, RefusesClimbingAboveThePackageRoot) {
  for (const char* target : {"../../a.xml", "/../a.xml", "../x/../../a.xml", "/..", "..//.."}) {
    auto part = resolve_relationship_target(target);
    ASSERT_FALSE(part) << target;
    EXPECT_EQ(part.error(), "Relationship escapes package");
  }
}

}  // namespace
}  // namespace morvek::excel
