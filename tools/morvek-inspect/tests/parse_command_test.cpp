/*
 * Tests run_parse_command by writing a workbook built by the shared fixture into the test's folder
 * and reading what the command put on its two streams. A good workbook must come out as one line
 * of the stored form. A bad or missing file must give one error on err_ and nothing on out_. A
 * large workbook must reach the output in many writes of bounded size.
 */
#include "tools/morvek-inspect/parse_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "excel-parser/stored_snapshot.h"
#include "excel-parser/tests/workbook_fixture.h"
#include "excel-parser/workbook_reader.h"

#include "tools/morvek-inspect/tests/inspect_test.h"

namespace morvek::tools {
namespace {

class ParseCommand : public testing::InspectTest {
 protected:
  // Clearing before each run lets a second call in the same test, as in
  // PrintsTheReadersErrorAndFails, be checked on its own output alone.
  int run(const std::string& path) {
    clear_output();
    return run_parse_command(path, out_, err_);
  }
};

TEST_F(ParseCommand, PrintsTheStoredFormOfTheSnapshot) {
  const std::string workbook =
      excel::testing::one_sheet_workbook(
          "<sheetData><row r=\"2\"><c r=\"B2\" t=\"inlineStr\"><is><t>hi</t></is></c>"
          "<c r=\"C2\"><f>1/4</f><v>0.25</v></c></row></sheetData>")
          .bytes();
  EXPECT_EQ(run(write("book.xlsx", workbook)), 0) << err_.str();
  // Cell keys are zero-based row then column: B2 is row index 1, column index 1, giving "1,1", and
  // C2 gives "1,2". The formula is stored without its cached value's type.
  EXPECT_EQ(out_.str(),
            R"({"capture_format":1,"sheets":{"Sheet1":{"name":"Sheet1","cells":{)"
            R"("1,1":{"String":"hi"},"1,2":{"Float":0.25}},"formulas":{"1,2":"1/4"},)"
            R"("number_formats":{},"merged_cells":[]}},"metadata":{"sheet_names":["Sheet1"],)"
            R"("sheet_visibility":{"Sheet1":"visible"},"cell_count":2,"vba_modules":[],)"
            R"("vba_modules_captured":false}})"
            "\n");
  EXPECT_EQ(err_.str(), "");
}

TEST_F(ParseCommand, PrintsTheReadersErrorAndFails) {
  EXPECT_EQ(run(write("book.xlsx", "not a workbook")), 1);
  EXPECT_THAT(err_.str(), ::testing::StartsWith("Failed to open Excel archive: "));
  EXPECT_EQ(out_.str(), "");

  const std::string missing = (dir_ / "missing.xlsx").string();
  EXPECT_EQ(run(missing), 1);
  // A file that does not exist is reported with its path first, not with the archive message.
  EXPECT_THAT(err_.str(), ::testing::StartsWith(missing + ": "));
  EXPECT_EQ(out_.str(), "");
}

// The output, with the size of every write it was handed.
class RecordedWrites final : public std::stringbuf {
 public:
  // One entry per xsputn call, in order; characters that reach the buffer through overflow one at
  // a time are not recorded.
  std::vector<std::streamsize> sizes;

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    sizes.push_back(n);
    return std::stringbuf::xsputn(s, n);
  }
};

TEST_F(ParseCommand, WritesTheStoredFormPieceByPieceAsItIsWritten) {
  // About 600 KB of stored form: nine pieces or so.
  std::string rows;
  // There are 4,000 rows, each with a 100-character string and a formula whose quotes and
  // backslash need escaping, so the stored form is large enough to need several pieces.
  for (int row = 1; row <= 4'000; ++row) {
    const std::string r = std::to_string(row);
    rows += "<row r=\"" + r + "\"><c r=\"A" + r + "\" t=\"inlineStr\"><is><t>" +
            std::string(100, static_cast<char>('a' + row % 26)) + "</t></is></c><c r=\"B" + r +
            "\"><f>A" + r + "&amp;\"\\\"</f><v>0</v></c></row>";
  }
  const std::string workbook =
      excel::testing::one_sheet_workbook("<sheetData>" + rows + "</sheetData>").bytes();
  auto snapshot = excel::parse_workbook(workbook);
  ASSERT_TRUE(snapshot) << snapshot.error();
  // The expected text is built in one piece by serialize_stored_snapshot from the same parse, so
  // the pieced output must equal it byte for byte plus the line feed.
  auto whole = excel::serialize_stored_snapshot(excel::kCurrentCaptureFormat, *snapshot, {});
  ASSERT_TRUE(whole) << whole.error();

  RecordedWrites writes;
  std::ostream out(&writes);
  EXPECT_EQ(run_parse_command(write("book.xlsx", workbook), out, err_), 0) << err_.str();
  EXPECT_EQ(writes.str(), *whole + "\n");
  // More than five writes shows the form was not handed over in one call. No single write may
  // exceed a piece by more than 1,024 bytes.
  EXPECT_GT(writes.sizes.size(), 5u);
  const std::streamsize largest = *std::max_element(writes.sizes.begin(), writes.sizes.end());
  EXPECT_LE(largest, static_cast<std::streamsize>(kParseOutputPieceBytes + 1'024));
}

}  // namespace
}  // namespace morvek::tools
