/*
 * Tests find_vba_project, which follows the workbook's VBA project relationship to a compound-file
 * part, opens it with VbaProjectReader and returns each module's name and source in a VbaCapture.
 * Each test assembles a package from content types, workbook relationships and optional parts,
 * then opens it and runs the finder. The captured flag separates a complete result from one the
 * finder gave up on. A workbook with no sign of a project is captured with no modules. A failure,
 * or a hint of a project that no relationship reaches, gives captured false and no modules.
 */
#include "excel-parser/workbook_vba.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "excel-parser/tests/package_builder.h"
#include "excel-parser/tests/vba_project_builder.h"
#include "excel-parser/tests/workbook_fixture.h"
#include "excel-parser/vba_project.h"

namespace morvek::excel {
namespace {

using testing::kVbaType;
using testing::kWorksheetType;
using testing::OpenedPackage;
using testing::PackageBuilder;
using testing::PartOptions;
using testing::relationship;
using testing::relationships_part;
using testing::VbaModuleFixture;
using testing::VbaProjectFixture;

// A worksheet relationship placed beside the VBA one, so the finder must pick the VBA relationship
// out of several.
const std::string kSheetRelationship =
    relationship("rId1", kWorksheetType, "worksheets/sheet1.xml");

// Declares only the xml Default, so no VBA content type is present unless inner adds one.
std::string content_types(const std::string& inner = "") {
  return "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>" +
         inner + "</Types>";
}

// Each module's stream name equals its name. Its source is the VB_Name attribute plus an empty
// Sub, so a test can compare extracted code exactly.
std::string project_of(const std::vector<std::string>& names) {
  VbaProjectFixture project;
  for (const std::string& name : names) {
    VbaModuleFixture module;
    module.name = name;
    // Widening each char to char16_t is enough because these names are ASCII.
    module.stream = std::u16string(name.begin(), name.end());
    module.source = "Attribute VB_Name = \"" + name + "\"\r\nSub " + name + "()\r\nEnd Sub\r\n";
    project.modules.push_back(module);
  }
  return testing::build_vba_project(project);
}

// A package with content types, the given workbook relationships and parts.
PackageBuilder package_with(const std::string& relationships) {
  PackageBuilder package;
  package.add("[Content_Types].xml", content_types());
  package.add("xl/_rels/workbook.xml.rels", relationships_part(relationships));
  return package;
}

// A space follows every name, so an empty capture gives "" and order shows up in one comparison.
std::string module_names(const VbaCapture& capture) {
  std::string names;
  for (const VbaModule& module : capture.modules) names += module.name + " ";
  return names;
}

// Opens the built bytes and runs the finder on the resulting archive.
VbaCapture find(const PackageBuilder& builder) {
  const OpenedPackage package(builder.bytes());
  return find_vba_project(package.archive());
}

// Names come back sorted by bytes: upper case precedes lower case, and "Module10" precedes
// "Module2". Each of the three target spellings resolves to xl/vbaProject.bin.
TEST(FindVbaProject, ReadsEveryModuleInByteOrderOfTheirNames) {
  const std::string project = project_of({"modFormat", "ThisWorkbook", "Module2", "Module10"});
  for (const char* target : {"vbaProject.bin", "/xl/vbaProject.bin", "./vbaProject.bin"}) {
    PackageBuilder builder =
        package_with(kSheetRelationship + relationship("rId2", kVbaType, target));
    builder.add("xl/vbaProject.bin", project);
    const VbaCapture capture = find(builder);
    EXPECT_TRUE(capture.captured) << target;
    EXPECT_EQ(module_names(capture), "Module10 Module2 ThisWorkbook modFormat ") << target;
  }
  PackageBuilder builder =
      package_with(kSheetRelationship + relationship("rId2", kVbaType, "vbaProject.bin"));
  builder.add("xl/vbaProject.bin", project);
  const VbaCapture capture = find(builder);
  // In sorted order the second module is Module2, whose source must round-trip exactly as
  // project_of wrote it.
  ASSERT_EQ(capture.modules.size(), 4u);
  EXPECT_EQ(capture.modules[1].code,
            "Attribute VB_Name = \"Module2\"\r\nSub Module2()\r\nEnd Sub\r\n");
}

// No relationship, no part and no content type: captured is true with nothing in it, which differs
// from a failure.
TEST(FindVbaProject, AWorkbookWithoutAnySignOfAProjectHasNone) {
  const VbaCapture capture = find(package_with(kSheetRelationship));
  EXPECT_TRUE(capture.captured);
  EXPECT_TRUE(capture.modules.empty());
}

// Two groups of cases. In the first, the relationship or the part can't be used. In the second,
// there are signs of a project that no relationship leads to. Both must give captured false, never
// an empty but complete capture.
TEST(FindVbaProject, EveryProblemGivesNoModulesNotCaptured) {
  const std::string project = project_of({"Module1"});
  struct Case {
    const char* what;
    PackageBuilder package;
  };
  std::vector<Case> cases;
  // Every package built here holds a valid project at xl/vbaProject.bin, so the failure comes from
  // the relationships alone.
  auto with_project = [&](const std::string& relationships) {
    PackageBuilder builder = package_with(relationships);
    builder.add("xl/vbaProject.bin", project);
    return builder;
  };
  cases.push_back({"two project relationships, one target",
                   with_project(relationship("rId1", kVbaType, "vbaProject.bin") +
                                relationship("rId2", kVbaType, "vbaProject.bin"))});
  cases.push_back({"external", with_project(relationship("rId1", kVbaType, "vbaProject.bin",
                                                         "TargetMode=\"External\""))});
  cases.push_back(
      {"target mode in lower case",
       with_project(relationship("rId1", kVbaType, "vbaProject.bin", "TargetMode=\"internal\""))});
  cases.push_back(
      {"no target", with_project("<Relationship Id=\"rId1\" Type=\"" + kVbaType + "\"/>")});
  cases.push_back({"target escapes the package",
                   with_project(relationship("rId1", kVbaType, "../../vbaProject.bin"))});
  // The relationship points at xl/vba.bin, which is absent from the package.
  cases.push_back({"target missing", package_with(relationship("rId1", kVbaType, "vba.bin"))});
  // The relationships part is replaced by one whose Relationship element is never closed.
  cases.push_back({"relationships truncated",
                   with_project("").set("xl/_rels/workbook.xml.rels",
                                        "<Relationships><Relationship Id=\"rId1\" Type=\"" +
                                            kVbaType + "\" Target=\"vbaProject.bin\">")});
  cases.push_back({"relationships missing", with_project("").remove("xl/_rels/workbook.xml.rels")});
  cases.push_back(
      {"part the reader rejects", package_with(relationship("rId1", kVbaType, "vbaProject.bin"))
                                      .add("xl/vbaProject.bin", "not a compound file")});
  cases.push_back(
      {"part encrypted", package_with(relationship("rId1", kVbaType, "vbaProject.bin"))
                             .add("xl/vbaProject.bin", project, PartOptions{.encrypted = true})});
  // Signs of a project that no relationship reaches.
  cases.push_back({"project part without a relationship", with_project(kSheetRelationship)});
  // A part named vbaProject.bin in another folder counts as a sign of a project, even when empty.
  cases.push_back({"project part elsewhere",
                   package_with(kSheetRelationship).add("custom/vbaProject.bin", "")});
  // An Override declaring the VBA content type for some other part also counts as an unreached
  // project.
  cases.push_back(
      {"content type override",
       package_with(kSheetRelationship)
           .set("[Content_Types].xml",
                content_types("<Override PartName=\"/xl/macros.bin\" "
                              "ContentType=\"application/vnd.ms-office.vbaProject\"/>"))});
  cases.push_back(
      {"content type default",
       package_with(kSheetRelationship)
           .set("[Content_Types].xml",
                content_types("<Default Extension=\"bin\" "
                              "ContentType=\"application/vnd.ms-office.vbaProject\"/>"))});
  // Without [Content_Types].xml the finder can't rule out a declared project, so it does not
  // report an empty capture.
  cases.push_back(
      {"content types unreadable", package_with(kSheetRelationship).remove("[Content_Types].xml")});
  for (Case& c : cases) {
    const VbaCapture capture = find(c.package);
    EXPECT_FALSE(capture.captured) << c.what;
    EXPECT_TRUE(capture.modules.empty()) << c.what;
  }
}

// A single unreadable module fails the whole capture instead of returning just the readable ones.
TEST(FindVbaProject, AModuleThatCannotBeReadDropsThemAll) {
  VbaProjectFixture project;
  VbaModuleFixture good;
  good.name = "Good";
  good.stream = u"Good";
  good.source = "Sub A()\r\nEnd Sub\r\n";
  VbaModuleFixture bad = good;
  bad.name = "Bad";
  bad.stream = u"Bad";
  bad.compressed = std::string("\x01\xB0\x00", 3);  // a chunk that claims more than it holds
  project.modules = {good, bad};
  const std::string bytes = testing::build_vba_project(project);
  // The project itself opens; only the one module's source fails.
  auto reader = VbaProjectReader::open(bytes);
  ASSERT_TRUE(reader) << reader.error();
  EXPECT_TRUE(reader->module_source("Good"));
  EXPECT_FALSE(reader->module_source("Bad"));
  PackageBuilder builder = package_with(relationship("rId1", kVbaType, "vbaProject.bin"));
  builder.add("xl/vbaProject.bin", bytes);
  const VbaCapture capture = find(builder);
  EXPECT_FALSE(capture.captured);
  EXPECT_TRUE(capture.modules.empty());
}

// kMaxVbaProjectBytes is an inclusive limit: a part of exactly that size is read, and one byte
// more is refused.
TEST(FindVbaProject, ReadsAProjectPartUpTo16MiB) {
  std::string project = project_of({"Module1"});
  // Sectors past the end of every chain are never read: padding makes the
  // part as large as the test needs without changing the project.
  project.resize(kMaxVbaProjectBytes, '\0');
  PackageBuilder at_limit = package_with(relationship("rId1", kVbaType, "vbaProject.bin"));
  at_limit.add("xl/vbaProject.bin", project);
  const VbaCapture read = find(at_limit);
  EXPECT_TRUE(read.captured);
  EXPECT_EQ(module_names(read), "Module1 ");

  // One more byte goes past the limit.
  project.push_back('\0');
  PackageBuilder over = package_with(relationship("rId1", kVbaType, "vbaProject.bin"));
  over.add("xl/vbaProject.bin", project);
  EXPECT_FALSE(find(over).captured);

  // The declared size is believed before anything is read.
  PackageBuilder declared = package_with(relationship("rId1", kVbaType, "vbaProject.bin"));
  // The project here is small and valid, so the refusal can only come from the size the entry
  // declares.
  declared.add("xl/vbaProject.bin", project_of({"Module1"}),
               PartOptions{.declared_size = kMaxVbaProjectBytes + 1});
  EXPECT_FALSE(find(declared).captured);
}

}  // namespace
}  // namespace morvek::excel
