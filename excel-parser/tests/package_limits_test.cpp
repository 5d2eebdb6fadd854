// The package check: entry count, expanded sizes of each part and of all,
// and the order in which the checks run when a workbook's bytes are opened.

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "excel-parser/capture_limits.h"
#include "excel-parser/tests/package_builder.h"
#include "excel-parser/tests/too_large_text.h"
#include "excel-parser/tests/utf16_text.h"
#include "excel-parser/tests/workbook_fixture.h"

namespace morvek::excel {
namespace {

using testing::OpenedPackage;
using testing::PackageBuilder;
using testing::PartOptions;

using testing::kMiB;
using testing::too_large;

// Small limits, so that every boundary is a few bytes of test data.
CaptureLimits small_limits() {
  CaptureLimits limits;
  limits.max_parts = 5;
  limits.max_part_bytes = 1000;
  limits.max_shared_strings_bytes = 500;
  limits.max_expanded_bytes = 3000;
  return limits;
}

struct Part {
  std::string name;
  size_t size;
  PartOptions options = {};
};

std::string check(const std::vector<Part>& parts, const CaptureLimits& limits) {
  PackageBuilder builder;
  for (const Part& part : parts) builder.add(part.name, std::string(part.size, 'x'), part.options);
  const OpenedPackage package(builder.bytes());
  const core::Status status = check_package_limits(package.archive(), limits);
  return status ? "ok" : status.error();
}

const std::string kSheet = "xl/worksheets/sheet1.xml";
const std::string kSheet2 = "xl/worksheets/sheet2.xml";
const std::string kSheet3 = "xl/worksheets/sheet3.xml";

TEST(CheckPackageLimits, ComparesEachPartWithItsLimit) {
  const std::string one_part =
      too_large("the part " + kSheet + " expands to more than 1000 bytes.");
  const std::string shared = too_large("its shared text expands to more than 500 bytes.");
  struct Case {
    const char* what;
    std::vector<Part> parts;
    std::string expected;
  };
  const Case cases[] = {
      {"a part at its limit", {{kSheet, 1000}}, "ok"},
      {"a part one byte over", {{kSheet, 1001}}, one_part},
      {"stored rather than deflated", {{kSheet, 1001, {.stored = true}}}, one_part},
      {"shared strings at their limit", {{"xl/sharedStrings.xml", 500}}, "ok"},
      {"shared strings one byte over", {{"xl/sharedStrings.xml", 501}}, shared},
      {"shared strings in other letter case", {{"XL/SHAREDSTRINGS.XML", 501}}, shared},
      {"a worksheet over the shared-strings limit", {{kSheet, 900}}, "ok"},
      {"declared small, expands past the limit", {{kSheet, 1200, {.declared_size = 10}}}, one_part},
      {"declared past the limit, never inflated", {{kSheet, 5, {.declared_size = 1001}}}, one_part},
      {"declared at the limit, expands to it", {{kSheet, 1000, {.declared_size = 1000}}}, "ok"},
      {"an encrypted entry is skipped",
       {{kSheet, 5000, {.declared_size = 5000, .encrypted = true}}},
       "ok"},
      {"a part that fails its CRC still passes", {{kSheet, 900, {.wrong_crc = true}}}, "ok"},
      {"empty parts and folders", {{"xl/", 0}, {kSheet, 0}}, "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(check(c.parts, small_limits()), c.expected) << c.what;
}

TEST(CheckPackageLimits, ComparesTheRunningTotalWithTheWholeLimit) {
  const std::string whole = too_large("its contents expand to more than 3000 bytes.");
  struct Case {
    const char* what;
    std::vector<Part> parts;
    std::string expected;
  };
  const Case cases[] = {
      {"exactly the whole limit", {{kSheet, 1000}, {kSheet2, 1000}, {kSheet3, 1000}}, "ok"},
      {"one byte more", {{kSheet, 1000}, {kSheet2, 1000}, {kSheet3, 1000}, {"a", 1}}, whole},
      {"the part's own limit is named first",
       {{kSheet, 1000}, {kSheet2, 1000}, {kSheet3, 1001}},
       too_large("the part " + kSheet3 + " expands to more than 1000 bytes.")},
      {"bytes read before a CRC failure count",
       {{kSheet, 1000, {.wrong_crc = true}}, {kSheet2, 1000}, {kSheet3, 1001 - 1}, {"a", 1}},
       whole},
      {"a lying declared size is no way around the total",
       {{kSheet, 1000, {.declared_size = 1}},
        {kSheet2, 1000, {.declared_size = 1}},
        {kSheet3, 1000, {.declared_size = 1}},
        {"a", 1, {.declared_size = 0}}},
       whole},
      {"encrypted entries add nothing",
       {{kSheet, 1000}, {kSheet2, 1000}, {kSheet3, 1000}, {"e", 9, {.encrypted = true}}},
       "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(check(c.parts, small_limits()), c.expected) << c.what;
}

TEST(CheckPackageLimits, ChargesAUtf16PartAtTheSizeOfItsUtf8Form) {
  using testing::utf16;
  using testing::utf16_unit;
  const std::string one_part =
      too_large("the part " + kSheet + " expands to more than 1000 bytes.");
  const auto cjk = [](size_t n) {
    std::string text;
    for (size_t k = 0; k < n; ++k) text += "\xE4\xB8\xAD";  // U+4E2D: 3 bytes, 2 in UTF-16
    return text;
  };
  constexpr Utf16Order kLE = Utf16Order::LittleEndian;
  constexpr Utf16Order kBE = Utf16Order::BigEndian;
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> parts;
    std::string expected;
  };
  const Case cases[] = {
      {"999 bytes as UTF-8, 668 as UTF-16", {{kSheet, utf16(cjk(333), kLE, true)}}, "ok"},
      {"1002 bytes as UTF-8, 670 as UTF-16", {{kSheet, utf16(cjk(334), kLE, true)}}, one_part},
      {"big-endian", {{kSheet, utf16(cjk(334), kBE, true)}}, one_part},
      {"told by its declaration", {{kSheet, utf16("<?a?>" + cjk(332), kLE, false)}}, one_part},
      {"the same, big-endian", {{kSheet, utf16("<?a?>" + cjk(332), kBE, false)}}, one_part},
      {"ASCII in UTF-16 is charged at its own size",
       {{kSheet, utf16(std::string(500, 'x'), kLE, true)}},
       one_part},
      {"shared strings",
       {{"xl/sharedStrings.xml", utf16(cjk(167), kLE, true)}},
       too_large("its shared text expands to more than 500 bytes.")},
      {"malformed UTF-16 counts up to the fault",
       {{kSheet,
         utf16(cjk(100), kLE, true) + utf16_unit(0xDC00, kLE) + utf16(cjk(300), kLE, false)}},
       "ok"},
      {"not UTF-16 without a mark or a declaration",
       {{kSheet, utf16("<a>" + cjk(400), kLE, false)}},
       "ok"},
      {"the whole limit",
       {{kSheet, utf16(cjk(333), kLE, true)},
        {kSheet2, utf16(cjk(333), kLE, true)},
        {kSheet3, utf16(cjk(333), kBE, true)},
        {"a", "1234"}},
       too_large("its contents expand to more than 3000 bytes.")},
  };
  for (const Case& c : cases) {
    PackageBuilder builder;
    for (const auto& [name, content] : c.parts) builder.add(name, content);
    const OpenedPackage package(builder.bytes());
    const core::Status status = check_package_limits(package.archive(), small_limits());
    EXPECT_EQ(status ? "ok" : status.error(), c.expected) << c.what;
  }
}

TEST(CheckPackageLimits, StreamsPartsLargerThanTheBuffer) {
  // Several reads of the 64 KiB buffer make up each of these parts; the total
  // is crossed in the middle of the second one.
  CaptureLimits limits;
  limits.max_part_bytes = 200'000;
  limits.max_expanded_bytes = 300'000;
  EXPECT_EQ(check({{kSheet, 200'000}}, limits), "ok");
  EXPECT_EQ(check({{kSheet, 200'001}}, limits),
            too_large("the part " + kSheet + " expands to more than 200000 bytes."));
  EXPECT_EQ(check({{kSheet, 150'000}, {kSheet2, 150'000}}, limits), "ok");
  EXPECT_EQ(check({{kSheet, 150'000}, {kSheet2, 150'001}}, limits),
            too_large("its contents expand to more than 300000 bytes."));
}

TEST(CheckPackageLimits, CountsEntriesBeforeReadingAny) {
  std::vector<Part> five;
  for (const char* name : {"p0", "p1", "p2", "p3", "p4"}) five.push_back({name, 1});
  EXPECT_EQ(check(five, small_limits()), "ok");
  five.push_back({"p5/", 0});  // a folder counts like any entry
  EXPECT_EQ(check(five, small_limits()), too_large("it holds 6 parts and the limit is 5."));
}

TEST(CheckPackageLimits, DefaultLimitsNameTheirSizes) {
  // Declared sizes alone decide these, so nothing large is built.
  const CaptureLimits defaults;
  EXPECT_EQ(check({{"xl/sharedStrings.xml", 10, {.declared_size = 300 * kMiB}}}, defaults),
            too_large("its shared text expands to more than 256 MB."));
  EXPECT_EQ(check({{kSheet, 10, {.declared_size = 300 * kMiB}}}, defaults), "ok");
  EXPECT_EQ(check({{kSheet, 10, {.declared_size = 600 * kMiB}}}, defaults),
            too_large("the part " + kSheet + " expands to more than 512 MB."));
}

TEST(OpenPackageChecked, ChecksTheFileSizeFirst) {
  const std::string bytes = PackageBuilder().add("a.xml", "<a/>").bytes();
  CaptureLimits limits = small_limits();
  limits.max_file_bytes = bytes.size();
  EXPECT_TRUE(open_package_checked(bytes, limits));
  limits.max_file_bytes = bytes.size() - 1;
  auto refused = open_package_checked(bytes, limits);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            too_large("the file is " + std::to_string(bytes.size()) + " bytes and the limit is " +
                      std::to_string(bytes.size() - 1) + " bytes."));
}

TEST(OpenPackageChecked, RefusesADeclaredEntryCountBeforeParsingTheDirectory) {
  // Nothing but an end record declaring 100,001 entries: there is no central
  // directory to parse, and the count alone refuses the package.
  auto refused = open_package_checked(testing::end_record_declaring(100'001), CaptureLimits{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), too_large("it holds 100,001 parts and the limit is 100,000."));

  auto allowed = open_package_checked(testing::end_record_declaring(100'000), CaptureLimits{});
  ASSERT_FALSE(allowed);
  EXPECT_TRUE(allowed.error().starts_with("Failed to open Excel archive: ")) << allowed.error();
}

TEST(OpenPackageChecked, WrapsArchiveErrorsAndRunsThePackageCheck) {
  auto garbage = open_package_checked("not a zip archive at all", CaptureLimits{});
  ASSERT_FALSE(garbage);
  EXPECT_TRUE(garbage.error().starts_with("Failed to open Excel archive: ")) << garbage.error();
  EXPECT_FALSE(is_too_large_error(garbage.error()));

  const std::string bytes = PackageBuilder().add(kSheet, std::string(1001, ' ')).bytes();
  auto oversized = open_package_checked(bytes, small_limits());
  ASSERT_FALSE(oversized);
  EXPECT_EQ(oversized.error(),
            too_large("the part " + kSheet + " expands to more than 1000 bytes."));

  auto opened = open_package_checked(bytes, CaptureLimits{});
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->size(), 1u);
  EXPECT_TRUE(opened->find(kSheet).has_value());
}

TEST(OpenPackageChecked, KeepsOnlyThePartsTheReadersGoThrough) {
  // Parts no reader opens (an unreferenced part, a theme) are measured and
  // let go; the workbook, its relationships, the styles, the shared strings
  // and the sheets are kept.
  PackageBuilder builder = testing::one_sheet_workbook(
      "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row></sheetData>",
      "<cellXfs><xf/></cellXfs>", "<si><t>text</t></si>");
  builder.set("xl/_rels/workbook.xml.rels",
              testing::relationships_part(
                  testing::relationship("rId1", testing::kWorksheetType, "worksheets/sheet1.xml") +
                  testing::relationship("rId2", testing::kStylesType, "styles.xml") +
                  testing::relationship("rId3", testing::kSharedStringsType, "sharedStrings.xml") +
                  testing::relationship("rId4", testing::kThemeType, "theme/theme1.xml")));
  std::vector<std::string> unread = {"xl/theme/theme1.xml", "xl/unused1.xml",
                                     "customXml/item1.xml"};
  for (const std::string& name : unread) builder.add(name, std::string(4 * kMiB, ' '));
  const std::string bytes = builder.bytes();

  auto opened = open_package_checked(bytes, CaptureLimits{});
  ASSERT_TRUE(opened) << opened.error();
  uint64_t read_parts = 0;
  for (const char* name : {"xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/styles.xml",
                           "xl/sharedStrings.xml", "xl/worksheets/sheet1.xml"}) {
    ASSERT_TRUE(opened->find(name)) << name;
    read_parts += opened->entry(*opened->find(name)).declared_size;
  }
  EXPECT_EQ(opened->kept_bytes(), read_parts);

  // Relationships that cannot be read keep the two fixed parts only.
  builder.set("xl/_rels/workbook.xml.rels", "<Relationships><oops></Relationships>");
  const std::string broken = builder.bytes();
  auto without = open_package_checked(broken, CaptureLimits{});
  ASSERT_TRUE(without) << without.error();
  EXPECT_EQ(without->kept_bytes(),
            without->entry(*without->find("xl/workbook.xml")).declared_size +
                without->entry(*without->find("xl/_rels/workbook.xml.rels")).declared_size);
}

}  // namespace
TEST(OpenPackageChecked, KeepsPartsOnlyUpToItsBound) {
  // A sheet larger than what is left of the bound is not kept, while the
  // small parts still are; the sheet is then inflated again when read, and
  // reads the same.
  const std::string rows = "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>";
  const std::string padding(2 * kMiB, ' ');
  const std::string bytes =
      testing::one_sheet_workbook("<sheetData>" + rows + padding + "</sheetData>",
                                  "<cellXfs><xf/></cellXfs>", "<si><t>text</t></si>")
          .bytes();
  auto all = open_package_checked(bytes, CaptureLimits{});
  ASSERT_TRUE(all) << all.error();
  const uint64_t sheet_size = all->entry(*all->find("xl/worksheets/sheet1.xml")).declared_size;
  ASSERT_GT(sheet_size, 2 * kMiB);

  for (const uint64_t bound : {uint64_t{0}, kMiB, all->kept_bytes() - 1}) {
    auto bounded = open_package_checked(bytes, CaptureLimits{}, bound);
    ASSERT_TRUE(bounded) << bounded.error();
    EXPECT_LE(bounded->kept_bytes(), bound);
    EXPECT_LT(bounded->kept_bytes(), all->kept_bytes());
    if (bound == kMiB) {
      EXPECT_EQ(bounded->kept_bytes(), all->kept_bytes() - sheet_size);
    }
    for (const ZipArchive* package : {&*all, &*bounded}) {
      auto stream = package->open_entry("xl/worksheets/sheet1.xml");
      ASSERT_TRUE(stream) << stream.error();
      std::string content;
      std::string chunk(65536, '\0');
      for (;;) {
        auto got = (*stream)->read(std::span<char>(chunk));
        ASSERT_TRUE(got) << got.error();
        if (*got == 0) break;
        content.append(chunk.data(), *got);
      }
      EXPECT_EQ(content.size(), sheet_size);
      EXPECT_NE(content.find(rows + padding), std::string::npos);
    }
  }
}

}  // namespace morvek::excel
