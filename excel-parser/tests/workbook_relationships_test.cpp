/*
 * Tests two readers of a workbook package built in memory. read_workbook_relationships scans
 * xl/_rels/workbook.xml.rels for a single VBA project relationship and resolves its target against
 * the xl/ folder. content_types_declare_vba reports whether [Content_Types].xml names the VBA
 * project content type. Each case builds a package with PackageBuilder, opens it through
 * OpenedPackage and calls a reader on its archive. Results are turned into plain strings or flags,
 * so one table row states the whole expectation, error text included.
 */
#include "excel-parser/workbook_relationships.h"

#include <gtest/gtest.h>

#include <string>

#include "excel-parser/tests/package_builder.h"
#include "excel-parser/tests/workbook_fixture.h"

namespace morvek::excel {
namespace {

using testing::kVbaType;
using testing::OpenedPackage;
using testing::PackageBuilder;
using testing::relationship;
using testing::relationships_part;

// The VBA target found, "(none)", or "error: " and the text.
std::string vba_target_of(const std::string& relationships_xml) {
  // The package holds nothing but the relationships part, so any error text comes from that part.
  // Error, target and absence are folded into one string so a table row can check all three with a
  // single comparison.
  const OpenedPackage package(
      PackageBuilder().add("xl/_rels/workbook.xml.rels", relationships_xml).bytes());
  // A successful read with no VBA relationship leaves this empty, and value_or then gives
  // "(none)".
  std::optional<std::string> target;
  const core::Status status = read_workbook_relationships(package.archive(), target);
  // On failure whatever target holds is ignored and only the error text is returned.
  if (!status) return "error: " + status.error();
  return target.value_or("(none)");
}

TEST(ReadWorkbookRelationships, FindsTheVbaProjectTarget) {
  // Errors about the part's content carry this prefix. The truncated-XML case has different
  // wording, so it is written out in full.
  const std::string prefix = "error: Invalid xl/_rels/workbook.xml.rels: ";
  const std::string sheet = relationship("rId1", testing::kWorksheetType, "worksheets/sheet1.xml");
  struct Case {
    const char* what;
    std::string xml;
    std::string expected;
  };
  // Targets resolve against xl/: "vbaProject.bin" becomes "xl/vbaProject.bin", and
  // "/xl/vbaProject.bin" names the same part from the package root. Only Relationship elements
  // directly under a Relationships root count, matched by local name, and Type is compared
  // case-sensitively. Any TargetMode but exactly "Internal" counts as external. Two VBA
  // relationships are refused even when they name the same part.
  const Case cases[] = {
      {"no VBA relationship", relationships_part(sheet), "(none)"},
      {"self-closing", relationships_part(sheet + relationship("rId2", kVbaType, "vbaProject.bin")),
       "xl/vbaProject.bin"},
      {"with an end tag",
       relationships_part("<Relationship Id=\"rId2\" Type=\"" + kVbaType +
                          "\" Target=\"vbaProject.bin\"></Relationship>"),
       "xl/vbaProject.bin"},
      {"absolute target", relationships_part(relationship("rId2", kVbaType, "/xl/vbaProject.bin")),
       "xl/vbaProject.bin"},
      {"prefixed names",
       "<x:Relationships xmlns:x=\"urn:x\"><x:Relationship x:Type=\"" + kVbaType +
           "\" Target=\"macros/p.bin\"/></x:Relationships>",
       "xl/macros/p.bin"},
      {"TargetMode Internal",
       relationships_part(
           relationship("rId2", kVbaType, "vbaProject.bin", "TargetMode=\"Internal\"")),
       "xl/vbaProject.bin"},
      {"the Type suffix is case-sensitive",
       relationships_part(relationship("rId2", "urn:x/VBAProject", "vbaProject.bin")), "(none)"},
      {"no Type", relationships_part("<Relationship Id=\"rId2\" Target=\"vbaProject.bin\"/>"),
       "(none)"},
      {"under a root of another name",
       "<Other>" + relationship("rId2", kVbaType, "vbaProject.bin") + "</Other>", "(none)"},
      {"nested deeper",
       relationships_part("<Group>" + relationship("rId2", kVbaType, "vbaProject.bin") +
                          "</Group>"),
       "(none)"},
      {"two, even naming one target",
       relationships_part(relationship("rId2", kVbaType, "vbaProject.bin") +
                          relationship("rId3", kVbaType, "vbaProject.bin")),
       prefix + "Ambiguous VBA project relationship"},
      {"External",
       relationships_part(
           relationship("rId2", kVbaType, "vbaProject.bin", "TargetMode=\"External\"")),
       prefix + "External VBA project relationship"},
      {"internal in lower case",
       relationships_part(
           relationship("rId2", kVbaType, "vbaProject.bin", "TargetMode=\"internal\"")),
       prefix + "External VBA project relationship"},
      {"no Target", relationships_part("<Relationship Id=\"rId2\" Type=\"" + kVbaType + "\"/>"),
       prefix + "Missing Target"},
      {"escaping target", relationships_part(relationship("rId2", kVbaType, "../../vba.bin")),
       prefix + "Relationship escapes package"},
      {"truncated after the relationship",
       "<Relationships>" + relationship("rId2", kVbaType, "vbaProject.bin"),
       "error: Truncated XML in xl/_rels/workbook.xml.rels"},
  };
  // The case description goes into the failure message so a failing row can be told apart.
  for (const Case& c : cases) EXPECT_EQ(vba_target_of(c.xml), c.expected) << c.what;
}

// A missing relationships part is an error, not "no project". Its text puts the part name before
// the archive's not-found message.
TEST(ReadWorkbookRelationships, AMissingPartCannotBeRead) {
  const OpenedPackage package(PackageBuilder().add("xl/workbook.xml", "<workbook/>").bytes());
  std::optional<std::string> target;
  const core::Status status = read_workbook_relationships(package.archive(), target);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(),
            "Cannot read xl/_rels/workbook.xml.rels: specified file not found in archive");
}

// ContentType is matched by local name on any element at any depth. The whole value is compared
// exactly and case-sensitively, so a longer type or a different case does not match.
TEST(ContentTypesDeclareVba, LooksAtEveryElement) {
  const std::string vba = "application/vnd.ms-office.vbaProject";
  struct Case {
    const char* what;
    std::string xml;
    bool expected;
  };
  const Case cases[] = {
      {"Override",
       "<Types><Default Extension=\"xml\" ContentType=\"application/xml\"/>"
       "<Override PartName=\"/xl/vbaProject.bin\" ContentType=\"" +
           vba + "\"/></Types>",
       true},
      {"Default", "<Types><Default Extension=\"bin\" ContentType=\"" + vba + "\"/></Types>", true},
      {"any element, any depth", "<a><b><c x:ContentType=\"" + vba + "\"/></b></a>", true},
      {"other letter case",
       "<Types><Default Extension=\"bin\" ContentType=\"application/vnd.ms-office.VBAProject\"/>"
       "</Types>",
       false},
      {"a longer type", "<Types><Default Extension=\"bin\" ContentType=\"" + vba + ".x\"/></Types>",
       false},
      {"none", "<Types/>", false},
  };
  // Each case gets its own package holding only the content types part.
  for (const Case& c : cases) {
    const OpenedPackage package(PackageBuilder().add("[Content_Types].xml", c.xml).bytes());
    // Starts false so a true result can only come from the reader.
    bool declares = false;
    const core::Status status = content_types_declare_vba(package.archive(), declares);
    ASSERT_TRUE(status) << c.what << ": " << status.error();
    EXPECT_EQ(declares, c.expected) << c.what;
  }
}

// When nothing matches, the reader leaves the flag as it was and does not reset it to false. A
// Default without ContentType therefore keeps a true flag true.
TEST(ContentTypesDeclareVba, NeverClearsTheFlagAndReportsWalkFailures) {
  const OpenedPackage package(
      PackageBuilder().add("[Content_Types].xml", "<Types><Default/></Types>").bytes());
  bool declares = true;
  ASSERT_TRUE(content_types_declare_vba(package.archive(), declares));
  EXPECT_TRUE(declares);

  // The root is never closed, so the walk fails with a truncation error naming the part.
  const OpenedPackage truncated(
      PackageBuilder().add("[Content_Types].xml", "<Types><Default/>").bytes());
  const core::Status status = content_types_declare_vba(truncated.archive(), declares);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "Truncated XML in [Content_Types].xml");

  // An archive without the content types part gives an error rather than a false flag.
  const OpenedPackage missing(PackageBuilder().add("a.xml", "<a/>").bytes());
  const core::Status absent = content_types_declare_vba(missing.archive(), declares);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), "Cannot read [Content_Types].xml: specified file not found in archive");
}

}  // namespace
}  // namespace morvek::excel
