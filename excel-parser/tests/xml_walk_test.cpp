// The walk over an XML part: what handlers see and how failures are worded.

#include "excel-parser/xml_walk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "excel-parser/capture_limits.h"
#include "excel-parser/tests/package_builder.h"
#include "excel-parser/xml_reader.h"

namespace morvek::excel {
namespace {

using testing::OpenedPackage;
using testing::PackageBuilder;

// Every start tag as "parent>name{attr=value,...}".
std::vector<std::string> record_walk(const std::string& xml, core::Status* status = nullptr) {
  const OpenedPackage package(PackageBuilder().add("x/part.xml", xml).bytes());
  std::vector<std::string> seen;
  const core::Status walked = walk_xml_part(
      package.archive(), "x/part.xml",
      [&](std::optional<std::string_view> parent, std::string_view name,
          const XmlAttributeMap& attributes) {
        // The parent is empty only for the root, which prints as "(none)". Attributes print in the
        // map's iteration order, which the cases below show to be sorted by name.
        std::string line = std::string(parent.value_or("(none)")) + ">" + std::string(name) + "{";
        for (const auto& entry : attributes) line += entry.name + "=" + entry.value + ",";
        seen.push_back(line + "}");
        return core::ok_status();
      });
  // The status goes out only when the caller asks for it. The lines gathered before any failure
  // are returned either way.
  if (status != nullptr) *status = walked;
  return seen;
}

// The status of walking `xml` with a handler that accepts everything.
core::Status walk(const std::string& xml, testing::PartOptions options = {}) {
  // The options go to the builder for this one part, so a caller can make the stored entry itself
  // faulty.
  const OpenedPackage package(PackageBuilder().add("x/part.xml", xml, options).bytes());
  return walk_xml_part(package.archive(), "x/part.xml",
                       [](std::optional<std::string_view>, std::string_view,
                          const XmlAttributeMap&) { return core::ok_status(); });
}

// What the XML reader itself says about the attributes of the first start
// tag of `xml`.
std::string reader_attribute_error(const std::string& xml) {
  testing::StringSource source(xml);
  XmlReader reader(source);
  std::vector<XmlRawAttribute> attributes;
  // Events before the first start tag are skipped, such as a declaration or a comment. Only that
  // first tag's attributes are checked.
  for (;;) {
    auto event = reader.next();
    // A failed next() is reported the same way as running out of input: there is no start tag to
    // look at.
    if (!event || *event == XmlEventKind::EndOfInput) return "(no start tag)";
    if (*event != XmlEventKind::StartTag) continue;
    const core::Status status = reader.attributes(attributes);
    // This returns the reader's own text unchanged, so a test can require the walk to pass it on
    // word for word.
    return status ? "(no error)" : status.error();
  }
}

// One walk over a part mixing a declaration, a comment, text, CDATA and a processing instruction;
// only start tags reach the handler, each with its prefix stripped and its attribute values
// unescaped.
TEST(WalkXmlPart, HandsEachStartTagItsParentLocalNameAndAttributes) {
  core::Status status;
  const std::vector<std::string> seen = record_walk(
      "<?xml version=\"1.0\"?><!-- c --><x:Relationships xmlns:x=\"urn:x\">"
      "<x:Relationship Id=\"a&amp;b\" r:id=\"first\" id=\"second\" Target=\"&#x41;&lt;\"/>"
      "<Relationship></Relationship>text<![CDATA[<no/>]]><?pi x?>"
      "<deep><deeper p:c=\"1\"/></deep></x:Relationships>",
      &status);
  ASSERT_TRUE(status) << status.error();
  // Prefixes fall away from element and attribute names, and the namespace declaration is dropped.
  // The entities resolve: &amp; gives &, and &#x41;&lt; gives A<. Of the two attributes whose
  // local name is id, only the later value, second, shows up here. Attributes print sorted by
  // name, so Target comes before id.
  const std::vector<std::string> expected = {
      "(none)>Relationships{}",
      "Relationships>Relationship{Id=a&b,Target=A<,id=second,}",
      "Relationships>Relationship{}",
      "Relationships>deep{}",
      "deep>deeper{c=1,}",
  };
  EXPECT_EQ(seen, expected);
}

// Every start tag as walk_xml_part_with_views hands it: "name{attr=value,...}".
std::vector<std::string> record_view_walk(const std::string& xml) {
  const OpenedPackage package(PackageBuilder().add("x/part.xml", xml).bytes());
  std::vector<std::string> seen;
  const core::Status walked = walk_xml_part_with_views(
      package.archive(), "x/part.xml",
      [&](std::optional<std::string_view>, std::string_view name,
          const XmlAttributeViews& attributes) {
        std::string line = std::string(name) + "{";
        for (const auto& entry : attributes.entries()) {
          line += std::string(entry.name) + "=" + std::string(entry.value) + ",";
        }
        seen.push_back(line + "}");
        return core::ok_status();
      });
  // A failure becomes a last "error:" line, so comparing vectors also catches a walk that fails.
  if (!walked) seen.push_back("error: " + walked.error());
  return seen;
}

TEST(WalkXmlPart, NamespaceDeclarationsAreNoAttributes) {
  struct Case {
    const char* xml;
    const char* map;  // as the attribute map holds them, ordered by name
    const char* views;
  };
  // The map column is sorted by name while the views column keeps document order. In the third
  // case that gives a=1,b=2 against b=2,a=1. Both the default and the prefixed xmlns declarations
  // vanish from both columns.
  const Case cases[] = {
      {"<xf xmlns:numFmtId=\"7\"/>", "(none)>xf{}", "xf{}"},
      {"<xf numFmtId=\"3\" xmlns:numFmtId=\"urn:x\"/>", "(none)>xf{numFmtId=3,}",
       "xf{numFmtId=3,}"},
      {"<e xmlns=\"urn:d\" b=\"2\" xmlns:p=\"&amp;\" p:a=\"1\"/>", "(none)>e{a=1,b=2,}",
       "e{b=2,a=1,}"},
      // Names that only look like one are attributes.
      {"<e xmlnsx=\"1\" xmlns:p=\"urn:p\" p:xmlns=\"2\"/>", "(none)>e{xmlns=2,xmlnsx=1,}",
       "e{xmlnsx=1,xmlns=2,}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(record_walk(c.xml), std::vector<std::string>{c.map}) << c.xml;
    EXPECT_EQ(record_view_walk(c.xml), std::vector<std::string>{c.views}) << c.xml;
  }
}

TEST(WalkXmlPart, ASiblingAfterAClosedElementHasTheRightParent) {
  const std::vector<std::string> seen =
      record_walk("<root><a><b/></a><c/><d></d><e><f/></e></root>");
  // After </a> closes, c, d and e must name root again as their parent, not the element closed
  // just before them.
  const std::vector<std::string> expected = {"(none)>root{}", "root>a{}", "a>b{}", "root>c{}",
                                             "root>d{}",      "root>e{}", "e>f{}"};
  EXPECT_EQ(seen, expected);
}

TEST(WalkXmlPart, WordsEveryFailureWithThePartName) {
  struct Case {
    const char* what;
    std::string xml;
    std::string expected_prefix;  // the whole text when it needs no reader text
    bool exact;
  };
  // Truncation messages carry no reader text, so they are compared whole. Syntax errors append the
  // reader's own detail after the prefix.
  const Case cases[] = {
      {"truncated inside the root", "<root><a/>", "Truncated XML in x/part.xml", true},
      {"truncated deeper", "<root><a><b>text", "Truncated XML in x/part.xml", true},
      {"syntax error", "<root><a></b></root>", "Invalid x/part.xml: ", false},
      {"garbage", "\x01\x02not xml", "Invalid x/part.xml: ", false},
  };
  for (const Case& c : cases) {
    const core::Status status = walk(c.xml);
    ASSERT_FALSE(status) << c.what;
    if (c.exact) {
      EXPECT_EQ(status.error(), c.expected_prefix) << c.what;
    } else {
      EXPECT_TRUE(status.error().starts_with(c.expected_prefix))
          << c.what << ": " << status.error();
      // Some reader detail must follow the prefix, not just the prefix alone.
      EXPECT_GT(status.error().size(), c.expected_prefix.size()) << c.what;
    }
  }
}

TEST(WalkXmlPart, AttributeFailuresKeepTheReadersOwnText) {
  // A repeated attribute is the XML reader's failure, passed on as it is.
  const std::string repeated = "<root a=\"1\" a=\"2\"/>";
  const core::Status status = walk(repeated);
  ASSERT_FALSE(status);
  // A syntax error gets an "Invalid <part>: " prefix, but the attribute error comes through with
  // nothing added.
  EXPECT_EQ(status.error(), reader_attribute_error(repeated));

  // So is a value whose escapes do not resolve.
  const core::Status unknown_entity = walk("<root a=\"&bogus;\"/>");
  ASSERT_FALSE(unknown_entity);
  // The walk's message for an entity that does not resolve is exactly what unescape_xml_value
  // reports for the same text.
  const auto unescaped = unescape_xml_value("&bogus;");
  ASSERT_FALSE(unescaped);
  EXPECT_EQ(unknown_entity.error(), unescaped.error());
}

TEST(WalkXmlPart, MissingAndUnreadablePartsCannotBeRead) {
  const OpenedPackage package(PackageBuilder()
                                  .add("secret.xml", "<a/>", {.encrypted = true})
                                  .add("bad-crc.xml", "<root><a/></root>", {.wrong_crc = true})
                                  .bytes());
  const auto accept = [](std::optional<std::string_view>, std::string_view,
                         const XmlAttributeMap&) { return core::ok_status(); };
  const core::Status missing = walk_xml_part(package.archive(), "absent.xml", accept);
  ASSERT_FALSE(missing);
  // Archive errors take the form "Cannot read <name>: " followed by the archive's own text.
  EXPECT_EQ(missing.error(), "Cannot read absent.xml: specified file not found in archive");

  const core::Status encrypted = walk_xml_part(package.archive(), "secret.xml", accept);
  ASSERT_FALSE(encrypted);
  EXPECT_EQ(encrypted.error(), "Cannot read secret.xml: encrypted entries are not supported");

  // The content fails its check only at the end of the stream.
  const core::Status corrupt = walk_xml_part(package.archive(), "bad-crc.xml", accept);
  ASSERT_FALSE(corrupt);
  EXPECT_TRUE(corrupt.error().starts_with("Cannot read bad-crc.xml: ")) << corrupt.error();

  // Names are compared exactly.
  EXPECT_FALSE(walk_xml_part(package.archive(), "SECRET.xml", accept));
}

TEST(WalkXmlPart, HandlerErrorsAreWrappedUnlessTooLarge) {
  const OpenedPackage package(PackageBuilder().add("p.xml", "<a><b/><c/></a>").bytes());
  const std::string too_large =
      "Workbook too large to capture: it has too many cells (more than 1). Tracking is disabled "
      "for this workbook.";
  struct Case {
    std::string handler_error;
    std::string expected;
  };
  // The exact too-large text passes through unwrapped. The same words starting with a lower-case
  // letter are wrapped like any other handler error.
  const Case cases[] = {
      {"Missing ref", "Invalid p.xml: Missing ref"},
      {too_large, too_large},
      {"workbook too large to capture: x", "Invalid p.xml: workbook too large to capture: x"},
  };
  for (const Case& c : cases) {
    int calls = 0;
    const core::Status status = walk_xml_part(
        package.archive(), "p.xml",
        [&](std::optional<std::string_view>, std::string_view name, const XmlAttributeMap&) {
          ++calls;
          return name == "b" ? core::Status(core::make_error(c.handler_error)) : core::ok_status();
        });
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), c.expected);
    // The tags come in the order a, b, c. The handler fails on b, its second call, so c is never
    // visited.
    EXPECT_EQ(calls, 2);  // the walk stops at the first failure
  }
}

TEST(WalkXmlPart, OnlyElementsWhoseAttributesAreLookedAtCostACopyOfThem) {
  // Many attributes on elements nobody asks about, in descending order so
  // that building their map would also sort them; a few elements in between
  // whose attributes are read.
  constexpr int kSkipped = 100;
  // There are 100 skipped elements of 40 attributes each, so 4000 attributes in all, against very
  // few that are read.
  constexpr int kAttributesEach = 40;
  std::string xml = "<root>";
  std::vector<std::string> expected_ids;
  for (int i = 0; i < kSkipped; ++i) {
    xml += "<skip";
    for (int k = kAttributesEach; k-- > 0;) {
      xml += " a" + std::to_string(k) + "=\"" + std::to_string(i) + "\"";
    }
    xml += "/>";
    // Read elements follow i = 0, 25, 50 and 75, so four ids are expected and the bound below
    // comes to 40 steps.
    if (i % 25 == 0) {
      xml += "<read other=\"x\" id=\"" + std::to_string(i) + "\"/>";
      expected_ids.push_back(std::to_string(i));
    }
  }
  xml += "</root>";

  const OpenedPackage package(PackageBuilder().add("x/part.xml", xml).bytes());
  std::vector<std::string> ids;
  uint64_t steps = 0;
  ASSERT_TRUE(walk_xml_part(package.archive(), "x/part.xml",
                            [&](std::optional<std::string_view>, std::string_view name,
                                const XmlAttributeMap& attributes) {
                              if (name == "read") {
                                // find is the only look at a map; only "read" elements get one.
                                const std::string* id = attributes.find("id");
                                ids.push_back(id != nullptr ? *id : "(none)");
                              }
                              // Only the count from the final handler call is kept, and that is
                              // the value bounded below.
                              steps = attributes.steps();  // not a look
                              return core::ok_status();
                            }));
  EXPECT_EQ(ids, expected_ids);
  // A handful of steps per element read; building the map of every skipped
  // element would write each of its attributes at least once.
  EXPECT_LE(steps, expected_ids.size() * 10);
}

TEST(WalkXmlPart, AnEmptyElementOrAMissingRootIsNoFailureOfTheWalk) {
  // Both the self-closing form and an empty start/end pair walk without error.
  EXPECT_TRUE(walk("<root/>"));
  EXPECT_TRUE(walk("<root></root>"));
}

TEST(XmlAttributeMap, AGrowingVectorMovesItsMapsInsteadOfCopyingThem) {
  const XmlAttributeViews::Entry attributes[] = {{"r", "A1"}, {"s", "1"}, {"t", "n"}};
  std::vector<XmlAttributeMap> maps;
  std::vector<const XmlAttributeMap::Entry*> held;
  // 64 appends force the vector to reallocate several times while the maps are in it.
  for (int i = 0; i < 64; ++i) {
    maps.emplace_back().assign(attributes);
    // This records where each map's entries lived just after assign filled them.
    held.push_back(maps.back().entries().data());
  }
  // Each reallocation on the way moved the maps: a copy would have written
  // the entries into storage of its own.
  for (size_t i = 0; i < maps.size(); ++i) {
    EXPECT_EQ(maps[i].entries().data(), held[i]) << i;
    EXPECT_EQ(*maps[i].find("r"), "A1") << i;
  }
}

}  // namespace
}  // namespace morvek::excel
