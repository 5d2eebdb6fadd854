// What a capture and the capture error log write to the process-wide log of
// this test binary.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "app/capture/capture.h"
#include "app/capture/capture_errors.h"
#include "app/storage/tests/app_test_support.h"
#include "app/storage/tests/logged/captured_lines.h"
#include "app/storage/tests/storage_test_support.h"
#include "excel-parser/tests/workbook_fixture.h"

namespace morvek::app {
namespace {

using testing::captured;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::poison;
using testing::RecordingApp;
using testing::StorageFixture;
using testing::TestFolder;
using testing::write_file;

class CaptureEvents : public ::testing::Test {
 protected:
  // The log belongs to the whole process, so lines left by earlier tests are taken and dropped
  // before each test starts.
  void SetUp() override { captured().take(); }
};

TEST_F(CaptureEvents, EachOutcomeIsLoggedOnce) {
  StorageFixture f;
  auto storage = f.open();
  TestFolder files;
  const std::string book = (files / "Plan.xlsx").string();
  write_file(book, excel::testing::one_sheet_workbook(
                       "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>")
                       .bytes());
  // Drops the lines written while the storage was opened and the file was written, so only the
  // capture's own lines are compared.
  captured().take();
  auto made = capture_workbook(*storage, book, "", true);
  ASSERT_TRUE(made && *made);
  EXPECT_THAT(captured().take(),
              ElementsAre(" INFO gridkeep_lib: Snapshot captured path=\"" + book +
                          "\" snapshot=\"" + (*made)->snapshot.id + "\""));
  // The same bytes captured again give the "unchanged" outcome, which is logged at DEBUG.
  ASSERT_TRUE(capture_workbook(*storage, book, "", true));
  EXPECT_THAT(captured().take(),
              ElementsAre("DEBUG gridkeep_lib: Workbook unchanged path=\"" + book + "\""));
  const std::string notes = (files / "Notes.xls").string();
  write_file(notes, "x");
  // A .xls name is refused inside the capture, and that refusal is logged as a WARN carrying the
  // error text.
  ASSERT_FALSE(capture_workbook(*storage, notes, "", true));
  EXPECT_THAT(captured().take(),
              ElementsAre(" WARN gridkeep_lib: Capture failed path=\"" + notes +
                          "\" error=\"Choose an .xlsx or .xlsm workbook filename\""));
  // Refusals before the Capture lock is taken are not logged.
  f.free_space = 1;
  // With free space set to 1, the capture is refused before it takes the Capture lock, so nothing
  // is written to the log.
  ASSERT_FALSE(capture_workbook(*storage, book, "", true));
  EXPECT_THAT(captured().take(), IsEmpty());
}

TEST_F(CaptureEvents, ALostCaptureFailureIsLogged) {
  StorageFixture f;
  auto storage = f.open();
  RecordingApp app;
  // With the capture-error state poisoned, the failure cannot be kept, and it is logged as an
  // ERROR instead.
  poison(storage->capture_errors());
  captured().take();
  record_capture_failure(*storage, app, "lost");
  EXPECT_THAT(captured().take(),
              ElementsAre("ERROR gridkeep_lib::capture_errors: Cannot retain capture failure "
                          "error=\"Capture error state unavailable\""));
}

}  // namespace
}  // namespace morvek::app
