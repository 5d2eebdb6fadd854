#pragma once

// Tiny workbook packages for tests: the XML of the few parts a reader needs,
// written out in full in each test so every fixture shows its one fault.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "excel-parser/tests/package_builder.h"

namespace morvek::excel::testing {

inline const std::string kRelationshipsNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline const std::string kWorksheetType = kRelationshipsNs + "/worksheet";
inline const std::string kChartsheetType = kRelationshipsNs + "/chartsheet";
inline const std::string kStylesType = kRelationshipsNs + "/styles";
inline const std::string kThemeType = kRelationshipsNs + "/theme";
inline const std::string kHyperlinkType = kRelationshipsNs + "/hyperlink";
inline const std::string kSharedStringsType = kRelationshipsNs + "/sharedStrings";
inline const std::string kVbaType =
    "http://schemas.microsoft.com/office/2006/relationships/vbaProject";

inline std::string relationship(const std::string& id, const std::string& type,
                                const std::string& target, const std::string& extra = "") {
  std::string out =
      "<Relationship Id=\"" + id + "\" Type=\"" + type + "\" Target=\"" + target + "\"";
  if (!extra.empty()) out += " " + extra;
  return out + "/>";
}

inline std::string relationships_part(const std::string& inner) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
         inner + "</Relationships>";
}

inline std::string sheet(const std::string& name, const std::string& id) {
  return "<sheet name=\"" + name + "\" sheetId=\"1\" r:id=\"" + id + "\"/>";
}

inline std::string workbook_part(const std::string& sheets) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
         "xmlns:r=\"" +
         kRelationshipsNs + "\"><sheets>" + sheets + "</sheets></workbook>";
}

inline std::string worksheet_part(const std::string& inner) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" +
         inner + "</worksheet>";
}

inline std::string styles_part(const std::string& inner) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" +
         inner + "</styleSheet>";
}

inline std::string shared_strings_part(const std::string& inner) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" +
         inner + "</sst>";
}

// A workbook with the one worksheet "Sheet1" (xl/worksheets/sheet1.xml) whose
// content is `worksheet_inner`, a styles part when `styles_inner` is set and
// a shared-strings part when `shared_strings_inner` is.
inline PackageBuilder one_sheet_workbook(
    const std::string& worksheet_inner, const std::optional<std::string>& styles_inner = {},
    const std::optional<std::string>& shared_strings_inner = {}) {
  std::string relationships = relationship("rId1", kWorksheetType, "worksheets/sheet1.xml");
  if (styles_inner) relationships += relationship("rId2", kStylesType, "styles.xml");
  if (shared_strings_inner) {
    relationships += relationship("rId3", kSharedStringsType, "sharedStrings.xml");
  }
  PackageBuilder package;
  package.add("xl/_rels/workbook.xml.rels", relationships_part(relationships));
  package.add("xl/workbook.xml", workbook_part(sheet("Sheet1", "rId1")));
  package.add("xl/worksheets/sheet1.xml", worksheet_part(worksheet_inner));
  if (styles_inner) package.add("xl/styles.xml", styles_part(*styles_inner));
  if (shared_strings_inner) {
    package.add("xl/sharedStrings.xml", shared_strings_part(*shared_strings_inner));
  }
  return package;
}

// The bytes of a one-sheet workbook whose only cell, A1, holds the number
// written as `a1`: the smallest workbook whose content a test can change.
inline std::string one_value_workbook(const std::string& a1) {
  return one_sheet_workbook("<sheetData><row r=\"1\"><c r=\"A1\"><v>" + a1 +
                            "</v></c></row></sheetData>")
      .bytes();
}
inline std::string one_value_workbook(int a1) { return one_value_workbook(std::to_string(a1)); }

}  // namespace morvek::excel::testing
