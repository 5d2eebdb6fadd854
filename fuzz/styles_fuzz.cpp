// Any bytes as the styles part of a small workbook package: reading either
// fails with a text or gives a table in which every entry was counted, and
// resolving that table either fails or gives one format per cell style.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "excel-parser/capture_limits.h"
#include "excel-parser/styles.h"
#include "excel-parser/zip_writer.h"

using namespace morvek::excel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view styles(reinterpret_cast<const char*>(data), size);
  ZipWriter writer;
  writer.add("xl/styles.xml", styles, {.compression = ZipCompression::Stored});
  auto bytes = writer.finish();
  if (!bytes) std::abort();
  auto package = ZipArchive::open(*bytes);
  if (!package) std::abort();

  CaptureBudget budget;
  // Small limits keep every run short and reach the limit paths.
  budget.limits.max_cell_styles = 2000;
  budget.limits.max_text_bytes = 4096;
  auto table = read_styles_part(*package, std::string("xl/styles.xml"), budget);
  if (!table) {
    if (table.error().empty()) std::abort();
    return 0;
  }
  const uint64_t entries =
      table->base_styles.size() + table->cell_styles.size() + table->custom_formats.size();
  if (entries != budget.cell_styles || entries > budget.limits.max_cell_styles) std::abort();
  if (budget.text_bytes > budget.limits.max_text_bytes) std::abort();

  auto formats = resolve_cell_formats(*table);
  if (!formats) {
    if (!formats.error().starts_with("Missing base style ") &&
        !formats.error().starts_with("Undefined number format ")) {
      std::abort();
    }
    return 0;
  }
  const size_t expected = table->cell_styles.empty() ? 1 : table->cell_styles.size();
  if (formats->size() != expected) std::abort();
  // Resolution shares texts; it never invents an empty one.
  for (const FormatText& format : *formats) {
    if (format && format->empty() &&
        std::none_of(table->custom_formats.begin(), table->custom_formats.end(),
                     [](const auto& entry) { return entry.second->empty(); })) {
      std::abort();
    }
  }
  return 0;
}
