#pragma once

// What the package says about a workbook's VBA project before the project
// itself is opened: the workbook relationship that names it, and whether
// [Content_Types].xml declares one. The VBA project reader (find_vba_project)
// decides from these two whether a workbook has no project at all or one
// that could not be captured.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "excel-parser/zip_archive.h"

namespace morvek::excel {

inline constexpr std::string_view kWorkbookPart = "xl/workbook.xml";
inline constexpr std::string_view kWorkbookRelationshipsPart = "xl/_rels/workbook.xml.rels";
inline constexpr std::string_view kContentTypesPart = "[Content_Types].xml";

// A relationship whose Type ends with this names the VBA project.
inline constexpr std::string_view kVbaProjectRelationshipSuffix = "/vbaProject";
inline constexpr std::string_view kVbaProjectContentType = "application/vnd.ms-office.vbaProject";

// Walks the workbook relationships to their end and sets vba_target to the
// part that the VBA project relationship names. Fails when there are two
// such relationships, when it is external or has no Target, and when the
// Target escapes the package.
core::Status read_workbook_relationships(const ZipArchive& package,
                                         std::optional<std::string>& vba_target);

// Sets declares when any element of [Content_Types].xml carries the VBA
// project content type; never clears it.
core::Status content_types_declare_vba(const ZipArchive& package, bool& declares);

}  // namespace morvek::excel
