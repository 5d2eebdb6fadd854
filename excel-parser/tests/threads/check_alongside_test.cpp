// The package check on a thread beside the reading answers as the check
// before the reading does: the same snapshot, the same failure, and every
// failure of the check before any of the reading.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "excel-parser/stored_snapshot.h"
#include "excel-parser/tests/package_builder.h"
#include "excel-parser/tests/too_large_text.h"
#include "excel-parser/tests/workbook_fixture.h"
#include "excel-parser/workbook_reader.h"
#include "excel-parser/zip_format.h"

namespace morvek::excel {
namespace {

using ::testing::HasSubstr;
using testing::kMiB;
using testing::PackageBuilder;
using testing::PartOptions;

const std::string kSheetPart = "xl/worksheets/sheet1.xml";

// Rows of values and shared strings, each followed by blanks, so that the
// worksheet expands past one kept piece (1 MiB) and arrives in several.
std::string long_sheet(const std::string& last_row = "") {
  std::string rows;
  const std::string blanks(600, ' ');
  for (int r = 1; r <= 2000; ++r) {
    const std::string n = std::to_string(r);
    rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"B" + n +
            "\" t=\"s\"><v>" + std::to_string(r % 2) + "</v></c></row>" + blanks;
  }
  return "<sheetData>" + rows + last_row + "</sheetData>";
}

PackageBuilder long_workbook(const std::string& last_row = "") {
  return testing::one_sheet_workbook(long_sheet(last_row), "<cellXfs><xf/></cellXfs>",
                                     "<si><t>even</t></si><si><t>odd</t></si>");
}

// The bytes with part of the worksheet's compressed data overwritten.
std::string with_corrupt_sheet_data(std::string bytes) {
  auto package = ZipArchive::open(bytes);
  if (!package) throw std::runtime_error(package.error());
  const ZipEntryInfo& info = package->entry(*package->find(kSheetPart));
  const size_t header = info.local_header_offset;
  const size_t data = header + zip::local::kSize +
                      zip::load16(bytes, header + zip::local::kNameLength) +
                      zip::load16(bytes, header + zip::local::kExtraLength);
  for (size_t i = 0; i < 64; ++i) bytes[data + info.compressed_size / 2 + i] = '\xff';
  return bytes;
}

std::string answer(const core::Result<WorkbookSnapshot>& parsed) {
  if (!parsed) return "error: " + parsed.error();
  auto text = serialize_stored_snapshot(kCurrentCaptureFormat, *parsed, {});
  return text ? "ok: " + *text : "serialize error: " + text.error();
}

std::string parse(const std::string& bytes, const CaptureLimits& limits, bool alongside,
                  uint64_t max_kept_bytes = kMaxKeptExpandedBytes) {
  ParseOptions options;
  options.check_alongside = alongside;
  options.max_kept_bytes = max_kept_bytes;
  return answer(parse_workbook(bytes, limits, options));
}

TEST(CheckAlongside, AnswersAsTheCheckBeforeTheReading) {
  const std::string after = "xl/after.xml";
  const std::string sheet_bytes = testing::worksheet_part(long_sheet());
  ASSERT_GT(sheet_bytes.size(), kMiB + kMiB / 8);
  // Limits that the worksheet passes, with little room to spare.
  CaptureLimits tight;
  tight.max_part_bytes = 2 * kMiB;
  tight.max_shared_strings_bytes = 1000;
  tight.max_expanded_bytes = 8 * kMiB;
  CaptureLimits small_total = tight;
  small_total.max_expanded_bytes = 3 * kMiB;
  const std::string part_too_large =
      testing::too_large("the part " + after + " expands to more than 2 MB.");

  struct Case {
    const char* what;
    std::string bytes;
    CaptureLimits limits;
    uint64_t max_kept_bytes;
    std::string expected;  // found in the answer
  };
  const uint64_t all = kMaxKeptExpandedBytes;
  // Past one piece of the worksheet, short of the whole of it.
  const uint64_t part_of_the_sheet = kMiB + kMiB / 16;
  CaptureLimits few_parts;
  few_parts.max_parts = 4;
  CaptureLimits few_cells;
  few_cells.max_cells = 1000;
  const std::vector<Case> cases = {
      {"a workbook that reads", long_workbook().bytes(), tight, all, "ok: "},
      {"more parts than allowed", long_workbook().bytes(), few_parts, all,
       testing::too_large("it holds 5 parts and the limit is 4.")},
      {"a part after the worksheet expands past its limit",
       long_workbook().add(after, std::string(2 * kMiB + 1, 'x'), {.declared_size = 10}).bytes(),
       tight, all, part_too_large},
      {"a part after the worksheet declares itself too large",
       long_workbook().add(after, "x", {.declared_size = 3 * kMiB}).bytes(), tight, all,
       part_too_large},
      {"shared strings after the worksheet too large",
       long_workbook()
           .set("xl/sharedStrings.xml",
                testing::shared_strings_part("<si><t>" + std::string(2000, 'e') +
                                             "</t></si><si><t>odd</t></si>"))
           .bytes(),
       tight, all, testing::too_large("its shared text expands to more than 1000 bytes.")},
      {"the whole crossed after the worksheet",
       long_workbook().add(after, std::string(2 * kMiB, 'x')).bytes(), small_total, all,
       testing::too_large("its contents expand to more than 3 MB.")},
      {"a check failure wins over a reading failure",
       long_workbook("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>")
           .add(after, std::string(2 * kMiB + 1, 'x'), {.declared_size = 10})
           .bytes(),
       tight, all, part_too_large},
      {"a kept worksheet that fails its CRC",
       long_workbook().set(kSheetPart, sheet_bytes, PartOptions{.wrong_crc = true}).bytes(), tight,
       all, "CRC-32 mismatch"},
      {"a worksheet dropped over the kept bound", long_workbook().bytes(), tight, part_of_the_sheet,
       "ok: "},
      {"a worksheet dropped over the kept bound that fails its CRC",
       long_workbook().set(kSheetPart, sheet_bytes, PartOptions{.wrong_crc = true}).bytes(), tight,
       part_of_the_sheet, "CRC-32 mismatch"},
      {"a worksheet whose deflate data is corrupt in the middle",
       with_corrupt_sheet_data(long_workbook().bytes()), tight, all, "error: "},
      {"a reading failure: rows out of order",
       long_workbook("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>").bytes(), tight, all, "error: "},
      {"a reading failure: too many cells", long_workbook().bytes(), few_cells, all,
       testing::too_large("it has too many cells (more than 1,000).")},
      {"a reading failure: no workbook part", long_workbook().remove("xl/workbook.xml").bytes(),
       tight, all, "error: "},
  };
  for (const Case& c : cases) {
    const std::string serial = parse(c.bytes, c.limits, false, c.max_kept_bytes);
    EXPECT_THAT(serial, HasSubstr(c.expected)) << c.what;
    // Each round may interleave the two threads differently.
    for (int round = 0; round < 3; ++round) {
      EXPECT_EQ(parse(c.bytes, c.limits, true, c.max_kept_bytes), serial) << c.what;
    }
  }
}

// A check of the parts that keeps the first piece of the worksheet, waits
// until the reading has taken the worksheet to read it (so that it waits for
// the rest), and then fails or throws. Should the reading have been through
// the worksheet before the check begins, the check fails at once and
// `amid` stays false.
CheckParts check_ending_amid_the_worksheet(bool throws, std::atomic<bool>& amid) {
  return
      [throws, &amid](const ZipArchive& package, const CaptureLimits&, uint64_t) -> core::Status {
        const auto end = [throws]() -> core::Status {
          if (throws) throw std::bad_alloc();
          return core::make_error(testing::too_large("the check failed amid the worksheet."));
        };
        KeptEntries& kept = package.kept_entries();
        auto entry = kept.begin(*package.find(kSheetPart));
        if (!entry) return end();
        auto stream = package.open_entry_from_package(*package.find(kSheetPart));
        if (!stream) return core::make_error("the fixture's worksheet does not open");
        std::string first(kKeptPieceBytes, '\0');
        size_t filled = 0;
        while (filled < first.size()) {
          auto got = (*stream)->read(std::span<char>(first).subspan(filled));
          if (!got || *got == 0) return core::make_error("the worksheet is shorter than a piece");
          filled += *got;
        }
        kept.add(entry, KeptPiece(std::move(first)));
        // The worksheet is out of the kept entries once its last reading began.
        while (kept.bytes() > 0) std::this_thread::yield();
        amid = true;
        return end();
      };
}

TEST(CheckAlongside, AFailureOrAnExceptionInTheCheckWinsOverTheWaitingReader) {
  struct Case {
    const char* what;
    bool throws;
    std::string expected;
  };
  const Case cases[] = {
      {"a failure", false, "error: " + testing::too_large("the check failed amid the worksheet.")},
      {"an exception", true, "error: " + std::string(kInvalidWorkbookData)},
  };
  // Many shared strings, read before the worksheet, give the check the time
  // to begin with the worksheet before the reading gets there: tens of
  // milliseconds of reading, so that a check thread that waits for a core
  // busy with other work (a parallel test run on two cores) still begins
  // first. With a tenth of them it never did on one busy core.
  std::string strings;
  for (int k = 0; k < 200'000; ++k) strings += "<si><t>" + std::to_string(k) + "</t></si>";
  const std::string bytes =
      long_workbook().set("xl/sharedStrings.xml", testing::shared_strings_part(strings)).bytes();
  for (const Case& c : cases) {
    std::atomic<bool> amid = false;
    for (int attempt = 0; attempt < 20 && !amid; ++attempt) {
      ParseOptions options;
      options.check_alongside = true;
      options.check_parts = check_ending_amid_the_worksheet(c.throws, amid);
      EXPECT_EQ(answer(parse_workbook(bytes, CaptureLimits{}, options)), c.expected) << c.what;
    }
    EXPECT_TRUE(amid) << c.what << ": the check never ended amid the worksheet";
  }
}

TEST(CheckAlongside, AnExceptionBeforeAnythingIsKeptIsTheInvalidDataAnswer) {
  ParseOptions options;
  options.check_alongside = true;
  options.check_parts = [](const ZipArchive&, const CaptureLimits&, uint64_t) -> core::Status {
    throw std::length_error("thrown by the check");
  };
  EXPECT_EQ(answer(parse_workbook(long_workbook().bytes(), CaptureLimits{}, options)),
            "error: " + std::string(kInvalidWorkbookData));
}

}  // namespace
}  // namespace morvek::excel
