/*
 * Reads a workbook's styles part into a StyleTable, then works out, for each cell style index, the
 * number format it shows. read_styles_part walks the XML once, gathering base styles, cell styles
 * and custom format codes, and charges each against the capture budget. resolve_cell_formats and
 * resolve_cell_kinds then call resolve_format_id for each cell style to choose between the style's
 * own format id and its base style's. The first yields the format text and the second the
 * classified kind, and both treat an empty cell style list as one default style.
 */
#include "excel-parser/styles.h"

#include <array>

#include "excel-parser/xml_walk.h"

namespace morvek::excel {
namespace {

// Ids up to this one are the spreadsheet program's own formats; a workbook
// that uses one without defining it names it only by number.
constexpr uint32_t kLastBuiltInFormat = 163;

// The namespaces whose elements this reader takes, in their transitional and
// strict forms. A markup-compatibility Choice that needs another one (a
// producer's own extension) gives way to its Fallback, so that a style
// entry offered in two spellings is still one entry.
constexpr std::array<std::string_view, 2> kUnderstoodNamespaces = {
    "http://schemas.openxmlformats.org/spreadsheetml/2006/main",
    "http://purl.oclc.org/ooxml/spreadsheetml/main",
};

// Each xf counts as one style against the budget before any of its attributes is read; all three
// attributes are optional.
core::Result<XfEntry> read_xf(const XmlAttributeMap& attributes, CaptureBudget& budget) {
  MORVEK_TRY(count_style_against_limit(budget));
  XfEntry entry;
  auto num_fmt_id = optional_u32_attribute(attributes, "numFmtId");
  if (!num_fmt_id) return num_fmt_id.take_error();
  entry.num_fmt_id = *num_fmt_id;
  auto xf_id = optional_u32_attribute(attributes, "xfId");
  if (!xf_id) return xf_id.take_error();
  entry.xf_id = *xf_id;
  auto apply = optional_bool_attribute(attributes, "applyNumberFormat");
  if (!apply) return apply.take_error();
  entry.apply_number_format = *apply;
  return entry;
}

// ASCII case-insensitive match against "general", so "General" and "GENERAL" both match; a code of
// any other length fails at once.
bool is_general(std::string_view code) {
  constexpr std::string_view kGeneral = "general";
  if (code.size() != kGeneral.size()) return false;
  for (size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kGeneral[i]) return false;
  }
  return true;
}

}  // namespace

core::Result<StyleTable> read_styles_part(const ZipArchive& package,
                                          const std::optional<std::string>& part,
                                          CaptureBudget& budget) {
  StyleTable table;
  // With no styles part the result is an empty table, not an error.
  if (!part) return table;
  auto handler = [&](std::optional<std::string_view> parent, std::string_view name,
                     const XmlAttributeMap& attributes) -> core::Status {
    // xf entries are appended in document order, so a cell's style index and an xfId are positions
    // in these two lists.
    if (name == "xf" && (parent == "cellStyleXfs" || parent == "cellXfs")) {
      auto entry = read_xf(attributes, budget);
      if (!entry) return entry.take_error();
      (parent == "cellXfs" ? table.cell_styles : table.base_styles).push_back(*entry);
      return core::ok_status();
    }
    // Every other element is passed over.
    if (name != "numFmt" || parent != "numFmts") return core::ok_status();

    auto id = optional_u32_attribute(attributes, "numFmtId");
    if (!id) return id.take_error();
    // numFmtId is read as optional but is required here.
    if (!*id) return core::make_error("Missing numFmtId");
    auto code = required_attribute(attributes, "formatCode");
    if (!code) return code.take_error();
    // The budget is charged before the duplicate check, so a refused duplicate has already been
    // counted.
    MORVEK_TRY(count_style_against_limit(budget));
    MORVEK_TRY(charge_text_budget(budget, code->size()));
    auto [at, inserted] = table.custom_formats.try_emplace(**id);
    // Example: two numFmt elements with numFmtId 164 fail on the second.
    if (!inserted) return core::make_error("Duplicate number format " + std::to_string(**id));
    at->second = std::make_shared<const std::string>(*code);
    return core::ok_status();
  };
  MORVEK_TRY(walk_xml_part_choosing_alternatives(package, *part, kUnderstoodNamespaces, handler));
  return table;
}

