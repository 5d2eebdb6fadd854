// The values and formulas passes over one sheet: what they store, count and
// charge, and that reading both at once changes nothing of it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "excel-parser/stored_snapshot.h"
#include "excel-parser/tests/package_builder.h"
#include "excel-parser/tests/workbook_fixture.h"
#include "excel-parser/workbook_reader.h"

namespace morvek::excel {
namespace {

using testing::OpenedPackage;

// A one-sheet workbook opened with its cell reader and its metadata.
class SheetFixture {
 public:
  explicit SheetFixture(const std::string& sheet_data)
      : package_(testing::one_sheet_workbook("<sheetData>" + sheet_data + "</sheetData>",
                                             "<cellXfs><xf/><xf numFmtId=\"14\"/></cellXfs>",
                                             "<si><t>text</t></si><si><t>more text</t></si>")
                     .bytes()) {
    auto reader = CellReader::open(package_.archive());
    if (!reader) throw std::runtime_error(reader.error());
    reader_.emplace(std::move(*reader));
    CaptureBudget budget;
    auto metadata = read_worksheet_metadata(package_.archive(), budget);
    if (metadata) {
      metadata_ = std::move(metadata->at("Sheet1"));
    } else {
      metadata_error_ = metadata.error();
    }
  }

  const CellReader& reader() const { return *reader_; }
  const WorksheetMetadata& metadata() const {
    if (!metadata_error_.empty()) throw std::runtime_error(metadata_error_);
    return metadata_;
  }
  // What the metadata reader said of a sheet it refused.
  const std::string& metadata_error() const { return metadata_error_; }

