/*
 * Tests the shared strings reader: appending text with its _xHHHH_ escapes decoded, reading a
 * table into its texts, deciding which items count, wording errors for parts that cannot be read,
 * and checking that plain items read straight from the buffer give what reading every item by its
 * events gives. read_table is the common path through these tests. It builds a package with one
 * shared strings part, reads it in the chosen mode and turns the table or its error into a vector
 * of strings. Tables and failures can then be compared with one equality.
 */
#include "excel-parser/shared_strings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "excel-parser/tests/package_builder.h"
#include "excel-parser/tests/workbook_fixture.h"

namespace morvek::excel {
namespace {

using testing::OpenedPackage;
using testing::PackageBuilder;
using testing::shared_strings_part;

TEST(DecodeEscapes, DecodesOnlyCompleteEscapes) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // The cases pin what makes an escape: an underscore, a lowercase x, exactly four hex digits and
  // a closing underscore. Two digits, a non-hex digit, a capital X or a missing underscore on
  // either side leave the text unchanged. In "__x0041_" the first underscore is kept as text and
  // the escape after it still decodes.
  const Case cases[] = {
      {"plain", "plain"},
      {"a_x000D_b", "a\rb"},
      {"_x0009__x000A_", "\t\n"},
      {"_x00e9_t_x00C9_", "\xC3\xA9t\xC3\x89"},
      {"_xD83D__xDE00_", "\xF0\x9F\x98\x80"},  // a surrogate pair is one character
      {"_xD83D_x", "\xEF\xBF\xBDx"},           // a lone high surrogate
      {"_xDE00_", "\xEF\xBF\xBD"},             // a lone low surrogate
      {"_x005F_x0041_", "_x0041_"},            // an escaped underscore keeps the rest
      {"_x41_ _x00G1_ _X0041_ x0041_", "_x41_ _x00G1_ _X0041_ x0041_"},
      {"__x0041_", "_A"},
      {"_x0041", "_x0041"},
      {"_", "_"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // Starting from "<" checks that the function appends to what the string already holds rather
    // than replacing it; an empty input leaves just "<".
    std::string out = "<";
    append_decoded_escapes(out, c.text);
    EXPECT_EQ(out, std::string("<") + c.expected) << c.text;
  }
}

// The flag picks how plain items are read: true reads them straight from the buffer, false reads
// every item by its events.
std::vector<std::string> read_table(const std::string& inner,
                                    bool simple_items_from_buffer = true) {
  PackageBuilder builder;
  builder.add("xl/sharedStrings.xml", shared_strings_part(inner));
  const OpenedPackage package(builder.bytes());
  auto table =
      read_shared_strings(package.archive(), "xl/sharedStrings.xml", simple_items_from_buffer);
  // A failed read becomes a one-element vector holding the error, so a caller compares texts and
  // failures alike.
  if (!table) return {"error: " + table.error()};
  std::vector<std::string> texts;
  // Every index below size() is dereferenced, so the table must hold an entry for each of them.
  for (size_t i = 0; i < table->size(); ++i) texts.emplace_back(*table->find(i));
  // One past the last index must find nothing.
  EXPECT_FALSE(table->find(table->size()));
  return texts;
}

// Rich-text runs are joined into one text, and the phonetic run and its properties add nothing.
// Entities decode, an empty t and an empty si each give an empty entry, and an escape in plain
// text still decodes.
TEST(ReadSharedStrings, JoinsRunsAndKeepsTextExactly) {
  const std::vector<std::string> expected = {
      "plain",  "  spaced  ",  "bold and plain", "", "", "\xE6\xBC\xA2\xE5\xAD\x97",
      "a&b<c>", "line\nbreak", "tab\t",
  };
  EXPECT_EQ(read_table("<si><t>plain</t></si>"
                       "<si><t xml:space=\"preserve\">  spaced  </t></si>"
                       "<si><r><rPr><b/></rPr><t>bold</t></r><r><t xml:space=\"preserve\"> and "
                       "plain</t></r></si>"
                       "<si><t/></si>"
                       "<si/>"
                       "<si><t>\xE6\xBC\xA2\xE5\xAD\x97</t><rPh sb=\"0\" eb=\"2\"><t>\xE3\x81\x8B"
                       "\xE3\x82\x93\xE3\x81\x98</t></rPh><phoneticPr fontId=\"1\"/></si>"
                       "<si><t>a&amp;b&lt;c&gt;</t></si>"
                       "<si><t>line\nbreak</t></si>"
                       "<si><t>tab_x0009_</t></si>"),
            expected);
}

TEST(ReadSharedStrings, CountsOnlyItemsOfTheTable) {
  // An si that is not directly under sst, and text outside t elements, are
  // not entries; the count attributes are not believed.
  EXPECT_EQ(read_table("<si><t>one</t>stray</si><extLst><si><t>no</t></si></extLst>"
                       "<si><t>t</t><t>wo</t></si>"),
            std::vector<std::string>({"one", "two"}));
  PackageBuilder builder;
  // The size comes from the one item actually read, so a declared count of four billion still
  // yields a size of 1.
  builder.add("xl/sharedStrings.xml",
              "<sst count=\"4000000000\" uniqueCount=\"4000000000\"><si><t>x</t></si></sst>");
  const OpenedPackage package(builder.bytes());
  auto table = read_shared_strings(package.archive(), "xl/sharedStrings.xml");
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(table->size(), 1u);
}

// The parts fail in four ways: one is cut off inside an element, one is absent from the archive,
// one holds an undefined entity and one has an end tag that closes nothing open. The last two
// check only the start of the message, so whatever follows it is not pinned.
TEST(ReadSharedStrings, ReportsPartsThatCannotBeRead) {
  PackageBuilder builder;
  builder.add("xl/sharedStrings.xml", "<sst><si><t>open");
  builder.add("xl/bad.xml", "<sst><si><t>&bogus;</t></si></sst>");
  builder.add("xl/broken.xml", "<sst><si></t></si></sst>");
  const OpenedPackage package(builder.bytes());
  const auto& archive = package.archive();
  EXPECT_EQ(read_shared_strings(archive, "xl/sharedStrings.xml").error(),
            "Truncated XML in xl/sharedStrings.xml");
  EXPECT_EQ(read_shared_strings(archive, "xl/missing.xml").error(),
            "Cannot read xl/missing.xml: specified file not found in archive");
  EXPECT_TRUE(read_shared_strings(archive, "xl/bad.xml")
                  .error()
                  .starts_with("Invalid xl/bad.xml: Unknown entity &bogus;"));
  EXPECT_TRUE(read_shared_strings(archive, "xl/broken.xml")
                  .error()
                  .starts_with("Invalid xl/broken.xml: Mismatched end tag"));
}

TEST(ReadSharedStrings, PlainItemsReadFromTheBufferAsTheirEventsRead) {
  // Each table twice: plain items read straight from the buffer, and every
  // item by its events. The texts, and any failure with its place, agree.
  const std::vector<std::string> tables = {
      "<si><t>plain</t></si><si><t></t></si><si><t xml:space=\"preserve\"> a </t></si>",
      "<si><t>tab\tand\nline</t></si><si><t>a > b ]]> c</t></si><si><t>_x0041__x005F_</t></si>",
      "<si><t>\xC3\xA9t\xC3\xA9 \xE6\xBC\xA2</t></si><si><t>bad \xFF byte</t></si>",
      "<si><t>cut \xC3</t></si>",
      "<si><t>a&amp;b</t></si><si><t>a&bogus;</t></si>",
      "<si><t>cr\r\nlf</t></si><si><t>lone\rcr</t></si>",
      "<si><t>ctl\x01</t></si>",
      "<si><t xml:space='preserve'>q</t></si><si><t  >s</t></si><si ><t>s</t></si>",
      "<si><t xml:space=\"preserve\" xml:space=\"preserve\">r</t></si>",
      "<si><t>a</t><t>b</t></si><si><r><t>c</t></r></si><si><t/></si><si/>",
      "<x:si xmlns:x=\"urn:x\"><x:t>p</x:t></x:si><si><x:t xmlns:x=\"urn:x\">q</x:t></si>",
      "<si><t>m</t></x></si>",
      "<si><t>m</u></si>",
      "<si><t>open</t></si><si><t>trunc",
      "<extLst><si><t>no</t></si></extLst><si><t>yes</t></si>",
      "<si><t><![CDATA[x<y]]></t></si><si><!-- c --><t>d</t></si>",
      "<si><t>" + std::string(9000, 'w') + "</t></si><si><t>after</t></si>",
  };
  for (const std::string& inner : tables) {
    EXPECT_EQ(read_table(inner), read_table(inner, false)) << inner;
  }
  // Wherever the reader's buffer ends, within an item or between two.
  std::string items;
  // The 800 items that follow the padded first item give 801 entries in all.
  for (int k = 0; k < 800; ++k) items += "<si><t>text " + std::to_string(k) + "</t></si>";
  // The first item is padded with 0 to 23 bytes, which moves every later item that far relative to
  // wherever the buffer ends.
  for (size_t shift = 0; shift < 24; ++shift) {
    const std::string inner = "<si><t>" + std::string(shift, 's') + "</t></si>" + items;
    const std::vector<std::string> texts = read_table(inner);
    ASSERT_EQ(texts.size(), 801u) << shift;
    ASSERT_EQ(texts, read_table(inner, false)) << shift;
    // Each shifted table also gets a bad tail, a mismatched end tag or an unknown entity left
    // unclosed, and both modes must fail with the same message.
    for (const std::string& bad : {std::string("<si><t>x</y></si>"), std::string("<si><t>&x;")}) {
      ASSERT_EQ(read_table(inner + bad), read_table(inner + bad, false)) << shift << bad;
    }
  }
}

}  // namespace
}  // namespace morvek::excel
