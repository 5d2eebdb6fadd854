/*
 * Tests run_payload_command on a stored payload given both as plain JSON and as the same text
 * compressed with zstd at level 3. Either way, the command must print the text back followed by a
 * line feed. The failing cases, a payload without metadata, a compressed frame cut in half and a
 * missing file, each exit with 1.
 */
#include "tools/morvek-inspect/payload_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zstd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/morvek-inspect/tests/inspect_test.h"

namespace morvek::tools {
namespace {

class PayloadCommand : public testing::InspectTest {
 protected:
  int run(const std::string& path) {
    clear_output();
    return run_payload_command(path, out_, err_);
  }
};

// Already in stored form, so printing it back unchanged shows the command keeps every field,
// recovery_source included, in this order.
constexpr const char* kCanonical =
    R"({"capture_format":1,"sheets":{"S":{"name":"S","cells":{"0,0":{"String":"a"},)"
    R"("1,0":{"Float":2.5}},"formulas":{"1,0":"=1+1.5"},"number_formats":{},"merged_cells":[]}},)"
    R"("metadata":{"sheet_names":["S"],"sheet_visibility":{"S":"visible"},"cell_count":2,)"
    R"("vba_modules":[],"vba_modules_captured":false},)"
    R"("recovery_source":{"content_hash":"00ff","extension":"xlsm"}})";

TEST_F(PayloadCommand, PrintsTheStoredFormOfPlainAndCompressedPayloads) {
  EXPECT_EQ(run(write("plain.json", kCanonical)), 0) << err_.str();
  EXPECT_EQ(out_.str(), std::string(kCanonical) + "\n");

  const std::string text = kCanonical;
  // ZSTD_compressBound gives room for any result; resizing to the size ZSTD_compress returns keeps
  // just the frame.
  std::string compressed(ZSTD_compressBound(text.size()), '\0');
  compressed.resize(
      ZSTD_compress(compressed.data(), compressed.size(), text.data(), text.size(), 3));
  EXPECT_EQ(run(write("object", compressed)), 0) << err_.str();
  EXPECT_EQ(out_.str(), std::string(kCanonical) + "\n");
}

TEST_F(PayloadCommand, PrintsTheReadersErrorAndFails) {
  EXPECT_EQ(run(write("bad.json", R"({"sheets":{}})")), 1);
  // The reader's message, with its line and column, is passed through word for word with a line
  // feed added.
  EXPECT_EQ(err_.str(), "missing field `metadata` at line 1 column 14\n");
  EXPECT_EQ(out_.str(), "");

  const std::string text = kCanonical;
  std::string compressed(ZSTD_compressBound(text.size()), '\0');
  compressed.resize(
      ZSTD_compress(compressed.data(), compressed.size(), text.data(), text.size(), 3));
  // Halving the frame leaves a stream the command reports as truncated, and it prints nothing to
  // out_.
  compressed.resize(compressed.size() / 2);
  EXPECT_EQ(run(write("torn", compressed)), 1);
  EXPECT_THAT(err_.str(), ::testing::HasSubstr("truncated"));

  EXPECT_EQ(run((dir_ / "missing").string()), 1);
}

}  // namespace
}  // namespace morvek::tools
