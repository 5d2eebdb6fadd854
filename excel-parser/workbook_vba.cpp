#include "excel-parser/workbook_vba.h"

#include <optional>
#include <string>
#include <string_view>

#include "excel-parser/vba_project.h"
#include "excel-parser/workbook_relationships.h"

namespace morvek::excel {
namespace {

constexpr std::string_view kVbaProjectPartSuffix = "vbaProject.bin";

VbaCapture not_captured() { return VbaCapture{}; }

VbaCapture read_project(const ZipArchive& package, const std::string& part) {
  const std::optional<size_t> index = package.find(part);
  if (!index) return not_captured();
  // The declared size is tested before a byte is read, so an oversized
  // project costs nothing; the reader's own limit catches a size that lies.
  if (package.entry(*index).declared_size > kMaxVbaProjectBytes) return not_captured();
  auto stream = package.open_entry(*index);
  if (!stream) return not_captured();
  VbaLimits limits;
  limits.max_project_bytes = kMaxVbaProjectBytes;
  auto modules = read_vba_modules(**stream, limits);
  if (!modules) return not_captured();
  return VbaCapture{std::move(*modules), true};
}

}  // namespace

VbaCapture find_vba_project(const ZipArchive& package) {
  std::optional<std::string> vba_target;
  if (!read_workbook_relationships(package, vba_target)) return not_captured();
  if (vba_target) return read_project(package, *vba_target);

  // No relationship names a project: the workbook has none, unless
  // something else says there is one that the workbook cannot reach.
  bool declares = false;
  if (!content_types_declare_vba(package, declares) || declares) return not_captured();
  for (size_t i = 0; i < package.size(); ++i) {
    if (package.entry(i).name.ends_with(kVbaProjectPartSuffix)) return not_captured();
  }
  return VbaCapture{{}, true};
}

}  // namespace morvek::excel
