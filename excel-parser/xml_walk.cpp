#include "excel-parser/xml_walk.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include "excel-parser/byte_source.h"
#include "excel-parser/capture_limits.h"
#include "excel-parser/markup_compatibility.h"
#include "excel-parser/xml_reader.h"

namespace morvek::excel {
namespace {

core::Error part_error(std::string_view prefix, std::string_view part, std::string_view error) {
  std::string message(prefix);
  message += part;
  message += ": ";
  message += error;
  return core::make_error(std::move(message));
}

// Remembers a failure of the underlying stream, so that a part whose content
// does not inflate or verify is reported as unreadable rather than as
// malformed XML, whatever the XML reader makes of the cut-off input.
class RecordingSource final : public ByteSource {
 public:
  explicit RecordingSource(ByteSource& inner) : inner_(inner) {}

  core::Result<size_t> read(std::span<char> out) override {
    auto got = inner_.read(out);
    if (!got && !error_) error_ = got.error();
    return got;
  }

  const std::optional<std::string>& error() const { return error_; }

 private:
  ByteSource& inner_;
  std::optional<std::string> error_;
};

core::Error invalid_attribute(std::string_view name, std::string_view value) {
  std::string message = "Invalid ";
  message += name;
  message += ": ";
  message += value;
  return core::make_error(std::move(message));
}

}  // namespace

const std::string* XmlAttributeMap::find(std::string_view local_name) const {
  built();
  // Elements mostly carry a handful of attributes: a scan beats a binary
  // search there.
  constexpr size_t kScannedUpTo = 8;
  if (size_ <= kScannedUpTo) {
    for (size_t i = 0; i < size_; ++i) {
      ++steps_;
      if (entries_[i].name == local_name) return &entries_[i].value;
    }
    return nullptr;
  }
  const auto in_use = entries_.begin() + static_cast<std::ptrdiff_t>(size_);
  const auto at = std::lower_bound(entries_.begin(), in_use, local_name,
                                   [&](const Entry& entry, std::string_view name) {
                                     ++steps_;
                                     return entry.name < name;
                                   });
  if (at == in_use || at->name != local_name) return nullptr;
  return &at->value;
}

XmlAttributeMap::XmlAttributeMap(const XmlAttributeMap& other) { *this = other; }

XmlAttributeMap::XmlAttributeMap(XmlAttributeMap&& other) noexcept { *this = std::move(other); }

XmlAttributeMap& XmlAttributeMap::operator=(const XmlAttributeMap& other) {
  if (this == &other) return *this;
  const std::span<const Entry> held = other.entries();
  entries_.assign(held.begin(), held.end());
  size_ = held.size();
  unbuilt_.reset();
  steps_ = other.steps_;
  return *this;
}

XmlAttributeMap& XmlAttributeMap::operator=(XmlAttributeMap&& other) noexcept {
  if (this == &other) return *this;
  other.built();
  entries_ = std::move(other.entries_);
  size_ = other.size_;
  unbuilt_.reset();
  order_ = std::move(other.order_);
  steps_ = other.steps_;
  other.entries_.clear();
  other.size_ = 0;
  return *this;
}

void XmlAttributeMap::assign(std::span<const XmlAttributeViews::Entry> attributes) {
  fill(attributes);
}

void XmlAttributeMap::fill(std::span<const XmlAttributeViews::Entry> attributes) const {
  unbuilt_.reset();
  // A tag holds at most 16 MiB, so far fewer attributes than 32 bits count.
  order_.resize(attributes.size());
  for (size_t i = 0; i < attributes.size(); ++i) order_[i] = static_cast<uint32_t>(i);
  // By name, and among equal names in document order; producers mostly
  // write names in order already, which one pass confirms.
  const auto before = [&](uint32_t a, uint32_t b) {
    ++steps_;
    const int order = attributes[a].name.compare(attributes[b].name);
    return order < 0 || (order == 0 && a < b);
  };
  if (!std::is_sorted(order_.begin(), order_.end(), before)) {
    std::sort(order_.begin(), order_.end(), before);
  }

  size_ = 0;
  for (size_t k = 0; k < order_.size(); ++k) {
    const XmlAttributeViews::Entry& attribute = attributes[order_[k]];
    // Of two attributes with one local name the later wins: only the last
    // of a run of equal names is kept.
    if (k + 1 < order_.size()) {
      ++steps_;
      if (attributes[order_[k + 1]].name == attribute.name) continue;
    }
    // The strings of a slot keep their capacity from element to element.
    if (size_ == entries_.size()) entries_.emplace_back();
    ++steps_;
    entries_[size_].name.assign(attribute.name);
    entries_[size_].value.assign(attribute.value);
    ++size_;
  }
}

namespace {

// Leaves out of `resolved` (the attributes of `raw`, place for place) the
// namespace declarations among them.
void drop_declarations(std::span<const XmlRawAttribute> raw,
                       std::vector<XmlAttributeViews::Entry>& resolved) {
  size_t kept = 0;
  for (size_t i = 0; i < resolved.size(); ++i) {
    if (!xml_is_namespace_declaration(raw[i].qualified_name)) resolved[kept++] = resolved[i];
  }
  resolved.resize(kept);
}

// The walk itself, shared by both kinds of handler: `on_start` gets the
// parent's local name, the element's local name and its attributes with
// their values resolved. With a chooser, the elements it hides are neither
// handed over nor anyone's parent.
template <class OnStart>
core::Status walk_part(const ZipArchive& package, std::string_view part, OnStart&& on_start,
                       AlternateContentChooser* chooser = nullptr) {
  auto opened = package.open_entry(part);
  if (!opened) return part_error("Cannot read ", part, opened.error());
  RecordingSource source(**opened);
  XmlReader reader(source);

  // The local names of the open elements; the strings are reused as the
  // depth goes up and down.
  std::vector<std::string> stack;
  size_t depth = 0;
  std::vector<XmlAttributeViews::Entry> resolved;
  // Room for the values that had escapes, one string per attribute place,
  // reused from element to element.
  std::vector<std::string> unescaped;

  for (;;) {
    auto event = reader.next();
    if (!event) {
      if (source.error()) return part_error("Cannot read ", part, *source.error());
      return part_error("Invalid ", part, event.error());
    }
    switch (*event) {
      case XmlEventKind::StartTag: {
        auto attributes = reader.attributes();
        if (!attributes) return attributes.take_error();
        const std::span<const XmlRawAttribute> raw_attributes = *attributes;
        resolved.clear();
        bool declares = false;
        for (size_t i = 0; i < raw_attributes.size(); ++i) {
          const XmlRawAttribute& raw = raw_attributes[i];
          declares = declares || xml_is_namespace_declaration(raw.qualified_name);
          const std::string_view local = xml_local_name(raw.qualified_name);
          if (!xml_has_reference(raw.raw_value)) {
            resolved.push_back({local, raw.raw_value});
            continue;
          }
          // Grown at the first value of the tag that needs it, before any
          // view into it is taken: growing moves the strings.
          if (unescaped.size() < raw_attributes.size()) unescaped.resize(raw_attributes.size());
          MORVEK_TRY(unescape_xml_value_into(raw.raw_value, unescaped[i]));
          resolved.push_back({local, unescaped[i]});
        }

        // The chooser reads the declarations, which bind the prefixes a
        // Choice requires; a handler never sees one: xmlns:numFmtId binds
        // a prefix and gives the element no numFmtId.
        if (chooser != nullptr && !chooser->start(reader.name(), raw_attributes, resolved)) {
          break;
        }
        if (declares) drop_declarations(raw_attributes, resolved);
        const std::string_view name = xml_local_name(reader.name());
        std::optional<std::string_view> parent;
        if (depth > 0) parent = stack[depth - 1];
        if (auto handled = on_start(parent, name, resolved); !handled) {
          if (is_too_large_error(handled.error())) return handled;
          return part_error("Invalid ", part, handled.error());
        }

        if (depth == stack.size()) {
          stack.emplace_back(name);
        } else {
          stack[depth].assign(name);
        }
        ++depth;
        break;
      }
      case XmlEventKind::EndTag:
        if (chooser != nullptr && !chooser->end()) break;
        if (depth > 0) --depth;
        break;
      case XmlEventKind::EndOfInput:
        if (depth > 0 || reader.open_depth() > 0) {
          std::string message = "Truncated XML in ";
          message += part;
          return core::make_error(std::move(message));
        }
        return core::ok_status();
      case XmlEventKind::Text:
      case XmlEventKind::Ignorable:
        break;
    }
  }
}

core::Status walk_with_attribute_map(const ZipArchive& package, std::string_view part,
                                     XmlStartTagHandler handler, AlternateContentChooser* chooser) {
  XmlAttributeMap attributes;
  return walk_part(
      package, part,
      [&](std::optional<std::string_view> parent, std::string_view name,
          const std::vector<XmlAttributeViews::Entry>& resolved) {
        attributes.assign_on_first_look(resolved);
        return handler(parent, name, attributes);
      },
      chooser);
}

}  // namespace

core::Status walk_xml_part(const ZipArchive& package, std::string_view part,
                           XmlStartTagHandler handler) {
  return walk_with_attribute_map(package, part, handler, nullptr);
}

core::Status walk_xml_part_choosing_alternatives(
    const ZipArchive& package, std::string_view part,
    std::span<const std::string_view> understood_namespaces, XmlStartTagHandler handler) {
  AlternateContentChooser chooser(understood_namespaces);
  return walk_with_attribute_map(package, part, handler, &chooser);
}

core::Status walk_xml_part_with_views(const ZipArchive& package, std::string_view part,
                                      XmlStartTagViewHandler handler) {
  return walk_part(package, part,
                   [&](std::optional<std::string_view> parent, std::string_view name,
                       const std::vector<XmlAttributeViews::Entry>& resolved) {
                     return handler(parent, name, XmlAttributeViews(resolved));
                   });
}

namespace {

std::optional<std::string_view> find_value(const XmlAttributeMap& attributes,
                                           std::string_view name) {
  if (const std::string* value = attributes.find(name)) return std::string_view(*value);
  return std::nullopt;
}

std::optional<std::string_view> find_value(const XmlAttributeViews& attributes,
                                           std::string_view name) {
  return attributes.find(name);
}

template <class Attributes>
core::Result<std::string_view> required_value(const Attributes& attributes, std::string_view name) {
  if (const auto value = find_value(attributes, name)) return *value;
  std::string message = "Missing ";
  message += name;
  return core::make_error(std::move(message));
}

template <class Attributes>
core::Result<std::optional<uint32_t>> optional_u32_value(const Attributes& attributes,
                                                         std::string_view name) {
  const auto value = find_value(attributes, name);
  if (!value) return std::optional<uint32_t>();
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return invalid_attribute(name, *value);
  uint32_t number = 0;
  constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();
  for (const char c : digits) {
    if (c < '0' || c > '9') return invalid_attribute(name, *value);
    const auto digit = static_cast<uint32_t>(c - '0');
    if (number > (kMax - digit) / 10) return invalid_attribute(name, *value);
    number = number * 10 + digit;
  }
  return std::optional<uint32_t>(number);
}

template <class Attributes>
core::Result<std::optional<bool>> optional_bool_value(const Attributes& attributes,
                                                      std::string_view name) {
  const auto value = find_value(attributes, name);
  if (!value) return std::optional<bool>();
  if (*value == "true" || *value == "1") return std::optional<bool>(true);
  if (*value == "false" || *value == "0") return std::optional<bool>(false);
  return invalid_attribute(name, *value);
}

}  // namespace

core::Result<std::string_view> required_attribute(const XmlAttributeMap& attributes,
                                                  std::string_view name) {
  return required_value(attributes, name);
}
core::Result<std::string_view> required_attribute(const XmlAttributeViews& attributes,
                                                  std::string_view name) {
  return required_value(attributes, name);
}

core::Result<std::optional<uint32_t>> optional_u32_attribute(const XmlAttributeMap& attributes,
                                                             std::string_view name) {
  return optional_u32_value(attributes, name);
}
core::Result<std::optional<uint32_t>> optional_u32_attribute(const XmlAttributeViews& attributes,
                                                             std::string_view name) {
  return optional_u32_value(attributes, name);
}

core::Result<std::optional<bool>> optional_bool_attribute(const XmlAttributeMap& attributes,
                                                          std::string_view name) {
  return optional_bool_value(attributes, name);
}
core::Result<std::optional<bool>> optional_bool_attribute(const XmlAttributeViews& attributes,
                                                          std::string_view name) {
  return optional_bool_value(attributes, name);
}

core::Result<std::string> resolve_relationship_target(std::string_view target) {
  // Every relationship followed here belongs to xl/workbook.xml, so a
  // relative target starts in its folder.
  std::vector<std::string_view> components;
  if (!target.starts_with('/')) components.emplace_back("xl");

  size_t start = 0;
  while (start <= target.size()) {
    size_t end = target.find('/', start);
    if (end == std::string_view::npos) end = target.size();
    const std::string_view piece = target.substr(start, end - start);
    start = end + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      if (components.empty()) return core::make_error("Relationship escapes package");
      components.pop_back();
      continue;
    }
    components.push_back(piece);
  }

  std::string part;
  for (const std::string_view component : components) {
    if (!part.empty()) part += '/';
    part += component;
  }
  return part;
}

}  // namespace morvek::excel