 private:
  OpenedPackage package_;
  std::optional<CellReader> reader_;
  WorksheetMetadata metadata_;
  std::string metadata_error_;
};

// The outcome of reading a sheet: its stored cells and formulas and the
// budget's counters after it, or the error.
std::string outcome(const core::Result<SheetCells>& read, const CaptureBudget& budget) {
  if (!read) return "error: " + read.error();
  WorkbookSnapshot snapshot;
  snapshot.sheets["S"].cells = read->cells;
  snapshot.sheets["S"].formulas = read->formulas;
  auto text = serialize_stored_snapshot(0, snapshot, {});
  return (text ? *text : text.error()) + " values " + std::to_string(budget.stored_values) +
         " formulas " + std::to_string(budget.stored_formulas) + " text " +
         std::to_string(budget.text_bytes);
}

// The two passes one after the other, as separate streams.
core::Result<SheetCells> two_passes(const SheetFixture& sheet, const WorksheetMetadata* metadata,
                                    CaptureBudget& budget) {
  auto cells = read_sheet_values(sheet.reader(), "Sheet1", metadata, false, budget);
  if (!cells) return cells.take_error();
  SheetCells result{std::move(*cells), {}};
  if (metadata != nullptr && !metadata->has_formulas) return result;
  auto formulas = read_sheet_formulas(sheet.reader(), "Sheet1", budget);
  if (!formulas) return formulas.take_error();
  result.formulas = std::move(*formulas);
  return result;
}

const char* const kSheets[] = {
    // Values and shared formulas.
    "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\"><f>A1&amp;\"!\"</f><v>1</v></c></row>"
    "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>1</v></c><c r=\"B2\"><f t=\"shared\" ref=\"B2:B4\" "
    "si=\"0\">LEN(A2)*100</f><v>2</v></c></row>"
    "<row r=\"3\"><c r=\"B3\"><f t=\"shared\" si=\"0\"/><v>3</v></c><c r=\"C3\"><f t=\"shared\" "
    "si=\"9\"/><v>4</v></c></row>"
    "<row r=\"4\"><c r=\"B4\"><f t=\"shared\" si=\"0\"/><v>5</v></c></row>",
    // No formulas at all.
    "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" s=\"1\"><v>2</v></c><c r=\"C1\" "
    "t=\"str\"><v></v></c></row>",
    // A formula element that cannot be read, between good ones.
    "<row r=\"1\"><c r=\"A1\"><f>1+1</f><v>2</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
    "<c r=\"C1\"><f t=\"shared\" si=\"z\"/><v>3</v></c><c r=\"D1\"><f>2+2</f><v>4</v></c></row>",
    // A bad value after the formulas: the values fail first.
    "<row r=\"1\"><c r=\"A1\"><f>1+1</f><v>2</v></c><c r=\"B1\"><f>&bad;</f><v>3</v></c>"
    "<c r=\"C1\"><v>oops</v></c></row>",
    // A value that is no number after a formula.
    "<row r=\"1\"><c r=\"A1\"><f>1+1</f><v>2</v></c><c r=\"B1\"><v>1e999</v></c></row>",
    // Cells out of order.
    "<row r=\"2\"><c r=\"B2\"><f>ROW()</f><v>2</v></c></row>"
    "<row r=\"1\"><c r=\"A1\"><f>COLUMN()</f><v>1</v></c><c r=\"B1\" t=\"s\"><v>1</v></c></row>",
    // Text that piles up: one long shared formula down many cells.
    "<row r=\"1\"><c r=\"A1\"><f t=\"shared\" ref=\"A1:A6\" si=\"3\">CONCATENATE(B1,\"a long "
    "tail\")</f><v>1</v></c></row><row r=\"2\"><c r=\"A2\"><f t=\"shared\" si=\"3\"/><v>1</v></c>"
    "</row><row r=\"3\"><c r=\"A3\" t=\"s\"><v>1</v></c></row><row r=\"4\"><c r=\"A4\"><f "
    "t=\"shared\" si=\"3\"/><v>1</v></c></row><row r=\"5\"><c r=\"A5\"><f t=\"shared\" "
    "si=\"3\"/><v>1</v></c></row><row r=\"6\"><c r=\"A6\"><f t=\"shared\" si=\"3\"/><v>1</v>"
    "</c></row>",
};

TEST(ReadSheet, GivesWhatTheTwoPassesGiveUnderEveryBudget) {
  for (const char* sheet_data : kSheets) {
    const SheetFixture sheet(sheet_data);
    for (const bool with_metadata : {true, false}) {
      const WorksheetMetadata* metadata = with_metadata ? &sheet.metadata() : nullptr;
      // Every text limit from none at all to more than enough, with or
      // without text already charged, and cell limits that the formulas
      // cross at every count.
      for (uint64_t charged : {0u, 7u}) {
        for (uint64_t limit = 0; limit <= 200; ++limit) {
          CaptureBudget separate;
          separate.text_bytes = charged;
          separate.limits.max_text_bytes = charged + limit;
          CaptureBudget fused = separate;
          const std::string expected = outcome(two_passes(sheet, metadata, separate), separate);
          const std::string got =
              outcome(read_sheet(sheet.reader(), "Sheet1", metadata, false, fused), fused);
          ASSERT_EQ(got, expected) << sheet_data << "\nmetadata " << with_metadata << ", charged "
                                   << charged << ", limit " << limit;
        }
      }
      for (uint64_t left = 0; left <= 8; ++left) {
        CaptureBudget separate;
        separate.limits.max_cells = 100;
        separate.stored_formulas = 100 - left;
        separate.stored_values = 100 - 2 * left;
        CaptureBudget fused = separate;
        const std::string expected = outcome(two_passes(sheet, metadata, separate), separate);
        const std::string got =
            outcome(read_sheet(sheet.reader(), "Sheet1", metadata, false, fused), fused);
        ASSERT_EQ(got, expected) << sheet_data << "\nmetadata " << with_metadata << ", left "
                                 << left;
      }
    }
  }
}

// `rows` rows of a string, a date, and a formula with its cached value, the
// rows written top-down or bottom-up.
std::string generated_rows(uint32_t rows, bool bottom_up) {
  std::string data;
  for (uint32_t k = 0; k < rows; ++k) {
    const std::string r = std::to_string(bottom_up ? rows - k : k + 1);
    data += "<row r=\"" + r + "\"><c r=\"A" + r + "\" t=\"s\"><v>" +
            std::to_string((bottom_up ? rows - k : k + 1) % 2) + "</v></c><c r=\"B" + r +
            "\" s=\"1\"><v>" + r + "</v></c><c r=\"C" + r + "\"><f>B" + r + "*2</f><v>" + r +
            "</v></c></row>";
  }
  return data;
}

TEST(ReadSheet, RowsWrittenBottomUpGiveWhatTheSameRowsTopDownGive) {
  // Five thousand rows out of order: the cells and formulas are sorted once,
  // and the counts and charges are those of the same rows in order.
  constexpr uint32_t kRows = 5'000;
  const SheetFixture top_down(generated_rows(kRows, false));
  const SheetFixture bottom_up(generated_rows(kRows, true));
  CaptureBudget in_order;
  CaptureBudget out_of_order;
  const std::string expected = outcome(
      read_sheet(top_down.reader(), "Sheet1", &top_down.metadata(), false, in_order), in_order);
  const std::string got =
      outcome(read_sheet(bottom_up.reader(), "Sheet1", &bottom_up.metadata(), false, out_of_order),
              out_of_order);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(out_of_order.stored_values, 3u * kRows);
  EXPECT_EQ(out_of_order.stored_formulas, kRows);

  // Under a text limit the bottom-up sheet fails where its own two passes
  // fail: at the formulas, in document order.
  for (const uint64_t limit : {uint64_t{0}, uint64_t{10}, uint64_t{100'000}}) {
    CaptureBudget separate;
    separate.limits.max_text_bytes = limit;
    CaptureBudget fused = separate;
    const std::string two =
        outcome(two_passes(bottom_up, &bottom_up.metadata(), separate), separate);
    EXPECT_EQ(outcome(read_sheet(bottom_up.reader(), "Sheet1", &bottom_up.metadata(), false, fused),
                      fused),
              two)
        << limit;
  }
}

TEST(ReadSheet, WithoutMetadataTheLaterOfTwoCellsAtOnePlaceWins) {
  // The metadata refuses the repeat; a sheet read without it keeps the
  // later cell and counts both, as the separate passes do.
  const SheetFixture sheet(
      "<row r=\"2\"><c r=\"A2\"><f>1+1</f><v>2</v></c></row>"
      "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"
      "<row r=\"2\"><c r=\"A2\"><f>3+3</f><v>6</v></c></row>");
  EXPECT_EQ(sheet.metadata_error(),
            "Invalid xl/worksheets/sheet1.xml: Duplicate cell at row 2, column 1");
  CaptureBudget separate;
  CaptureBudget fused;
  const std::string expected = outcome(two_passes(sheet, nullptr, separate), separate);
  auto read = read_sheet(sheet.reader(), "Sheet1", nullptr, false, fused);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read->cells.find({1, 0}), CellValue(FloatCell{6}));
  EXPECT_EQ(*read->formulas.find({1, 0}), "3+3");
  EXPECT_EQ(read->cells.size(), 2u);
  EXPECT_EQ(fused.stored_values, 3u);
  EXPECT_EQ(fused.stored_formulas, 2u);
  EXPECT_EQ(outcome(read, fused), expected);
}

TEST(ReadSheet, ReadsFormulasAgainOnlyWhenItMust) {
  // The usual sheet gives its formulas from the one reading; a sheet whose
  // formulas went wrong gives the formulas pass's own failure.
  const SheetFixture good(kSheets[0]);
  CaptureBudget budget;
  auto read = read_sheet(good.reader(), "Sheet1", &good.metadata(), false, budget);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->formulas.size(), 4u);
  EXPECT_EQ(*read->formulas.find({3, 1}), "LEN(A4)*100");

  const SheetFixture bad(kSheets[2]);
  auto failed = read_sheet(bad.reader(), "Sheet1", &bad.metadata(), false, budget);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "Failed to read formulas in sheet Sheet1: Invalid xl/worksheets/sheet1.xml: Invalid "
            "si: z");
}

TEST(SheetValues, KeepsEmptyValueElementsAsEmptyTextAndCountsThem) {
  const SheetFixture sheet(
      "<row r=\"1\"><c r=\"A1\"><v/></c><c r=\"B1\" s=\"1\"/><c r=\"C1\" t=\"inlineStr\"><is/></c>"
      "<c r=\"D1\" t=\"str\"><f>\"\"</f><v></v></c></row>");
  CaptureBudget budget;
  auto cells = read_sheet_values(sheet.reader(), "Sheet1", &sheet.metadata(), false, budget);
  ASSERT_TRUE(cells) << cells.error();
  ASSERT_EQ(cells->size(), 3u);
  EXPECT_EQ(*cells->find({0, 0}), CellValue(StringCell{""}));
  EXPECT_FALSE(cells->contains({0, 1}));
  EXPECT_EQ(*cells->find({0, 2}), CellValue(StringCell{""}));
  EXPECT_EQ(*cells->find({0, 3}), CellValue(StringCell{""}));
  EXPECT_EQ(budget.stored_values, 3u);

  // Without metadata an empty cell is always dropped.
  CaptureBudget bare;
  auto without = read_sheet_values(sheet.reader(), "Sheet1", nullptr, false, bare);
  ASSERT_TRUE(without) << without.error();
  EXPECT_EQ(without->size(), 2u);
  EXPECT_FALSE(without->contains({0, 0}));
  EXPECT_EQ(bare.stored_values, 2u);
}

TEST(SheetValues, StampsDatesWithTheWorkbooksDateSystem) {
  const SheetFixture sheet("<row r=\"1\"><c r=\"A1\" s=\"1\"><v>1.5</v></c></row>");
  for (const bool is_1904 : {false, true}) {
    CaptureBudget budget;
    auto cells = read_sheet_values(sheet.reader(), "Sheet1", &sheet.metadata(), is_1904, budget);
    ASSERT_TRUE(cells) << cells.error();
    EXPECT_EQ(*cells->find({0, 0}), CellValue(DateTimeCell{1.5, is_1904}));
  }
}

TEST(SheetValues, TheValueOverTheLimitFails) {
  const SheetFixture sheet(
      "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><v/></c>"
      "<c r=\"C1\" s=\"1\"/><c r=\"D1\"><v>2</v></c></row>");
  CaptureBudget budget;
  budget.limits.max_cells = 10;
  budget.stored_values = 8;  // room for two: A1 and the empty text of B1
  auto cells = read_sheet_values(sheet.reader(), "Sheet1", &sheet.metadata(), false, budget);
  ASSERT_FALSE(cells);
  EXPECT_EQ(cells.error(),
            "Workbook too large to capture: it has too many cells (more than 10). Tracking is "
            "disabled for this workbook.");
  EXPECT_EQ(budget.stored_values, 11u);
}

TEST(SheetFormulas, NeitherStoresNorCountsEmptyFormulas) {
  const SheetFixture sheet(
      "<row r=\"1\"><c r=\"A1\"><f t=\"shared\" si=\"4\"/><v>1</v></c><c r=\"B1\"><f/><v>1</v>"
      "</c><c r=\"C1\"><f>NOW()</f><v>1</v></c></row>");
  CaptureBudget budget;
  budget.limits.max_cells = 1;
  auto formulas = read_sheet_formulas(sheet.reader(), "Sheet1", budget);
  ASSERT_TRUE(formulas) << formulas.error();
  EXPECT_EQ(formulas->size(), 1u);
  EXPECT_EQ(*formulas->find({0, 2}), "NOW()");
  EXPECT_EQ(budget.stored_formulas, 1u);
  EXPECT_EQ(budget.text_bytes, 5u);
}

}  // namespace
}  // namespace morvek::excel
