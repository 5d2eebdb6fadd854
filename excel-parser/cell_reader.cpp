#include "excel-parser/cell_reader.h"

#include <locale.h>
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <utility>

#include "excel-parser/capture_limits.h"
#include "excel-parser/cell_address.h"
#include "excel-parser/number_format_kind.h"
#include "excel-parser/plain_decimal.h"
#include "excel-parser/shared_formula.h"
#include "excel-parser/shared_strings.h"
#include "excel-parser/styles.h"
#include "excel-parser/workbook_relationships.h"
#include "excel-parser/xml_part_stream.h"
#include "excel-parser/xml_walk.h"

namespace morvek::excel {
namespace {

constexpr std::string_view kWorksheetTypeSuffix = "/worksheet";
constexpr std::string_view kStylesTypeSuffix = "/styles";
constexpr std::string_view kSharedStringsTypeSuffix = "/sharedStrings";

// --- values in cells ---------------------------------------------------------

struct ErrorName {
  std::string_view literal;
  std::string_view name;
};

// The error values a cell can hold, by the literal the part writes. The
// first eight are the classic ones; the rest came with dynamic arrays and
// data types, and are named the same way so that a workbook using them still
// captures.
constexpr ErrorName kErrorNames[] = {
    {"#DIV/0!", "Div0"},        {"#N/A", "NA"},
    {"#NAME?", "Name"},         {"#NULL!", "Null"},
    {"#NUM!", "Num"},           {"#REF!", "Ref"},
    {"#VALUE!", "Value"},       {"#GETTING_DATA", "GettingData"},
    {"#SPILL!", "Spill"},       {"#CALC!", "Calc"},
    {"#FIELD!", "Field"},       {"#BLOCKED!", "Blocked"},
    {"#CONNECT!", "Connect"},   {"#UNKNOWN!", "Unknown"},
    {"#BUSY!", "Busy"},         {"#PYTHON!", "Python"},
    {"#EXTERNAL!", "External"},
};

// A literal that no name is known for is kept as it is written.
std::string_view error_name(std::string_view literal) {
  for (const ErrorName& known : kErrorNames) {
    if (known.literal == literal) return known.name;
  }
  return literal;
}

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim_xml_space(std::string_view text) {
  while (!text.empty() && is_xml_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_xml_space(text.back())) text.remove_suffix(1);
  return text;
}

// The C locale, for the rare number that from_chars reports out of range:
// strtod then says whether it overflows (to an infinity, which the snapshot
// refuses) or underflows (to zero or a subnormal), whatever the process's
// locale is.
locale_t c_locale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

// A number as the part writes it: decimal, optionally signed, with an
// exponent, or one of the words for infinity and not-a-number (which are
// read, so that the snapshot can refuse them by name).
std::optional<double> parse_number(std::string_view text) {
  text = trim_xml_space(text);
  if (double plain = 0; read_plain_decimal(text, plain)) return plain;
  if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') {
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (stop != end) return std::nullopt;
  if (error == std::errc()) return value;
  if (error != std::errc::result_out_of_range || c_locale() == static_cast<locale_t>(nullptr)) {
    return std::nullopt;
  }
  const std::string terminated(text);
  return strtod_l(terminated.c_str(), nullptr, c_locale());
}

std::optional<uint64_t> parse_index(std::string_view text) {
  text = trim_xml_space(text);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || stop != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint32_t>(c - '0');
    if (value > (std::numeric_limits<uint32_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// A short, printable piece of a value for a message.
std::string excerpt(std::string_view text) {
  constexpr size_t kMaxBytes = 40;
  if (text.size() <= kMaxBytes) return std::string(text);
  size_t cut = kMaxBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "...";
}

// --- attributes ----------------------------------------------------------------

// The raw value of the attribute with this local name; of two with the same
// local name (r:id and id) the later one, and never a namespace declaration
// (xmlns:t binds a prefix), as the attribute maps of the other readers have
// it.
const XmlRawAttribute* find_attribute(std::span<const XmlRawAttribute> attributes,
                                      std::string_view local) {
  const XmlRawAttribute* found = nullptr;
  for (const XmlRawAttribute& attribute : attributes) {
    if (xml_names_equal(xml_local_name(attribute.qualified_name), local) &&
        !xml_is_namespace_declaration(attribute.qualified_name)) {
      found = &attribute;
    }
  }
  return found;
}

core::Error invalid_attribute(std::string_view name, std::string_view value) {
  std::string message = "Invalid ";
  message += name;
  message += ": ";
  message += value;
  return core::make_error(std::move(message));
}

// --- the workbook ----------------------------------------------------------------

struct Relationship {
  std::string type;
  core::Result<std::string> part = std::string();
};

using RelationshipMap = std::map<std::string, Relationship, std::less<>>;

struct WorkbookRelationshipList {
  RelationshipMap by_id;
  std::optional<std::string> styles_part;
  std::optional<std::string> shared_strings_part;
};

core::Result<WorkbookRelationshipList> read_relationship_list(const ZipArchive& package) {
  WorkbookRelationshipList list;
  MORVEK_TRY(walk_xml_part(package, kWorkbookRelationshipsPart,
                           [&](std::optional<std::string_view>, std::string_view name,
                               const XmlAttributeMap& attributes) -> core::Status {
                             if (name != "Relationship") return core::ok_status();
                             const std::string* id = attributes.find("Id");
                             const std::string* type = attributes.find("Type");
                             const std::string* target = attributes.find("Target");
                             if (id == nullptr || type == nullptr) return core::ok_status();
                             Relationship relationship{*type, core::make_error("Missing Target")};
                             if (target != nullptr)
                               relationship.part = resolve_relationship_target(*target);
                             // Later styles and shared-strings relationships replace earlier ones.
                             if (relationship.part && type->ends_with(kStylesTypeSuffix)) {
                               list.styles_part = *relationship.part;
                             }
                             if (relationship.part && type->ends_with(kSharedStringsTypeSuffix)) {
                               list.shared_strings_part = *relationship.part;
                             }
                             list.by_id.try_emplace(*id, std::move(relationship));
                             return core::ok_status();
                           }));
  return list;
}

SheetVisibility visibility_of(const std::string* state) {
  if (state == nullptr) return SheetVisibility::Visible;
  if (*state == "hidden") return SheetVisibility::Hidden;
  if (*state == "veryHidden") return SheetVisibility::VeryHidden;
  return SheetVisibility::Visible;
}

// What a sheet is: a worksheet with its part, or the text that says why not.
struct SheetSource {
  std::optional<core::Result<std::string>> worksheet_part;
  std::string not_worksheet;
};

SheetSource source_of(const RelationshipMap& relationships, const std::string* id) {
  SheetSource source;
  const auto found = id == nullptr ? relationships.end() : relationships.find(*id);
  if (found == relationships.end()) {
    source.not_worksheet = std::string(kNotWorksheetPrefix) + "a sheet without a relationship";
    return source;
  }
  const Relationship& relationship = found->second;
  if (relationship.type.ends_with(kWorksheetTypeSuffix)) {
    source.worksheet_part = relationship.part;
    return source;
  }
  // The last piece of the type names the kind: chartsheet, dialogsheet...
  const size_t slash = relationship.type.rfind('/');
  source.not_worksheet =
      std::string(kNotWorksheetPrefix) +
      (slash == std::string::npos ? relationship.type : relationship.type.substr(slash + 1));
  return source;
}

core::Result<std::vector<NumberFormatKind>> read_style_kinds(
    const ZipArchive& package, const std::optional<std::string>& styles_part) {
  // The capture's own budget has been charged for these styles already; this
  // second reading only needs the table.
  CaptureBudget scratch;
  auto table = read_styles_part(package, styles_part, scratch);
  if (!table) return table.take_error();
  return resolve_cell_kinds(*table);
}

}  // namespace

bool is_not_worksheet_error(std::string_view message) {
  return message.starts_with(kNotWorksheetPrefix);
}

struct CellReader::State {
  struct Sheet {
    SheetSource source;
  };

  const ZipArchive* package = nullptr;
  std::vector<ListedSheet> listed;
  std::vector<Sheet> sheets;  // parallel to `listed`
  // Name -> index into `listed`; of two sheets with one name, the first.
  // A workbook part may list a great many sheets: each look-up stays cheap.
  std::map<std::string, size_t, std::less<>> by_name;
  std::vector<NumberFormatKind> style_kinds;
  SharedStrings shared_strings;
  CellReading reading;

  // The worksheet part of a sheet, or why there is none.
  core::Result<std::string> worksheet_part(std::string_view name) const {
    const auto found = by_name.find(name);
    if (found == by_name.end()) return core::make_error("No sheet named " + std::string(name));
    const SheetSource& source = sheets[found->second].source;
    if (!source.worksheet_part) return core::make_error(source.not_worksheet);
    return *source.worksheet_part;
  }
};

// --- one worksheet -----------------------------------------------------------------

namespace {

enum class Element : uint8_t {
  Other,
  SheetData,
  Row,
  Cell,  // a c element directly under a row
  Value,
  Formula,
  InlineString,
  Run,
  Text,
  Columns,
  Column,
  MergeCells,
  MergeCell,
};

Element classify_element(std::string_view local) {
  switch (local.size()) {
    case 1:
      switch (local[0]) {
        case 'c':
          return Element::Cell;
        case 'v':
          return Element::Value;
        case 'f':
          return Element::Formula;
        case 't':
          return Element::Text;
        case 'r':
          return Element::Run;
        default:
          return Element::Other;
      }
    case 2:
      return local == "is" ? Element::InlineString : Element::Other;
    case 3:
      if (local == "row") return Element::Row;
      if (local == "col") return Element::Column;
      return Element::Other;
    case 4:
      return local == "cols" ? Element::Columns : Element::Other;
    case 9:
      if (local == "sheetData") return Element::SheetData;
      if (local == "mergeCell") return Element::MergeCell;
      return Element::Other;
    case 10:
      return local == "mergeCells" ? Element::MergeCells : Element::Other;
    default:
      return Element::Other;
  }
}

}  // namespace

namespace {

// The cell types a c element's t attribute names.
enum class CellType : uint8_t {
  Number,
  SharedString,
  String,
  InlineString,
  Bool,
  Error,
  Date,
  Unknown
};

// The common cell element in its plainest spelling, as spreadsheet programs
// write nearly every cell:
//   <c r="B2" s="3" t="s"><v>12</v></c>   <c r="B2"/>   <c></c>
//   <c r="C3" s="4"><f t="shared" si="0"/><v>4.5</v></c>
// Attributes r, s and t only, each at most once, unprefixed, after one
// space, in double quotes, with letters and digits for values; the value's
// text printable ASCII without a reference; the formula, if any, a shared
// formula's later cell spelt exactly so. Nothing in such an element can make
// the XML reader fail, and no line ends in it, so reading it straight from
// the buffer leaves the reader as its events would. Views of absent parts
// are null.
struct SimpleCell {
  size_t length = 0;
  std::string_view r;
  std::string_view s;
  std::string_view t;
  std::string_view shared_formula_index;  // si of <f t="shared" si=".."/>
  std::string_view value;
};

constexpr std::array<bool, 256> make_byte_set(bool (*member)(int)) {
  std::array<bool, 256> set{};
  for (int c = 0; c < 256; ++c) set[static_cast<size_t>(c)] = member(c);
  return set;
}

constexpr std::array<bool, 256> kPlainValueBytes = make_byte_set([](int c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
});
constexpr std::array<bool, 256> kPlainTextBytes =
    make_byte_set([](int c) { return c >= 0x20 && c < 0x7F && c != '<' && c != '&'; });

// Longer elements are left to the events.
constexpr size_t kSimpleCellMaxBytes = 512;

// True when the bytes at `p` are those of the literal. A loop the compiler
// unrolls: a call of memcmp for three bytes costs more than the compare.
template <size_t N>
bool bytes_are(const char* p, const char (&literal)[N]) {
  bool same = true;
  for (size_t k = 0; k + 1 < N; ++k) same &= p[k] == literal[k];
  return same;
}

bool match_simple_cell(std::string_view in, SimpleCell& cell) {
  const char* const p = in.data();
  const size_t n = std::min(in.size(), kSimpleCellMaxBytes);
  if (n < 4 || p[0] != '<' || p[1] != 'c') return false;
  size_t i = 2;
  while (p[i] == ' ') {
    // ` x="` then the value and its closing quote.
    if (i + 5 > n || p[i + 2] != '=' || p[i + 3] != '"') return false;
    std::string_view* slot = nullptr;
    switch (p[i + 1]) {
      case 'r':
        slot = &cell.r;
        break;
      case 's':
        slot = &cell.s;
        break;
      case 't':
        slot = &cell.t;
        break;
      default:
        return false;
    }
    if (slot->data() != nullptr) return false;
    i += 4;
    const size_t begin = i;
    while (i < n && kPlainValueBytes[static_cast<unsigned char>(p[i])]) ++i;
    if (i >= n || p[i] != '"') return false;
    *slot = std::string_view(p + begin, i - begin);
    ++i;
    if (i >= n) return false;
  }
  if (i + 2 > n) return false;
  if (p[i] == '/' && p[i + 1] == '>') {
    cell.length = i + 2;
    return true;
  }
  if (p[i] != '>') return false;
  ++i;
  if (i + 4 <= n && bytes_are(p + i, "</c>")) {
    cell.length = i + 4;
    return true;
  }
  if (i + 18 <= n && p[i + 1] == 'f' && bytes_are(p + i, "<f t=\"shared\" si=\"")) {
    i += 18;
    const size_t begin = i;
    while (i < n && p[i] >= '0' && p[i] <= '9') ++i;
    if (i + 3 > n || !bytes_are(p + i, "\"/>")) return false;
    cell.shared_formula_index = std::string_view(p + begin, i - begin);
    i += 3;
  }
  if (i + 3 > n || !bytes_are(p + i, "<v>")) return false;
  i += 3;
  const size_t begin = i;
  while (i < n && kPlainTextBytes[static_cast<unsigned char>(p[i])]) ++i;
  if (i + 8 > n || !bytes_are(p + i, "</v></c>")) return false;
  // A view of no bytes that is not null: the element has a value.
  cell.value = std::string_view(p + begin, i - begin);
  cell.length = i + 8;
  return true;
}

CellType cell_type(std::optional<std::string_view> t) {
  if (!t || t->empty() || *t == "n") return CellType::Number;
  if (*t == "s") return CellType::SharedString;
  if (*t == "str") return CellType::String;
  if (*t == "inlineStr") return CellType::InlineString;
  if (*t == "b") return CellType::Bool;
  if (*t == "e") return CellType::Error;
  if (*t == "d") return CellType::Date;
  return CellType::Unknown;
}

}  // namespace

class WorksheetScanner {
 public:
  WorksheetScanner(XmlPartStream stream, const CellReader::State& workbook, CellStreamMode mode,
                   WorksheetMetadataReader* metadata)
      : stream_(std::move(stream)),
        reader_(stream_.reader()),
        workbook_(workbook),
        values_(mode != CellStreamMode::Formulas),
        formulas_(mode != CellStreamMode::Values),
        only_formulas_(mode == CellStreamMode::Formulas),
        defer_formula_errors_(mode == CellStreamMode::ValuesAndFormulas),
        simple_cells_(workbook.reading.simple_elements_from_buffer),
        metadata_(metadata) {}

  core::Result<bool> next(ReadCell& cell) {
    for (;;) {
      auto found = next_cell();
      if (!found || !*found) return found;
      if (only_formulas_ && !has_formula_) continue;
      cell.position = position_;
      if (values_) MORVEK_TRY(finish_value(cell.value));
      cell.has_formula = false;
      cell.formula = {};
      if (formulas_ && has_formula_ && !formula_error_) {
        cell.has_formula = true;
        cell.formula = finish_formula();
      }
      return true;
    }
  }

  const std::optional<std::string>& formula_error() const { return formula_error_; }
  const std::optional<std::string>& metadata_failure() const { return metadata_failure_; }

  void drop_formulas() { formulas_ = false; }

 private:
  // Reads on to the end of the next cell element.
  core::Result<bool> next_cell() {
    for (;;) {
      if (simple_cells_ && parent() == Element::Row) {
        SimpleCell simple;
        if (match_simple_cell(reader_.buffered(), simple) &&
            reader_.open_depth() + 2 <= kXmlMaxDepth) {
          auto taken = take_simple_cell(simple);
          if (!taken) return taken.take_error();
          if (*taken) return true;
        }
      }
      auto event = reader_.next();
      if (!event) return stream_.failure(event.error());
      switch (*event) {
        case XmlEventKind::StartTag: {
          attributes_read_ = false;
          const Element element = classify_element(xml_local_name(reader_.name()));
          if (metadata_ != nullptr) MORVEK_TRY(check_attributes());
          MORVEK_TRY(on_start_tag(element));
          if (metadata_ != nullptr) MORVEK_TRY(tell_metadata(element));
          break;
        }
        case XmlEventKind::Text:
          MORVEK_TRY(on_text());
          break;
        case XmlEventKind::EndTag: {
          if (!names_.empty()) names_.pop_back();
          if (open_.empty()) break;
          const Element closed = open_.back();
          open_.pop_back();
          if (closed == Element::Cell) {
            value_ = value_text_;
            return true;
          }
          break;
        }
        case XmlEventKind::EndOfInput:
          MORVEK_TRY(stream_.check_end());
          return false;
        case XmlEventKind::Ignorable:
          break;
      }
    }
  }

  // A simple cell element found in the reader's buffer, taken with the
  // effects its events would have had, in their order: the cell's start tag
  // (on_cell, then the metadata), the formula's, the value's (the metadata),
  // the value's text. The cell is left to the events, with nothing changed,
  // wherever one of its tags would fail: an address, type, style or formula
  // index that does not read.
  core::Result<bool> take_simple_cell(const SimpleCell& simple) {
    CellPosition position;
    if (simple.r.data() != nullptr) {
      if (!read_cell_address(simple.r, position)) return false;
    } else {
      if (row_number_ == 0 || next_column_ >= kMaxColumns) return false;
      position = CellPosition{row_number_ - 1, next_column_};
    }
    CellType type = CellType::Number;
    std::optional<uint32_t> cell_style;
    if (values_) {
      if (simple.t.data() != nullptr) {
        type = cell_type(simple.t);
        if (type == CellType::Unknown) return false;
      }
      if (simple.s.data() != nullptr) {
        cell_style = parse_u32(simple.s);
        if (!cell_style) return false;
      }
    }
    const bool formula = simple.shared_formula_index.data() != nullptr;
    std::optional<uint32_t> formula_index;
    if (formula) {
      formula_index = parse_u32(simple.shared_formula_index);
      if (!formula_index) return false;
    }

    begin_cell_at(position);
    if (values_) {
      type_ = type;
      set_cell_style(cell_style);
    }
    if (metadata_ != nullptr) {
      if (core::Status told = metadata_->on_cell_at(position_, cell_style_); !told) {
        return metadata_failed(told.error());
      }
    }
    if (formula) {
      has_formula_ = true;
      if (formulas_ && !formula_error_) {
        formula_text_.clear();
        formula_shared_ = true;
        formula_index_ = formula_index;
      }
      if (metadata_ != nullptr) metadata_->on_formula();
    }
    if (simple.value.data() != nullptr) {
      has_value_ = true;
      if (metadata_ != nullptr) metadata_->on_value();
    }
    // Read where it lies, in the reader's buffer, which stays put until the
    // reader is called again.
    value_ = values_ ? simple.value : std::string_view();
    reader_.skip_buffered(simple.length);
    return true;
  }

  Element parent(size_t up = 0) const {
    return open_.size() > up ? open_[open_.size() - 1 - up] : Element::Other;
  }

  core::Status on_start_tag(Element element) {
    const Element above = parent();
    switch (element) {
      case Element::Row:
        if (above == Element::SheetData) MORVEK_TRY(on_row());
        break;
      case Element::Cell:
        if (above == Element::Row) {
          MORVEK_TRY(on_cell());
        } else {
          element = Element::Other;
        }
        break;
      case Element::Column:
        if (above == Element::Columns && values_) MORVEK_TRY(on_column());
        break;
      case Element::Value:
        if (above == Element::Cell) {
          has_value_ = true;
          value_text_.clear();
        } else {
          element = Element::Other;
        }
        break;
      case Element::Formula:
        if (above == Element::Cell) {
          MORVEK_TRY(on_formula());
        } else {
          element = Element::Other;
        }
        break;
      case Element::InlineString:
        if (above == Element::Cell) {
          has_inline_ = true;
          inline_text_.clear();
        } else {
          element = Element::Other;
        }
        break;
      case Element::Run:
        if (above != Element::InlineString) element = Element::Other;
        break;
      case Element::Text:
        // The text of an inline string, directly or in one of its runs;
        // phonetic guides (rPh) and anything else stay out.
        if (above != Element::InlineString &&
            !(above == Element::Run && parent(1) == Element::InlineString)) {
          element = Element::Other;
        }
        break;
      case Element::SheetData:
      case Element::Columns:
      case Element::MergeCells:
      case Element::MergeCell:
      case Element::Other:
        break;
    }
    open_.push_back(element);
    return core::ok_status();
  }

  core::Status on_text() {
    switch (parent()) {
      case Element::Value:
        return values_ ? append_text(value_text_) : core::ok_status();
      case Element::Text:
        return values_ ? append_text(inline_text_) : core::ok_status();
      case Element::Formula:
        if (!formulas_ || formula_error_) return core::ok_status();
        return formula_failure(append_text(formula_text_));
      default:
        return core::ok_status();
    }
  }

  core::Status append_text(std::string& target) {
    auto text = reader_.text();
    if (!text) return invalid_part_error(stream_.part(), text.error());
    target.append(*text);
    return core::ok_status();
  }

  // A failure of the formulas alone: kept aside while the values go on, or
  // the stream's own failure when it reads only formulas.
  core::Status formula_failure(core::Status status) {
    if (status || !defer_formula_errors_) return status;
    formula_error_ = status.error();
    return core::ok_status();
  }

  // The checks the metadata reader's walk makes of every start tag: its
  // attributes well formed, none repeated, every reference resolving.
  core::Status check_attributes() {
    MORVEK_TRY(read_attributes());
    for (const XmlRawAttribute& raw : attributes_) {
      if (!xml_has_reference(raw.raw_value)) continue;
      if (auto status = unescape_xml_value_into(raw.raw_value, scratch_); !status) {
        return invalid_part_error(stream_.part(), status.error());
      }
    }
    return core::ok_status();
  }

  // The tag as the metadata reader's walk would hand it over, by the local
  // names of the tag and of its parent (which `names_` holds as they are,
  // whatever the cell reader makes of them).
  core::Status tell_metadata(Element element) {
    const Element above = names_.empty() ? Element::Other : names_.back();
    names_.push_back(element);
    core::Status told;
    switch (element) {
      case Element::Row:
        if (above == Element::SheetData) told = metadata_->on_row(attribute_views());
        break;
      case Element::Column:
        if (above == Element::Columns) told = metadata_->on_col(attribute_views());
        break;
      case Element::MergeCell:
        if (above == Element::MergeCells) told = metadata_->on_merge_cell(attribute_views());
        break;
      case Element::Cell:
        // The cell reader has placed it, as the metadata reader would.
        if (above == Element::Row) told = metadata_->on_cell_at(position_, cell_style_);
        break;
      case Element::Value:
        if (above == Element::Cell) metadata_->on_value();
        break;
      case Element::Formula:
        if (above == Element::Cell) metadata_->on_formula();
        break;
      default:
        break;
    }
    if (told) return told;
    return metadata_failed(told.error());
  }

  // Worded as the metadata reader's own walk words it.
  core::Error metadata_failed(const std::string& error) {
    metadata_failure_ =
        is_too_large_error(error) ? error : invalid_part_error(stream_.part(), error).message;
    return core::make_error(*metadata_failure_);
  }

  // The current tag's attributes by local name with their references
  // resolved (check_attributes has found that they resolve).
  XmlAttributeViews attribute_views() {
    views_.clear();
    // Grown before any view into it is taken: growing moves the strings.
    if (unescaped_.size() < attributes_.size()) unescaped_.resize(attributes_.size());
    for (size_t i = 0; i < attributes_.size(); ++i) {
      const XmlRawAttribute& raw = attributes_[i];
      if (xml_is_namespace_declaration(raw.qualified_name)) continue;
      const std::string_view local = xml_local_name(raw.qualified_name);
      if (xml_has_reference(raw.raw_value) &&
          unescape_xml_value_into(raw.raw_value, unescaped_[i])) {
        views_.push_back({local, unescaped_[i]});
      } else {
        views_.push_back({local, raw.raw_value});
      }
    }
    return XmlAttributeViews(views_);
  }

  core::Status read_attributes() {
    // check_attributes may have read them already for this tag.
    if (attributes_read_) return core::ok_status();
    auto attributes = reader_.attributes();
    if (!attributes) {
      attributes_ = {};
      return invalid_part_error(stream_.part(), attributes.error());
    }
    attributes_ = *attributes;
    attributes_read_ = true;
    return core::ok_status();
  }

  // The attribute's value with its escapes resolved, or none when absent.
  core::Result<std::optional<std::string_view>> attribute(std::string_view local,
                                                          std::string& scratch) {
    const XmlRawAttribute* raw = find_attribute(attributes_, local);
    if (raw == nullptr) return std::optional<std::string_view>();
    return resolved(*raw, scratch);
  }

  core::Result<std::optional<std::string_view>> resolved(const XmlRawAttribute& raw,
                                                         std::string& scratch) {
    if (!xml_has_reference(raw.raw_value)) {
      return std::optional<std::string_view>(raw.raw_value);
    }
    auto status = unescape_xml_value_into(raw.raw_value, scratch);
    if (!status) return invalid_part_error(stream_.part(), status.error());
    return std::optional<std::string_view>(scratch);
  }

  core::Result<std::optional<uint32_t>> u32_value(std::string_view name,
                                                  std::optional<std::string_view> text) {
    if (!text) return std::optional<uint32_t>();
    auto value = parse_u32(*text);
    if (!value) return invalid_part_error(stream_.part(), invalid_attribute(name, *text).message);
    return value;
  }

  core::Result<std::optional<uint32_t>> u32_attribute(std::string_view local) {
    auto text = attribute(local, scratch_);
    if (!text) return text.take_error();
    return u32_value(local, *text);
  }

  // The rows and cells are placed exactly as the worksheet metadata places
  // them, so the two readers agree on every position.
  core::Status on_row() {
    MORVEK_TRY(read_attributes());
    auto r = u32_attribute("r");
    if (!r) return r.take_error();
    row_number_ = r->value_or(row_number_ + 1);
    if (row_number_ < 1 || row_number_ > kMaxRows) {
      return invalid_part_error(stream_.part(), "Invalid row");
    }
    next_column_ = 0;
    row_style_.reset();
    if (!values_) return core::ok_status();
    auto custom_format = attribute("customFormat", scratch_);
    if (!custom_format) return custom_format.take_error();
    if (*custom_format == "1" || *custom_format == "true") {
      auto s = u32_attribute("s");
      if (!s) return s.take_error();
      row_style_ = *s;
    }
    return core::ok_status();
  }

  core::Status on_column() {
    MORVEK_TRY(read_attributes());
    auto style = u32_attribute("style");
    if (!style) return style.take_error();
    if (!*style) return core::ok_status();
    auto min = u32_attribute("min");
    if (!min) return min.take_error();
    auto max = u32_attribute("max");
    if (!max) return max.take_error();
    if (!*min || !*max || **max > kMaxColumns || **min == 0 || **min > **max) {
      return invalid_part_error(stream_.part(), "Invalid column range");
    }
    if (++styled_columns_ > kMaxColumns) {
      return invalid_part_error(stream_.part(), "Too many column definitions");
    }
    if (!column_styles_) {
      column_styles_ = std::make_unique<std::optional<uint32_t>[]>(kMaxColumns);
    }
    std::fill(column_styles_.get() + (**min - 1), column_styles_.get() + **max, **style);
    return core::ok_status();
  }

  core::Status on_cell() {
    MORVEK_TRY(read_attributes());
    // One look at each attribute: a cell carries a handful at most.
    const XmlRawAttribute* r = nullptr;
    const XmlRawAttribute* s = nullptr;
    const XmlRawAttribute* t = nullptr;
    for (const XmlRawAttribute& attribute : attributes_) {
      const std::string_view local = xml_local_name(attribute.qualified_name);
      if (local.size() != 1) continue;
      // A prefixed name may be a declaration (xmlns:t), which is none of them.
      if (attribute.qualified_name.size() != 1 &&
          xml_is_namespace_declaration(attribute.qualified_name)) {
        continue;
      }
      if (local[0] == 'r') r = &attribute;
      if (local[0] == 's') s = &attribute;
      if (local[0] == 't') t = &attribute;
    }
    if (r != nullptr) {
      auto text = resolved(*r, scratch_);
      if (!text) return text.take_error();
      auto parsed = parse_cell_address(**text);
      if (!parsed) return invalid_part_error(stream_.part(), parsed.error());
      begin_cell_at(*parsed);
    } else {
      if (row_number_ == 0 || next_column_ >= kMaxColumns) {
        return invalid_part_error(stream_.part(), "Cell outside worksheet bounds");
      }
      begin_cell_at(CellPosition{row_number_ - 1, next_column_});
    }
    if (!values_) return core::ok_status();

    type_ = CellType::Number;
    if (t != nullptr) {
      auto text = resolved(*t, scratch_);
      if (!text) return text.take_error();
      type_ = cell_type(*text);
      if (type_ == CellType::Unknown) unknown_type_.assign(**text);
    }
    std::optional<uint32_t> own_style;
    if (s != nullptr) {
      auto text = resolved(*s, scratch_);
      if (!text) return text.take_error();
      auto index = u32_value("s", *text);
      if (!index) return index.take_error();
      own_style = **index;
    }
    set_cell_style(own_style);
    return core::ok_status();
  }

  // What every cell's start tag does once its place is known, whichever way
  // the tag was read.
  void begin_cell_at(CellPosition position) {
    position_ = position;
    next_column_ = position.col + 1;
    has_value_ = false;
    has_inline_ = false;
    has_formula_ = false;
  }

  // The cell's own style, if it names one, and the style it is read with.
  void set_cell_style(std::optional<uint32_t> own) {
    cell_style_ = own;
    style_ = effective_cell_style(own, row_style_, column_styles_.get(), position_.col);
  }

  core::Status on_formula() {
    has_formula_ = true;
    if (!formulas_ || formula_error_) return core::ok_status();
    formula_text_.clear();
    return formula_failure(read_formula_attributes());
  }

  core::Status read_formula_attributes() {
    MORVEK_TRY(read_attributes());
    auto type = attribute("t", scratch_);
    if (!type) return type.take_error();
    formula_shared_ = *type == "shared";
    auto index = u32_attribute("si");
    if (!index) return index.take_error();
    formula_index_ = *index;
    return core::ok_status();
  }

  core::Error cell_error(std::string_view what, std::string_view text) const {
    std::string detail(what);
    detail += excerpt(text);
    detail += " in cell ";
    detail += format_cell_address(position_);
    return invalid_part_error(stream_.part(), detail);
  }

  NumberFormatKind style_kind() const {
    // A style beyond the table is the worksheet metadata's finding to report.
    return style_ < workbook_.style_kinds.size() ? workbook_.style_kinds[style_]
                                                 : NumberFormatKind::Number;
  }

  core::Status finish_value(ReadValue& value) {
    value.kind = ReadValueKind::Empty;
    value.text = {};
    switch (type_) {
      case CellType::Number:
        return finish_number(value);
      case CellType::SharedString: {
        if (!has_value_ || value_.empty()) return core::ok_status();
        const std::optional<uint64_t> index = parse_index(value_);
        if (!index) return cell_error("Invalid shared string index ", value_);
        const std::optional<std::string_view> text = workbook_.shared_strings.find(*index);
        if (!text) return cell_error("Missing shared string ", value_);
        value.kind = ReadValueKind::String;
        value.text = *text;
        return core::ok_status();
      }
      case CellType::String:
      case CellType::InlineString: {
        const bool inline_text = type_ == CellType::InlineString && has_inline_;
        if (!inline_text && !has_value_) return core::ok_status();
        decoded_.clear();
        append_decoded_escapes(decoded_, inline_text ? inline_text_ : value_);
        value.kind = ReadValueKind::String;
        value.text = decoded_;
        return core::ok_status();
      }
      case CellType::Bool: {
        if (!has_value_ || value_.empty()) return core::ok_status();
        const std::string_view text = trim_xml_space(value_);
        if (text == "1" || text == "true") {
          value.boolean = true;
        } else if (text == "0" || text == "false") {
          value.boolean = false;
        } else {
          return cell_error("Invalid boolean ", value_);
        }
        value.kind = ReadValueKind::Bool;
        return core::ok_status();
      }
      case CellType::Error:
        if (!has_value_ || value_.empty()) return core::ok_status();
        value.kind = ReadValueKind::Error;
        value.text = error_name(value_);
        return core::ok_status();
      case CellType::Date:
        // Kept exactly as written: the text is the value.
        if (!has_value_ || value_.empty()) return core::ok_status();
        value.kind = ReadValueKind::DateTimeIso;
        value.text = value_;
        return core::ok_status();
      case CellType::Unknown:
        return cell_error("Unknown cell type ", unknown_type_);
    }
    return core::ok_status();
  }

  core::Status finish_number(ReadValue& value) {
    if (!has_value_ || value_.empty()) return core::ok_status();
    const std::optional<double> number = parse_number(value_);
    if (!number) return cell_error("Invalid number ", value_);
    value.number = *number;
    switch (style_kind()) {
      case NumberFormatKind::Number:
        value.kind = ReadValueKind::Float;
        break;
      case NumberFormatKind::Date:
        value.kind = ReadValueKind::DateTime;
        break;
      case NumberFormatKind::Duration:
        value.kind = ReadValueKind::Duration;
        break;
    }
    return core::ok_status();
  }

  std::string_view finish_formula() {
    if (!formula_shared_ || !formula_index_) return formula_text_;
    if (!formula_text_.empty()) {
      // The first cell of a shared formula carries the text for all of them.
      shared_formulas_.set_master(*formula_index_, formula_text_, position_);
      return formula_text_;
    }
    shared_formulas_.append_for(*formula_index_, position_, formula_text_);
    return formula_text_;
  }

  XmlPartStream stream_;
  XmlReader& reader_;  // the stream's, which stays put when the stream moves
  const CellReader::State& workbook_;
  const bool values_;
  bool formulas_;
  const bool only_formulas_;
  const bool defer_formula_errors_;
  const bool simple_cells_;

  std::vector<Element> open_;
  // The current start tag's, as the XML reader holds them.
  std::span<const XmlRawAttribute> attributes_;
  bool attributes_read_ = false;

  // The metadata reader read along, if any: the open elements by their
  // local names alone, and the attributes handed to it as views, with room
  // for the values that had references.
  WorksheetMetadataReader* const metadata_;
  std::vector<Element> names_;
  std::vector<XmlAttributeViews::Entry> views_;
  std::optional<std::string> metadata_failure_;
  std::vector<std::string> unescaped_;
  std::string scratch_;

  uint32_t row_number_ = 0;  // 1-based; 0 before the first row
  uint32_t next_column_ = 0;
  std::optional<uint32_t> row_style_;
  std::unique_ptr<std::optional<uint32_t>[]> column_styles_;
  uint32_t styled_columns_ = 0;

  // The cell being read.
  CellPosition position_;
  CellType type_ = CellType::Number;
  std::string unknown_type_;
  uint32_t style_ = 0;
  std::optional<uint32_t> cell_style_;  // its s attribute
  bool has_value_ = false;
  bool has_inline_ = false;
  bool has_formula_ = false;
  std::string value_text_;
  // The text of the cell's value element, once the cell has ended: in
  // value_text_, or in the reader's buffer for a simple cell.
  std::string_view value_;
  std::string inline_text_;
  std::string decoded_;
  std::string formula_text_;
  bool formula_shared_ = false;
  std::optional<uint32_t> formula_index_;
  std::optional<std::string> formula_error_;
  SharedFormulas shared_formulas_;
};

// --- streams -------------------------------------------------------------------------

SheetCellStream::SheetCellStream(std::unique_ptr<WorksheetScanner> scanner)
    : scanner_(std::move(scanner)) {}
SheetCellStream::~SheetCellStream() = default;
SheetCellStream::SheetCellStream(SheetCellStream&&) noexcept = default;
SheetCellStream& SheetCellStream::operator=(SheetCellStream&&) noexcept = default;

core::Result<bool> SheetCellStream::next(ReadCell& cell) { return scanner_->next(cell); }

const std::optional<std::string>& SheetCellStream::formula_error() const {
  return scanner_->formula_error();
}

void SheetCellStream::drop_formulas() { scanner_->drop_formulas(); }

const std::optional<std::string>& SheetCellStream::metadata_failure() const {
  return scanner_->metadata_failure();
}

// --- the reader ------------------------------------------------------------------------

CellReader::CellReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
CellReader::~CellReader() = default;
CellReader::CellReader(CellReader&&) noexcept = default;
CellReader& CellReader::operator=(CellReader&&) noexcept = default;

core::Result<CellReader> CellReader::open(const ZipArchive& package, CellReading reading) {
  auto state = std::make_unique<State>();
  state->package = &package;
  state->reading = reading;

  auto relationships = read_relationship_list(package);
  if (!relationships) return relationships.take_error();

  MORVEK_TRY(
      walk_xml_part(package, kWorkbookPart,
                    [&](std::optional<std::string_view> parent, std::string_view name,
                        const XmlAttributeMap& attributes) -> core::Status {
                      if (name != "sheet" || parent != "sheets") return core::ok_status();
                      auto sheet_name = required_attribute(attributes, "name");
                      if (!sheet_name) return sheet_name.take_error();
                      state->by_name.try_emplace(std::string(*sheet_name), state->listed.size());
                      state->listed.push_back(ListedSheet{std::string(*sheet_name),
                                                          visibility_of(attributes.find("state"))});
                      state->sheets.push_back(
                          State::Sheet{source_of(relationships->by_id, attributes.find("id"))});
                      return core::ok_status();
                    }));

  auto kinds = read_style_kinds(package, relationships->styles_part);
  if (!kinds) return kinds.take_error();
  state->style_kinds = std::move(*kinds);

  if (relationships->shared_strings_part) {
    auto strings = read_shared_strings(package, *relationships->shared_strings_part,
                                       reading.simple_elements_from_buffer);
    if (!strings) return strings.take_error();
    state->shared_strings = std::move(*strings);
  }
  return CellReader(std::move(state));
}

const std::vector<ListedSheet>& CellReader::sheets() const { return state_->listed; }

core::Result<SheetCellStream> CellReader::cells(std::string_view sheet, CellStreamMode mode) const {
  return open_stream(sheet, mode, nullptr);
}

core::Result<SheetCellStream> CellReader::cells(std::string_view sheet, CellStreamMode mode,
                                                WorksheetMetadataReader& metadata) const {
  return open_stream(sheet, mode, &metadata);
}

core::Result<SheetCellStream> CellReader::open_stream(std::string_view sheet, CellStreamMode mode,
                                                      WorksheetMetadataReader* metadata) const {
  auto part = state_->worksheet_part(sheet);
  if (!part) return part.take_error();
  auto stream = XmlPartStream::open(*state_->package, *part);
  if (!stream) return stream.take_error();
  return SheetCellStream(
      std::make_unique<WorksheetScanner>(std::move(*stream), *state_, mode, metadata));
}

core::Result<std::string> CellReader::worksheet_part(std::string_view sheet) const {
  return state_->worksheet_part(sheet);
}

}  // namespace morvek::excel
