// Turning the style table into one format text per cell style.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "excel-parser/styles.h"

namespace morvek::excel {
namespace {

using std::nullopt;

// Wraps a literal as the shared, read-only string a format table holds, so tests can compare the
// text and, where it matters, the pointer itself.
FormatText text(const char* code) { return std::make_shared<const std::string>(code); }

// The format text of each entry, "" for none.
std::vector<std::string> texts(const FormatTable& table) {
  std::vector<std::string> out;
  // Keeps one string per entry, in order, so sizes and positions are checked as well as texts; a
  // null entry and an empty code both come out as "".
  for (const FormatText& entry : table) out.push_back(entry ? *entry : "");
  return out;
}

// Each XfEntry is {numFmtId, xfId, applyNumberFormat}. Traced: {165, 0, false} goes to base style
// 0, whose id 170 gives "base"; the same entry on base 1, which has no id, gives none. With apply
// true or unset, the own id 165 wins, and only when that id is absent does the base id count.
// Without an xfId, apply false yields no format at all, while true or unset keep the own id.
TEST(ResolveCellFormats, FollowsTheBaseStyleTable) {
  // Base style 0 has format 170, base style 1 has none.
  StyleTable table;
  table.base_styles = {{170u, nullopt, nullopt}, {nullopt, nullopt, nullopt}};
  // Only a cell style's own id reaches 165, and only base style 0 reaches 170, so each expected
  // text shows which path resolution took.
  table.custom_formats = {{165, text("own")}, {170, text("base")}};
  struct Case {
    const char* what;
    XfEntry style;
    const char* expected;
  };
  const Case cases[] = {
      {"xf, apply 0, own id -> base", {165u, 0u, false}, "base"},
      {"xf, apply 0, no id -> base", {nullopt, 0u, false}, "base"},
      {"xf, apply 0, base without id -> none", {165u, 1u, false}, ""},
      {"xf, apply 1, own id -> own", {165u, 0u, true}, "own"},
      {"xf, no apply, own id -> own", {165u, 0u, nullopt}, "own"},
      {"xf, apply 1, no id -> base", {nullopt, 0u, true}, "base"},
      {"xf, no apply, no id -> base", {nullopt, 0u, nullopt}, "base"},
      {"xf, no apply, no id, base without id -> none", {nullopt, 1u, nullopt}, ""},
      {"no xf, apply 0, own id -> none", {165u, nullopt, false}, ""},
      {"no xf, apply 1, own id -> own", {165u, nullopt, true}, "own"},
      {"no xf, no apply, own id -> own", {165u, nullopt, nullopt}, "own"},
      {"no xf, apply 1, no id -> none", {nullopt, nullopt, true}, ""},
      {"no xf, nothing -> none", {nullopt, nullopt, nullopt}, ""},
  };
  for (const Case& c : cases) {
    // Replacing the whole list with one entry makes every result a single-element vector, compared
    // in full so that an extra entry also fails.
    table.cell_styles = {c.style};
    auto formats = resolve_cell_formats(table);
    ASSERT_TRUE(formats) << c.what << ": " << formats.error();
    EXPECT_EQ(texts(*formats), std::vector<std::string>{c.expected}) << c.what;
  }
}

TEST(ResolveCellFormats, OnlyTheBaseStylesOwnIdCounts) {
  // Base style 1 points at base style 0 and says not to apply its id:
  // neither matters, its own id is taken.
  StyleTable table;
  table.base_styles = {{165u, nullopt, nullopt}, {166u, 0u, false}};
  table.custom_formats = {{165, text("zero")}, {166, text("one")}};
  // The cell style has no id of its own, so it takes base 1's id 166 and gives "one", not the 165
  // of base 0 that base 1 points to.
  table.cell_styles = {{nullopt, 1u, nullopt}};
  auto formats = resolve_cell_formats(table);
  ASSERT_TRUE(formats);
  EXPECT_EQ(texts(*formats), std::vector<std::string>{"one"});
}

TEST(ResolveCellFormats, TurnsIdsIntoTexts) {
  StyleTable table;
  table.custom_formats = {{0, text("zero")},      {14, text("d/m/yyyy")},  {164, text("GENERAL")},
                          {165, text("general")}, {166, text("General ")}, {167, text("0.00%")}};
  table.cell_styles = {
      {0u, nullopt, nullopt},   // id 0 is never a format, even when defined
      {14u, nullopt, nullopt},  // a workbook's own code replaces the built-in one
      {15u, nullopt, nullopt},  // built-in, named by number
      {1u, nullopt, nullopt},   {163u, nullopt, nullopt},
      {164u, nullopt, nullopt},                            // General in any case is no format
      {165u, nullopt, nullopt}, {166u, nullopt, nullopt},  // only exactly seven characters
      {167u, nullopt, nullopt},
  };
  auto formats = resolve_cell_formats(table);
  ASSERT_TRUE(formats) << formats.error();
  // Expected texts follow the style order above. Ids 1, 15 and 163 have no workbook code, so they
  // become "Built-in format #N". "GENERAL" and "general" come out as none. "General ", with its
  // trailing space, is kept as a code.
  const std::vector<std::string> expected = {"",
                                             "d/m/yyyy",
                                             "Built-in format #15",
                                             "Built-in format #1",
                                             "Built-in format #163",
                                             "",
                                             "",
                                             "General ",
                                             "0.00%"};
  EXPECT_EQ(texts(*formats), expected);
}

TEST(ResolveCellFormats, SharesEachCodeInsteadOfCopyingIt) {
  StyleTable table;
  table.custom_formats = {{170, text("0.000")}};
  table.cell_styles = {{170u, nullopt, nullopt},
                       {170u, nullopt, nullopt},
                       {9u, nullopt, nullopt},
                       {9u, nullopt, nullopt}};
  auto formats = resolve_cell_formats(table);
  ASSERT_TRUE(formats);
  ASSERT_EQ(formats->size(), 4u);
  // Compares addresses, not texts: each style naming a workbook code gets that very table entry,
  // and the two styles with built-in 9 share one generated text.
  EXPECT_EQ((*formats)[0].get(), table.custom_formats.at(170).get());
  EXPECT_EQ((*formats)[1].get(), table.custom_formats.at(170).get());
  EXPECT_EQ((*formats)[2].get(), (*formats)[3].get());
}

TEST(ResolveCellFormats, WithoutCellStylesGivesOneEntryWithoutFormat) {
  StyleTable table;
  table.base_styles = {{14u, nullopt, nullopt}};
  table.custom_formats = {{164, text("x")}};
  // Having no cell styles still gives one entry, and that entry is null even though base style 0
  // names built-in 14: the base table alone produces no cell format.
  auto formats = resolve_cell_formats(table);
  ASSERT_TRUE(formats);
  ASSERT_EQ(formats->size(), 1u);
  EXPECT_EQ((*formats)[0], nullptr);
}

TEST(ResolveCellFormats, TheFirstUnresolvableStyleFailsTheWhole) {
  struct Case {
    const char* what;
    std::vector<XfEntry> cell_styles;
    const char* error;
  };
  const Case cases[] = {
      {"undefined custom id",
       {{14u, nullopt, nullopt}, {200u, nullopt, nullopt}},
       "Undefined number format 200"},
      {"first id past the built-in range",
       {{164u, nullopt, nullopt}},
       "Undefined number format 164"},
      {"base style index one past the end", {{nullopt, 3u, nullopt}}, "Missing base style 3"},
      {"base checked before the own id",
       {{14u, 4294967295u, true}},
       "Missing base style 4294967295"},
      {"undefined id on a base style", {{nullopt, 2u, nullopt}}, "Undefined number format 300"},
      {"first error wins",
       {{nullopt, 9u, nullopt}, {999u, nullopt, nullopt}},
       "Missing base style 9"},
  };
  // Each case must fail with the first error met in cell-style order. For {14, 4294967295, true},
  // the base index is looked up before the valid own id 14 counts. In "first error wins", style
  // 0's missing base 9 is reported rather than style 1's undefined 999.
  for (const Case& c : cases) {
    StyleTable table;
    // Three base styles are shared by every case: index 0 has no id, 1 names built-in 14, and 2
    // names 300. With no custom formats defined, 300, 200, 164 and 999 are all undefined.
    table.base_styles = {
        {nullopt, nullopt, nullopt}, {14u, nullopt, nullopt}, {300u, nullopt, nullopt}};
    table.cell_styles = c.cell_styles;
    auto formats = resolve_cell_formats(table);
    ASSERT_FALSE(formats) << c.what;
    EXPECT_EQ(formats.error(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace morvek::excel