core::Result<std::optional<uint32_t>> resolve_format_id(const StyleTable& table,
                                                        const XfEntry& style) {
  // With a base style, the base fills in only when the style's own id does not apply or is absent.
  if (style.xf_id) {
    if (*style.xf_id >= table.base_styles.size()) {
      return core::make_error("Missing base style " + std::to_string(*style.xf_id));
    }
    // Only the base style's own id is consulted, never its base or flag.
    const XfEntry& base = table.base_styles[*style.xf_id];
    // Example: own numFmtId 14 with applyNumberFormat false and base numFmtId 2 gives 2; with the
    // flag absent or true it gives 14; with no own id it gives 2.
    const bool own_applies = style.apply_number_format.value_or(true) && style.num_fmt_id;
    return own_applies ? style.num_fmt_id : base.num_fmt_id;
  }
  // Without a base, an absent flag counts as true and the own id, which may itself be absent, is
  // returned; a false flag gives no format.
  if (style.apply_number_format.value_or(true)) return style.num_fmt_id;
  return std::optional<uint32_t>();
}

core::Result<FormatTable> resolve_cell_formats(const StyleTable& table) {
  // Stands in for an empty cellXfs list, so a workbook without one still yields one entry,
  // resolved like a style with no attributes.
  static const std::vector<XfEntry> kOneEmptyStyle(1);
  const std::vector<XfEntry>& cell_styles =
      table.cell_styles.empty() ? kOneEmptyStyle : table.cell_styles;

  // Each built-in text is made once and shared like a custom code.
  std::array<FormatText, kLastBuiltInFormat + 1> built_in;

  FormatTable formats;
  formats.reserve(cell_styles.size());
  for (const XfEntry& style : cell_styles) {
    auto resolved = resolve_format_id(table, style);
    if (!resolved) return resolved.take_error();
    const std::optional<uint32_t> id = *resolved;

    // No id, or id 0, gives a default entry.
    if (!id || *id == 0) {
      formats.emplace_back();
      continue;
    }
    // Custom codes are looked up before built-ins, so a code defined under an id up to 163
    // replaces the built-in one. A custom code spelt "General" in any case is stored as null.
    if (auto custom = table.custom_formats.find(*id); custom != table.custom_formats.end()) {
      formats.push_back(is_general(*custom->second) ? nullptr : custom->second);
      continue;
    }
    // Example: id 14 with no definition in the part gives the shared text "Built-in format #14".
    if (*id <= kLastBuiltInFormat) {
      FormatText& text = built_in[*id];
      if (!text) {
        text = std::make_shared<const std::string>("Built-in format #" + std::to_string(*id));
      }
      formats.push_back(text);
      continue;
    }
    // An id above 163 with no definition fails the whole table.
    return core::make_error("Undefined number format " + std::to_string(*id));
  }
  return formats;
}

core::Result<std::vector<NumberFormatKind>> resolve_cell_kinds(const StyleTable& table,
                                                               FormatCodeClassifier classify) {
  std::vector<NumberFormatKind> kinds;
  // With no cell styles the result is one default entry of kind Number.
  if (table.cell_styles.empty()) {
    kinds.push_back(NumberFormatKind::Number);
    return kinds;
  }
  // The kind of each custom code met so far, by format id.
  std::map<uint32_t, NumberFormatKind> classified;
  kinds.reserve(table.cell_styles.size());
  for (const XfEntry& style : table.cell_styles) {
    auto id = resolve_format_id(table, style);
    if (!id) return id.take_error();
    NumberFormatKind kind = NumberFormatKind::Number;
    if (*id && **id != 0) {
      const auto custom = table.custom_formats.find(**id);
      // An id with no custom code is classified as built-in whatever its size; this path does not
      // refuse ids above 163 the way resolve_cell_formats does.
      if (custom == table.custom_formats.end()) {
        kind = classify_built_in_format(**id);
      } else if (const auto known = classified.find(**id); known != classified.end()) {
        kind = known->second;
      } else {
        // classify runs once per custom id. A "General" code stays Number and is cached as Number.
        if (!is_general(*custom->second)) kind = classify(*custom->second);
        classified.emplace(**id, kind);
      }
    }
    kinds.push_back(kind);
  }
  return kinds;
}

}  // namespace morvek::excel
