/*
 * Runs run_diff_command on payload files written into the fixture's folder and compares the report
 * and error texts exactly. Each payload is a one-sheet, one-cell JSON text whose capture_format
 * and cell value vary. One side is plain and the other is compressed with zstd, so both ways
 * through read_payload_file are used.
 */
#include "tools/morvek-inspect/diff_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "excel-parser/diff_report.h"

#include "tools/morvek-inspect/tests/inspect_test.h"

namespace morvek::tools {
namespace {

class DiffCommand : public testing::InspectTest {
 protected:
  // Clears the fixture's output before each call, so runs made one after another in a test are
  // checked separately.
  int run(const std::string& a, const std::string& b) {
    clear_output();
    return run_diff_command(a, b, out_, err_);
  }
};

std::string payload(int capture_format, const char* value) {
  return "{\"capture_format\":" + std::to_string(capture_format) +
         R"(,"sheets":{"S":{"name":"S","cells":{"0,0":)" + value +
         R"j(},"formulas":{},"number_formats":{},"merged_cells":[]}},)j"
         R"j("metadata":{"sheet_names":["S"],"sheet_visibility":{"S":"visible"},"cell_count":1,)j"
         R"j("vba_modules":[],"vba_modules_captured":false}})j";
}

std::string compressed(const std::string& text) {
  std::string out(ZSTD_compressBound(text.size()), '\0');
  // The buffer is sized by ZSTD_compressBound and then cut to the size ZSTD_compress returns, at
  // level 3.
  out.resize(ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3));
  return out;
}

TEST_F(DiffCommand, PrintsTheReportOfPlainAndCompressedPayloads) {
  // A is capture format 1 holding the float 1e21; B is format 0 holding the integer -3. The report
  // shows the float written out in full digits, as "1000000000000000000000".
  const std::string a = write("a.json", payload(1, R"j({"Float":1e21})j"));
  const std::string b = write("b", compressed(payload(0, R"j({"Int":-3})j")));
  EXPECT_EQ(run(a, b), 0) << err_.str();
  EXPECT_EQ(out_.str(),
            R"j({"added_sheets":[],"removed_sheets":[],"cell_changes":[{"row":0,"col":0,)j"
            R"j("sheet":"S","old_value":"1000000000000000000000","new_value":"-3",)j"
            R"j("old_formula":null,"new_formula":null,"old_format":null,"new_format":null,)j"
            R"j("change_type":"modified"}],"merged_cell_changes":[],"sheet_order_change":null,)j"
            R"j("original_files_equal":null,"vba_changes":null,"sheet_visibility_changes":[]})j"
            "\n");
  EXPECT_EQ(err_.str(), "");
}

TEST_F(DiffCommand, PrintsTheErrorTextAndFails) {
  const std::string good = write("good.json", payload(1, R"j({"Int":1})j"));
  // Format 2 is newer than the reader accepts, so the command fails with
  // kNewerCaptureFormatMessage and writes nothing to out.
  EXPECT_EQ(run(good, write("newer.json", payload(2, R"({"Int":1})"))), 1);
  EXPECT_EQ(err_.str(), std::string(excel::kNewerCaptureFormatMessage) + "\n");
  EXPECT_EQ(out_.str(), "");

  // A payload without metadata is refused as snapshot A, with the position of the fault.
  EXPECT_EQ(run(write("bad.json", R"({"sheets":{}})"), good), 1);
  EXPECT_EQ(err_.str(),
            "Failed to deserialize snapshot A: missing field `metadata` at line 1 column 14\n");

  // A path that cannot be opened fails in read_payload_file with its "cannot open" text.
  EXPECT_EQ(run(good, (dir_ / "missing").string()), 1);
  EXPECT_THAT(err_.str(), ::testing::StartsWith("cannot open "));
}

}  // namespace
}  // namespace morvek::tools
